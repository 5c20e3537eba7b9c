/*
 * Checks contents, sizes and alignment of the arrays, together with the shared byte counters that
 * they and the reservations feed. The counter tests take a reading first and compare against it,
 * so bytes held elsewhere do not matter. An inner scope ends an object's life before the closing
 * reading.
 */
#include "base/zeroed_array.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "base/text.h"

namespace zarvo {
namespace {

TEST(ZeroedArray, EmptyArrayHoldsNothingAndCountsNothing) {
    const int64_t used = memory_used();
    const int64_t peak = memory_peak();
    // A negative count must act as zero: no block, no capacity and no change to either counter.
    for (int32_t n : {0, -5}) {
        ZeroedArray<uint8_t> empty(n);
        EXPECT_EQ(empty.data(), nullptr);
        EXPECT_EQ(empty.capacity(), 0);
        EXPECT_EQ(empty.size(), 0);
    }
    EXPECT_EQ(memory_used(), used);
    EXPECT_EQ(memory_peak(), peak);
}

TEST(ZeroedArray, AlignedDataIsAligned) {
    ZeroedArray<int16_t, 16> a16(8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a16.data()) % 16, 0u);
    ZeroedArray<uint8_t, 64> a64(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a64.data()) % 64, 0u);
}

TEST(CountedReservation, CountsLikeAnArrayOfItsSizeWhileItLives) {
    const int64_t before = memory_used();
    {
        CountedReservation reserved(1 << 20);
        EXPECT_EQ(memory_used() - before, 1 << 20);
        EXPECT_GE(memory_peak() - before, 1 << 20);
    }
    EXPECT_EQ(memory_used(), before);
}

TEST(ZeroedArray, BlockSizeIncludesTheAlignmentReserve) {
    const int64_t before = memory_used();
    {
        ZeroedArray<int16_t, 16> a(8);
        // Eight elements of 2 bytes make 16, and the alignment of 16 is reserved on top, so 32
        // bytes are counted.
        EXPECT_EQ(memory_used() - before, 8 * 2 + 16);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0);
    }
    EXPECT_EQ(memory_used(), before);
}

TEST(ZeroedArray, ShrinkAndRegrowKeepsOldElements) {
    ZeroedArray<int32_t> a(10);
    for (int i = 0; i < 10; ++i) a[i] = i * 7;
    // Shrinking moves only the size. Elements 3 to 9 stay in the block, so growing back within the
    // capacity brings back their old values, not zeros.
    a.resize(3);
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.capacity(), 10);
    a.resize(10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], i * 7);
    a.resize(20);  // beyond the capacity: copies the count, zero-fills the rest
    EXPECT_EQ(a.capacity(), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], i * 7);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(a[i], 0);
}

TEST(ZeroedArray, PushBackDoublesTheCapacity) {
    ZeroedArray<int32_t> a;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; ++i) {
        a.push_back(i);
        capacities.push_back(a.capacity());
    }
    // The capacity goes from 0 to 1 and then doubles when full; the fourth element still fits in
    // 4, the fifth forces 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    EXPECT_EQ(a.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i);
}

// A full array of the largest count cannot grow: the doubling would overflow the 32-bit count
// and write past the block. The pages are never touched, so this costs nothing.
TEST(ZeroedArray, AFullArrayOfTheLargestCountRefusesToGrow) {
    ZeroedArray<uint8_t> full(INT32_MAX);
    EXPECT_THROW(full.push_back(1), FatalError);
}

TEST(ZeroedArray, DestructionReturnsTheBytesAndKeepsThePeak) {
    const int64_t before = memory_used();
    { ZeroedArray<uint8_t> a(1000); }
    EXPECT_EQ(memory_used(), before);
    EXPECT_GE(memory_peak(), before + 1000);
}

TEST(Text, AppendingKeepsOneTerminator) {
    Text t = make_text();
    EXPECT_EQ(t.size(), 0);
    append_text(t, "ab");
    // The size counts the terminator once there is text: 2 + 1. The next append overwrites it,
    // giving 5 + 1 and not 7.
    EXPECT_EQ(t.size(), 3);
    append_text(t, "cde");
    EXPECT_EQ(t.size(), 6);
    EXPECT_STREQ(c_str(t), "abcde");
}

}  // namespace
}  // namespace zarvo
