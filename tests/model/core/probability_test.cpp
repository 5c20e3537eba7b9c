/*
 * Pins the fixed-point probability helpers, the context hash and the pseudo-random generator to
 * exact values, so a change in rounding, tables or constants fails here. Logistic and logit are
 * also checked against each other over the 12-bit range. The tests share no state and can run in
 * any order.
 */
#include "model/core/probability.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/core/pseudo_random.h"

namespace zarvo {
namespace {

TEST(Probability, LogisticPoints) {
    // clang-format off
    const struct { int d, p; } cases[] = {
        {2048, 4095}, {-2048, 0}, {2047, 4094}, {-2047, 1}, {0, 2047}, {100000, 4095}, {-100000, 0}, {128, 2549},
        {-128, 1546},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(logistic(c.d), c.p) << c.d;
        EXPECT_EQ(interpolated_logistic(c.d), c.p) << c.d;
    }
    // The table is the rule at every point, and both saturate alike beyond it.
    for (int d = -2100; d <= 2100; ++d) ASSERT_EQ(logistic(d), interpolated_logistic(d)) << d;
}

TEST(Probability, LogitPointsAndInverse) {
    // clang-format off
    const struct { int p, d; } cases[] = {
        {4095, 2047}, {4094, 1984}, {0, -2047}, {1, -2047}, {2047, 0}, {2048, 1},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(logit(c.p), c.d) << c.p;
    // 4095 is left out because its logit stops at 2047 and logistic(2047) is 4094, short of p.
    // Starting at 1 keeps p - 1 from going negative.
    for (int p = 1; p < 4095; ++p) {
        EXPECT_LE(logit(p - 1), logit(p));
        EXPECT_LE(std::abs(logistic(logit(p)) - p), 3) << p;
        // The smallest x whose logistic reaches p.
        EXPECT_GE(logistic(logit(p)), p);
        if (logit(p) > -2047) {
            EXPECT_LT(logistic(logit(p) - 1), p);
        }
    }
}

// The scale is 16 per doubling, rounded down: 16 * log2(3) is about 25.4 and gives 25. Zero has no
// logarithm and maps to 0.
TEST(Probability, ScaledLog2Entries) {
    // clang-format off
    const struct { int x, v; } cases[] = {{0, 0}, {1, 0}, {2, 16}, {3, 25}, {4, 32}, {255, 127}, {256, 128}, {65535, 255}};
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(scaled_log2(c.x), c.v) << c.x;
}

TEST(Probability, HashMix) {
    EXPECT_EQ(hash_mix(0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(hash_mix(1, 2, 3, 4, 5), 0x49cd3ec4u);
    // Omitted arguments stand for all ones.
    EXPECT_EQ(hash_mix(0x61, 0x62), 0x2e054ef9u);
    EXPECT_EQ(hash_mix(0x61, 0x62, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0x2e054ef9u);
    EXPECT_EQ(hash_mix(0xFFFFFFFF, 0x12345678, 0x9abcdef0), 0xc91ad67eu);
}

TEST(PseudoRandom, FirstDrawXorsWords41And10) {
    PseudoRandom random;
    const uint32_t w41 = random.word(41);
    const uint32_t w10 = random.word(10);
    const uint32_t r = random.next();
    EXPECT_EQ(r, w41 ^ w10);
    EXPECT_EQ(r, 0x906d9ab0u);
    // The draw is also stored in the generator, at the word its advanced index now points to.
    EXPECT_EQ(random.word(1), r);
    EXPECT_EQ(random.index(), 1u);
}

}  // namespace
}  // namespace zarvo
