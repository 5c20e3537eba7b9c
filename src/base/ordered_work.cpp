/*
 * Hands out job numbers to worker threads while the calling thread prepares jobs, gives each its
 * turn, waits for it and finishes it in order. Both sides meet in a few counters under one mutex
 * with one condition variable, so whoever changes a counter notifies all waiters. With one thread
 * or fewer no pool is built, and a plain loop makes the same calls in turn, work, finished order,
 * letting exceptions pass straight to the caller.
 */
#include "base/ordered_work.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo {

namespace {

class Pool {
public:
    // `prepare` makes job i ready, or says there is none; `spawned` threads serve them.
    Pool(const std::function<bool(int32_t)>& prepare, int threads, int spawned, const OrderedJobs& jobs)
        : prepare_(prepare), threads_(threads), spawned_(spawned), jobs_(jobs) {}

    // Reached with jobs left over only when run() is unwinding, since a normal return means
    // exhausted_ is set and every ready job was handed back; only then is `stop` called. A worker
    // may have claimed a job without having entered `work` yet, so `stop` can come before that job
    // begins.
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if ((!exhausted_ || handed_back_ < ready_) && !stopping_) {
                stopping_ = true;
                if (jobs_.stop) jobs_.stop();
            }
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    void run() {
        // Spawned here rather than in the constructor: if a thread fails to start, the pool is
        // already complete and its destructor joins the others.
        for (int k = 0; k < spawned_; ++k) workers_.emplace_back([this] { serve(); });
        for (int32_t i = 0;; ++i) {
            prepare_up_to(i + threads_);
            if (i >= ready_) return;
            // Started by now or soon: every job before it was handed back.
            wait_until([this, i] { return next_ > i; });
            jobs_.turn(i);
            wait_until([this, i] { return static_cast<bool>(done_[static_cast<size_t>(i)]); });
            // Read without the lock, because the worker stored it under the same lock as the done
            // flag just seen. Throwing leaves handed_back_ below ready_, which is how the
            // destructor knows to stop the rest.
            if (failures_[static_cast<size_t>(i)]) std::rethrow_exception(failures_[static_cast<size_t>(i)]);
            jobs_.finished(i);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++handed_back_;
            }
            changed_.notify_all();
        }
    }

private:
    // Jobs before `end` made ready, unless the jobs ran out first.
    void prepare_up_to(int32_t end) {
        while (!exhausted_ && ready_ < end) {
            // Called unlocked so that workers go on meanwhile; ready_ and exhausted_ are written
            // by this thread alone, so it may also read them unlocked.
            const bool more = prepare_(ready_);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (more) {
                    // The slots must exist before ready_ lets a worker claim the job.
                    done_.push_back(false);
                    failures_.emplace_back();
                    ++ready_;
                } else {
                    exhausted_ = true;
                }
            }
            changed_.notify_all();
        }
    }

    template <typename Ready>
    void wait_until(Ready ready) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, ready);
    }

    void serve() {
        for (;;) {
            int32_t job = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] {
                    // With 3 threads and 2 jobs handed back, jobs 2 to 4 may start; job 5 waits,
                    // as 5 - 2 is not below 3.
                    return stopping_ || (exhausted_ && next_ == ready_) ||
                           (next_ < ready_ && next_ - handed_back_ < threads_);
                });
                if (stopping_ || next_ == ready_) return;
                job = next_++;
            }
            changed_.notify_all();
            std::exception_ptr failure;
            try {
                jobs_.work(job);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_[static_cast<size_t>(job)] = true;
                failures_[static_cast<size_t>(job)] = failure;
            }
            changed_.notify_all();
        }
    }

    const std::function<bool(int32_t)>& prepare_;
    const int threads_;
    const int spawned_;
    const OrderedJobs& jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t next_ = 0;         // the next job to start
    int32_t handed_back_ = 0;  // jobs whose `finished` returned
    int32_t ready_ = 0;        // jobs prepared
    bool exhausted_ = false;   // no job after the ready ones
    bool stopping_ = false;
    // Per ready job; the deques keep their elements in place as they grow.
    std::deque<bool> done_;
    std::deque<std::exception_ptr> failures_;
    std::vector<std::thread> workers_;
};

}  // namespace

void run_ordered(int32_t count, int threads, const OrderedJobs& jobs) {
    if (threads <= 1) {
        // One after another, each shown as it goes.
        for (int32_t i = 0; i < count; ++i) {
            jobs.turn(i);
            jobs.work(i);
            jobs.finished(i);
        }
        return;
    }
    // A named local, because Pool keeps only a reference to it.
    const std::function<bool(int32_t)> prepare = [count](int32_t i) { return i < count; };
    // No more workers than jobs: 8 threads for 3 jobs spawn 3, and a count of 0 spawns none.
    Pool pool(prepare, threads, threads < count ? threads : count, jobs);
    pool.run();
}

void run_ordered_while(const std::function<bool(int32_t)>& prepare, int threads, const OrderedJobs& jobs) {
    if (threads <= 1) {
        for (int32_t i = 0; prepare(i); ++i) {
            jobs.turn(i);
            jobs.work(i);
            jobs.finished(i);
        }
        return;
    }
    Pool pool(prepare, threads, threads, jobs);
    pool.run();
}

}  // namespace zarvo
