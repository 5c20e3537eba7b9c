#include "base/ordered_work.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo {

namespace {

class Pool {
public:
    Pool(int32_t count, int threads, const OrderedJobs& jobs)
        : count_(count),
          threads_(threads),
          jobs_(jobs),
          done_(static_cast<size_t>(count), false),
          failures_(static_cast<size_t>(count)) {}

    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (handed_back_ < count_ && !stopping_) {
                stopping_ = true;
                if (jobs_.stop) jobs_.stop();
            }
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    void run() {
        const int spawned = threads_ < count_ ? threads_ : count_;
        for (int k = 0; k < spawned; ++k) workers_.emplace_back([this] { serve(); });
        for (int32_t i = 0; i < count_; ++i) {
            // Started by now or soon: every job before it was handed back.
            wait_until([this, i] { return next_ > i; });
            jobs_.turn(i);
            wait_until([this, i] { return static_cast<bool>(done_[static_cast<size_t>(i)]); });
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
                changed_.wait(lock, [this] { return stopping_ || next_ == count_ || next_ - handed_back_ < threads_; });
                if (stopping_ || next_ == count_) return;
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

    const int32_t count_;
    const int threads_;
    const OrderedJobs& jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t next_ = 0;         // the next job to start
    int32_t handed_back_ = 0;  // jobs whose `finished` returned
    bool stopping_ = false;
    std::vector<bool> done_;
    std::vector<std::exception_ptr> failures_;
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
    Pool pool(count, threads, jobs);
    pool.run();
}

}  // namespace zarvo
