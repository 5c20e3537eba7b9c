#include "base/memory_accounting.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace zarvo {
namespace {

constexpr int thread_count = 4;

// Sessions in several threads count into the same counters: no count may be lost, or the figure
// drifts from the tables that are really held.
TEST(MemoryAccounting, CountsFromSeveralThreadsAtOnceLoseNothing) {
    constexpr int rounds = 100000;
    const int64_t before = memory_used();
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < rounds; ++i) CountedReservation table(1 + (i + t) % 1000);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(memory_used(), before);
}

// The peak is the most that the tables of all threads held together.
TEST(MemoryAccounting, PeakIsTheMostHeldByAllThreadsTogether) {
    constexpr int64_t table_bytes = 1 << 30;  // counted only, never allocated
    const int64_t before = memory_used();
    ASSERT_LT(memory_peak(), before + thread_count * table_bytes);
    std::barrier all_hold(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&all_hold] {
            CountedReservation table(table_bytes);
            all_hold.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(memory_used(), before);
    EXPECT_EQ(memory_peak(), before + thread_count * table_bytes);
}

}  // namespace
}  // namespace zarvo
