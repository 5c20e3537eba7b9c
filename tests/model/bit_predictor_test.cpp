/*
 * Checks the starting estimate of a bit predictor directly, then passes generated byte streams to
 * shared helpers that compare or measure whole coding runs. The inputs range from predictable text
 * to noise, and the levels from 1 to 9.
 */
#include "model/bit_predictor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "codec/lockstep.h"
#include "model_test_support.h"

namespace zarvo {
namespace {

using testing::encode;
using testing::expect_lockstep;
using testing::File;
using testing::state_for_level;

TEST(BitPredictor, FirstBitIsEvenOdds) {
    ModelState state = state_for_level(1);
    BitPredictor predictor(state, best_kernel_set());
    // Probabilities run from 0 to 4095, so 2048 is one half: before any bit is learned, neither
    // value is favoured.
    EXPECT_EQ(predictor.probability(), 2048);
    predictor.learn(1);
    // Only the range is checked after learning, so the size of one update may change without
    // failing here.
    EXPECT_GE(predictor.probability(), 0);
    EXPECT_LE(predictor.probability(), 4095);
}

TEST(BitPredictor, LockstepOnTextRandomRepeatsAndX86) {
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"text", testing::text_bytes(20000)},
        {"random", testing::random_bytes(8000, 11)},
        {"repeated 1000-byte block", testing::repeated_block(1000, 6, 17)},
        {"x86 block", testing::stream_with_x86_block(3000, 5000)},
    };
    for (const auto& c : cases) {
        // The helper is shared by all four inputs, so the trace tells which one a failure belongs
        // to.
        SCOPED_TRACE(c.name);
        expect_lockstep(c.data, 2);
    }
}

TEST(BitPredictor, RoundTripAtEveryCodedLevel) {
    std::vector<uint8_t> data = testing::text_bytes(2500);
    const std::vector<uint8_t> noise = testing::random_bytes(500, 23);
    // Noise follows the text, so each level codes 3000 bytes and meets unpredictable data after
    // adapting to words.
    data.insert(data.end(), noise.begin(), noise.end());
    for (int level = 1; level <= 9; ++level) expect_lockstep(data, level);
}

TEST(BitPredictor, ModelsCompress) {
    const std::vector<uint8_t> text = testing::text_bytes(20000);
    File archive(std::tmpfile());
    // The stream position afterwards serves as the coded size; the limit of 2500 bytes is one bit
    // per input byte.
    encode(text, 3, archive.get());
    // Generated text from fourteen words: far below a byte per byte.
    EXPECT_LT(std::ftell(archive.get()), 20000 / 8);
}

}  // namespace
}  // namespace zarvo
