#include "model/core/estimators.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(StateEstimator, StartValues) {
    // clang-format off
    const struct { int state, p; } cases[] = {{0, 32768}, {1, 992}, {2, 64543}, {4, 32768}, {249, 24}, {252, 65511}, {255, 32768}};
    // clang-format on
    for (const auto& c : cases) {
        StateEstimator e;
        // The first call trains entry 0, which none of these reads back except state 0.
        const int got = e.predict(c.state, 0);
        if (c.state == 0) {
            EXPECT_EQ(got, 32768 + ((0 - 32768 + 128) >> 8));
        } else {
            EXPECT_EQ(got, c.p) << c.state;
        }
    }
}

TEST(StateEstimator, TrainingSettlesAt65409And128) {
    StateEstimator ones;
    StateEstimator zeros;
    int up = 0, down = 0;
    for (int i = 0; i < 5000; ++i) {
        up = ones.predict(4, 1);
        down = zeros.predict(4, 0);
    }
    EXPECT_EQ(up, 65409);
    EXPECT_EQ(down, 128);
}

TEST(SecondaryEstimator, FreshRefinements) {
    {
        SecondaryEstimator e(1);
        EXPECT_EQ(e.refine(2048, 0, 0), 2050);  // points 16 and 17, w = 1
    }
    {
        SecondaryEstimator e(1);
        EXPECT_EQ(e.refine(4095, 0, 0), (4093 * 16 * 1 + 4095 * 16 * 127) >> 11);  // points 31 and 32, w = 127
    }
    {
        SecondaryEstimator e(3);
        EXPECT_EQ(e.refine(0, 2, 0), (0 * 127 + 2 * 16 * 1) >> 11);
    }
}

TEST(SecondaryEstimator, TrainsBothPointsFullyAndSaturates) {
    SecondaryEstimator e(2);
    // Repeated ones at p = 4095 drive points 31 and 32 of context 1 to 65535 and no further.
    int last = 0;
    for (int i = 0; i < 4000; ++i) last = e.refine(4095, 1, 1);
    EXPECT_EQ(last, (65535 * 1 + 65535 * 127) >> 11);
    // Zeros drive them to 0.
    for (int i = 0; i < 4000; ++i) last = e.refine(4095, 1, 0);
    EXPECT_EQ(last, 0);
    // Context 0 was never trained: still its start values.
    EXPECT_EQ(e.refine(2048, 0, 0), 2050);
}

TEST(DirectEstimator, TrainsTheEntryItUsedLastAndStaysWithinRange) {
    DirectEstimator d(65536);
    EXPECT_EQ(d.probability(0), 32768);
    // The first call trains entry 0, which nothing looked up before.
    EXPECT_EQ(d.contribute(1, 1), logit(32768 >> 4));
    EXPECT_EQ(d.probability(0), 32768 + 256);
    EXPECT_EQ(d.current_entry(), 1);
    d.set_base(0x300);
    d.contribute(0, 2);
    EXPECT_EQ(d.probability(1), 32768 - 256);
    EXPECT_EQ(d.current_entry(), 0x302);

    int input = 0;
    for (int i = 0; i < 3000; ++i) input = d.contribute(1, 2);
    EXPECT_EQ(d.probability(0x302), 65473);
    EXPECT_EQ(input, logit(65473 >> 4));
    for (int i = 0; i < 3000; ++i) input = d.contribute(0, 2);
    EXPECT_EQ(d.probability(0x302), 64);
    EXPECT_EQ(input, logit(64 >> 4));
}

}  // namespace
}  // namespace zarvo
