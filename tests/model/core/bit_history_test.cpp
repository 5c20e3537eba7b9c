/*
 * Checks the table of bit-history states, where each state stands for a count of zeros and ones,
 * and the randomised step built on it. next_state gives the plain successor; advance_state may
 * fall back to the state four lower, which is why the table tests compare states four apart.
 */
#include "model/core/bit_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarvo {
namespace {

TEST(BitHistory, ZerosOnlySequence) {
    std::vector<int> seen{0};
    for (int i = 0; i < 18; ++i) seen.push_back(next_state(seen.back(), 0));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 7, 15, 31, 41, 53, 67, 83, 93, 103, 113, 123, 133, 143, 149, 153, 157}));
    // The index equals the number of zeros fed in: after 18 steps the state is 157, with counts 18
    // and 0.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(zero_count(seen[i]), static_cast<int>(i));
        EXPECT_EQ(one_count(seen[i]), 0);
    }
}

// Catches a mistyped entry: the properties the probabilistic advance relies on.
TEST(BitHistory, TableProperties) {
    EXPECT_EQ(next_state(0, 0), 1);
    EXPECT_EQ(next_state(0, 1), 2);
    // No successor leaves 0 to 252, so a walk from state 0 cannot reach the three empty rows
    // checked next.
    for (int s = 0; s <= 252; ++s) {
        EXPECT_LE(next_state(s, 0), 252) << s;
        EXPECT_LE(next_state(s, 1), 252) << s;
        EXPECT_LE(zero_count(s), 41);
        EXPECT_LE(one_count(s), 41);
    }
    for (int s = 253; s < 256; ++s) {
        EXPECT_EQ(next_state(s, 0) + next_state(s, 1) + zero_count(s) + one_count(s), 0);
    }
    // Falling back by 4 must undo just one count of the more frequent bit and keep the other; a
    // tie counts as zeros.
    for (int s = 204; s <= 252; ++s) {
        const int n0 = zero_count(s), n1 = one_count(s);
        const int m0 = zero_count(s - 4), m1 = one_count(s - 4);
        if (n0 >= n1) {
            EXPECT_EQ(m0, n0 - 1) << s;
            EXPECT_EQ(m1, n1) << s;
        } else {
            EXPECT_EQ(m1, n1 - 1) << s;
            EXPECT_EQ(m0, n0) << s;
        }
    }
    // The top four states have no longer successor, so the more frequent bit leads back to the
    // same state.
    for (int s = 249; s <= 252; ++s) {
        const int lengthening_bit = zero_count(s) > one_count(s) ? 0 : 1;
        EXPECT_EQ(next_state(s, lengthening_bit), s);
    }
    // The opposite bit cuts a long history short: one 1 leaves 13 zeros and a single one.
    EXPECT_EQ(next_state(249, 1), 135);
    EXPECT_EQ(zero_count(135), 13);
    EXPECT_EQ(one_count(135), 1);
}

TEST(BitHistory, ProbabilisticStepAboveState203) {
    // clang-format off
    const struct { int state, bit, plain, kept_mask; } cases[] = {
        {200, 1, 204, 0x1},   // kept when the low bit of r is 0
        {252, 1, 252, 0x7F},  // kept when the low 7 bits are 0
        {209, 0, 213, 0x7},
    };
    // clang-format on
    for (const auto& c : cases) {
        ASSERT_EQ(next_state(c.state, c.bit), c.plain);
        PseudoRandom random;
        for (int draw = 0; draw < 300; ++draw) {
            // A copy reveals the coming number without using it up; equal indexes afterwards show
            // that advance_state drew exactly one.
            PseudoRandom peek = random;
            const uint32_t r = peek.next();
            // For state 209 and bit 0, r = 8 gives 213, while r = 9 gives 209, so the state stays
            // put.
            const int expected = (r & static_cast<uint32_t>(c.kept_mask)) == 0 ? c.plain : c.plain - 4;
            EXPECT_EQ(advance_state(c.state, c.bit, random), expected);
            EXPECT_EQ(random.index(), peek.index());
        }
    }
    // Below 204 no number is drawn.
    PseudoRandom random;
    // The successor decides, not the current state: 200 drew above because it leads to 204, while
    // these lead to 2 and 149.
    EXPECT_EQ(advance_state(0, 1, random), 2);
    EXPECT_EQ(advance_state(143, 0, random), 149);
    EXPECT_EQ(random.index(), 0u);
}

}  // namespace
}  // namespace zarvo
