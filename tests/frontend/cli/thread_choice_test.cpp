#include "frontend/cli/thread_choice.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

constexpr int64_t mebibyte = int64_t{1} << 20;

// -j wins; without it, a thread a core, as many as 80% of the free memory holds, at least one,
// and never more than there are members.
TEST(ThreadChoice, CoresMemoryAndMembers) {
    struct Case {
        int requested;
        int cores;
        int64_t available;
        int64_t per_thread;
        int32_t members;
        int threads;
    };
    const int64_t level5 = thread_memory(5, 64 * mebibyte);
    const Case cases[] = {
        {0, 15, 16000 * mebibyte, level5, 100, 15},
        {0, 15, 2000 * mebibyte, level5, 100, 5},     // 1600 MiB hold five of 297 MiB
        {0, 15, 100 * mebibyte, level5, 100, 1},      // never none
        {0, 15, -1, level5, 100, 15},                 // memory unknown: the cores
        {0, 15, 16000 * mebibyte, level5, 3, 3},      // no more than the members
        {4, 15, 100 * mebibyte, level5, 100, 4},      // asked for
        {40, 15, 16000 * mebibyte, level5, 100, 40},  // asked for, beyond the cores
        {40, 15, 16000 * mebibyte, level5, 6, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_threads(c.requested, c.cores, c.available, c.per_thread, c.members), c.threads)
            << c.requested << " " << c.available / mebibyte << " " << c.members;
    }
    EXPECT_EQ(level5, (225 + 8 + 64) * mebibyte);
}

}  // namespace
}  // namespace zarvo
