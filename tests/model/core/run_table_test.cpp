#include "model/core/run_table.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// 64 entries: eight buckets, chosen by the low three bits of the hash.
constexpr int32_t table_bytes = 256;

uint16_t checksum_of(uint32_t h) { return static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFF); }

TEST(RunTable, NewHashesClaimAndMoveToTheFront) {
    RunTable table(table_bytes);
    const uint32_t a = 1, b = 9;  // same bucket (entries 8..15)
    table.lookup(a);
    EXPECT_EQ(table.entry(8).checksum, checksum_of(a));
    EXPECT_EQ(&table.current(), &table.entry(8));
    table.update('x');
    EXPECT_EQ(table.entry(8).count, 1);
    EXPECT_EQ(table.entry(8).byte, 'x');

    table.lookup(b);  // claims entry 9, then moves to the front
    EXPECT_EQ(table.entry(8).checksum, checksum_of(b));
    EXPECT_EQ(table.entry(8).count, 0);
    EXPECT_EQ(table.entry(9).checksum, checksum_of(a));
    EXPECT_EQ(table.entry(9).count, 1);
    EXPECT_EQ(&table.current(), &table.entry(8));

    table.update('y');
    table.lookup(a);  // found at 1, moved back to the front
    EXPECT_EQ(table.entry(8).checksum, checksum_of(a));
    EXPECT_EQ(table.entry(9).checksum, checksum_of(b));
    EXPECT_EQ(table.entry(9).byte, 'y');
}

TEST(RunTable, UpdateCountsRepeatsAndRestartsOnAChange) {
    RunTable table(table_bytes);
    table.lookup(3);
    for (int i = 0; i < 300; ++i) table.update('q');
    EXPECT_EQ(table.current().count, 255);
    table.update('r');
    EXPECT_EQ(table.current().count, 1);
    EXPECT_EQ(table.current().byte, 'r');
}

TEST(RunTable, FullBucketDropsTheLowerCountOfTheLastTwo) {
    for (const bool last_is_lower : {true, false}) {
        RunTable table(table_bytes);
        // Eight hashes in bucket 2 (entries 16..23); hash k*8+2 ends at place 7 - k.
        for (uint32_t k = 0; k < 8; ++k) {
            table.lookup(k * 8 + 2);
            const int repeats = k == 0 ? (last_is_lower ? 2 : 5) : k == 1 ? (last_is_lower ? 5 : 2) : 3;
            for (int r = 0; r < repeats; ++r) table.update('a' + static_cast<int>(k));
        }
        const uint16_t at6 = table.entry(22).checksum;
        const uint16_t at7 = table.entry(23).checksum;
        table.lookup(100 * 8 + 2);
        EXPECT_EQ(table.entry(16).checksum, checksum_of(100 * 8 + 2));
        EXPECT_EQ(table.entry(16).count, 0);
        EXPECT_EQ(table.entry(16).byte, 0);
        // The survivor of places 6 and 7 is now at place 7.
        EXPECT_EQ(table.entry(23).checksum, last_is_lower ? at6 : at7) << last_is_lower;
    }
}

}  // namespace
}  // namespace zarvo
