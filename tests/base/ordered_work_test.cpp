#include "base/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarvo {
namespace {

// Every job runs once; turns and ends come in order, each turn before its end; no more than
// `threads` jobs are started and not handed back at once, and with several threads they do run
// side by side.
TEST(OrderedWork, HandsJobsBackInOrderWithBoundedWork) {
    for (const int threads : {1, 2, 5, 15, 4}) {
        constexpr int32_t count = 40;
        std::mutex mutex;
        std::vector<std::string> order;
        std::atomic<int> open{0};
        std::atomic<int> most_open{0};
        std::atomic<int> running{0};
        std::atomic<int> most_running{0};
        std::vector<int> runs(count, 0);
        OrderedJobs jobs;
        jobs.work = [&](int32_t i) {
            const int now_open = ++open;
            for (int seen = most_open; now_open > seen && !most_open.compare_exchange_weak(seen, now_open);) {}
            const int now = ++running;
            for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {}
            // Later jobs end sooner, so that ends come out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (count - i)));
            --running;
            ++runs[static_cast<size_t>(i)];
        };
        jobs.turn = [&](int32_t i) {
            const std::lock_guard<std::mutex> lock(mutex);
            order.push_back("turn " + std::to_string(i));
        };
        jobs.finished = [&](int32_t i) {
            const std::lock_guard<std::mutex> lock(mutex);
            order.push_back("end " + std::to_string(i));
            --open;
        };
        // Half the runs learn the number of jobs only as they are prepared, each once, in order,
        // never more than `threads` ahead of the ones handed back.
        int32_t prepared = 0;
        bool prepared_ahead = false;
        if (threads % 2 == 0) {
            run_ordered_while(
                [&](int32_t i) {
                    EXPECT_EQ(i, prepared);
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        int32_t ended = 0;
                        for (const std::string& line : order) ended += line.rfind("end ", 0) == 0 ? 1 : 0;
                        if (i >= ended + threads) prepared_ahead = true;
                    }
                    return i < count && ++prepared > 0;
                },
                threads, jobs);
            EXPECT_EQ(prepared, count);
            EXPECT_FALSE(prepared_ahead) << threads;
        } else {
            run_ordered(count, threads, jobs);
        }
        std::vector<std::string> expected;
        for (int32_t i = 0; i < count; ++i) {
            expected.push_back("turn " + std::to_string(i));
            expected.push_back("end " + std::to_string(i));
        }
        EXPECT_EQ(order, expected) << threads;
        EXPECT_EQ(runs, std::vector<int>(count, 1)) << threads;
        EXPECT_LE(most_open, threads) << threads;
        if (threads > 1) {
            EXPECT_GT(most_running, 1) << threads;
        }
    }
}

// A job that fails is thrown again in its place in the order: the jobs before it are handed back
// whole, the one that failed has had its turn, and the rest are stopped and never handed back.
TEST(OrderedWork, AFailureComesInItsPlaceAndStopsTheRest) {
    for (const int threads : {1, 4}) {
        std::vector<int32_t> finished;
        std::vector<int32_t> turns;
        std::atomic<bool> stopped{false};
        std::atomic<int> started{0};
        OrderedJobs jobs;
        jobs.work = [&](int32_t i) {
            ++started;
            if (i == 5) throw std::runtime_error("job 5");
            // Those after it run until told to stop.
            if (i > 5) {
                while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        jobs.turn = [&](int32_t i) { turns.push_back(i); };
        jobs.finished = [&](int32_t i) { finished.push_back(i); };
        jobs.stop = [&] { stopped = true; };
        std::string message;
        try {
            run_ordered(100, threads, jobs);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "job 5") << threads;
        EXPECT_EQ(finished, (std::vector<int32_t>{0, 1, 2, 3, 4})) << threads;
        EXPECT_EQ(turns, (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << threads;
        EXPECT_LE(started, 6 + threads) << threads;
    }
}

}  // namespace
}  // namespace zarvo
