#include "model/longest_match_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/core/probability.h"
#include "model_test_support.h"

namespace zarvo {
namespace {

struct BitView {
    int length_at_byte;
    int input_log, input_linear;
    int bit;
};

// Feeds bytes through the model alone, recording its two inputs and result at every bit.
std::vector<BitView> run_model(ModelState& state, const std::vector<uint8_t>& data) {
    LongestMatchModel model(state);
    NeuralMixer mixer(8, 1, 1, 0, best_kernel_set());
    std::vector<BitView> views;
    for (uint8_t c : data) {
        for (int k = 7; k >= 0; --k) {
            const int length = model.predict(mixer);
            views.push_back({length, mixer.inputs()[0], mixer.inputs()[1], (c >> k) & 1});
            mixer.learn(0);
            state.bit = (c >> k) & 1;
            state.advance();
        }
    }
    return views;
}

TEST(LongestMatchModel, RepeatedBlockPredictsEveryBit) {
    ModelState state = testing::state_for_level(0);
    const std::vector<BitView> views = run_model(state, testing::repeated_block(1000, 2, 9));
    // Before anything repeats: no match, no input.
    for (size_t i = 0; i < 8 * 1000; ++i) {
        ASSERT_EQ(views[i].input_log, 0) << i;
        ASSERT_EQ(views[i].input_linear, 0) << i;
    }
    // Deep in the repeat every bit is predicted right, at full strength once 32 bytes agree.
    for (size_t byte = 1100; byte < 2000; ++byte) {
        for (size_t k = 0; k < 8; ++k) {
            const BitView& v = views[8 * byte + k];
            const int sign = v.bit ? 1 : -1;
            ASSERT_EQ(v.input_linear, sign * 2048) << byte;
            ASSERT_EQ(v.input_log, sign * scaled_log2(std::min(v.length_at_byte, 2047)) * 4) << byte;
        }
        ASSERT_EQ(views[8 * byte].length_at_byte, views[8 * (byte - 1)].length_at_byte + 1);
    }
}

TEST(LongestMatchModel, AWrongBitStopsPredictionsUntilTheNextByte) {
    ModelState state = testing::state_for_level(0);
    std::vector<uint8_t> data = testing::repeated_block(400, 2, 4);
    const size_t changed = 700;
    data[changed] ^= 0x20;  // bit 2 of the byte differs from the earlier copy
    const std::vector<BitView> views = run_model(state, data);
    const size_t first = 8 * changed;
    EXPECT_NE(views[first + 2].input_linear, 0);  // bit 2 is still predicted, wrongly
    for (size_t k = 3; k < 8; ++k) {
        EXPECT_EQ(views[first + k].input_log, 0) << k;
        EXPECT_EQ(views[first + k].input_linear, 0) << k;
        EXPECT_EQ(views[first + k].length_at_byte, views[first].length_at_byte) << k;
    }
}

// A block repeated at a distance of exactly the history size is found in the table, but the
// history slots it points to are the current ones: such a match is ignored. With twice the
// history the same data matches.
TEST(LongestMatchModel, IgnoresMatchesAsFarBackAsTheHistorySize) {
    const std::vector<uint8_t> data = testing::repeated_block(1024, 3, 2);
    for (const int32_t history : {1024, 2048}) {
        ModelState state(0);
        state.history.resize(history);
        const std::vector<BitView> views = run_model(state, data);
        int longest = 0;
        for (const BitView& v : views) longest = std::max(longest, v.length_at_byte);
        if (history == 1024) {
            EXPECT_EQ(longest, 0);
        } else {
            EXPECT_GT(longest, 1000);
        }
    }
}

}  // namespace
}  // namespace zarvo
