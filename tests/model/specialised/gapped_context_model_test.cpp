#include "model/specialised/gapped_context_model.h"

#include <gtest/gtest.h>

#include <array>

#include "model_harness.h"

namespace zarvo {
namespace {

using Harness = testing::ModelHarness<GappedContextModel>;

TEST(GappedContextModel, PairsWithGapsAndSingleBytes) {
    // buf(1) is 0x18, buf(2) 0x17, ... buf(8) 0x11.
    Harness h;
    h.feed({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18});
    // The first two pairs keep the bytes where they sit in the last four bytes (buf(3) in bits
    // 16 to 23, buf(4) in bits 24 to 31), unlike the pairs made by shifting.
    const std::array<uint32_t, 8> pairs = {
        0x00160018, 0x15000018, 0x1418, 0x1318, 0x00161700, 0x15001700, 0x1316, 0x1115,
    };
    const std::array<uint32_t, 8> singles = {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(h.model().pair_contexts(), pairs);
    EXPECT_EQ(h.model().single_contexts(), singles);
}

// Before the history holds eight bytes the missing ones read as zero, and both hash models add
// their inputs from the first complete byte on.
TEST(GappedContextModel, StartOfRun) {
    Harness h;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(h.feed_bit(1), 0);
    EXPECT_EQ(h.feed_bit(1), GappedContextModel::input_count);
    EXPECT_EQ(h.model().pair_contexts(), (std::array<uint32_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(h.model().single_contexts(), (std::array<uint32_t, 8>{0xFF, 0, 0, 0, 0, 0, 0, 0}));
    for (int k = 0; k < 16; ++k) EXPECT_EQ(h.feed_bit(k & 1), GappedContextModel::input_count);
}

}  // namespace
}  // namespace zarvo
