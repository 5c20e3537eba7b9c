/*
 * Pushes eight one bits through a fresh ModelState and checks where the finished byte lands.
 */
#include "model/core/model_state.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(ModelState, CodingFFFromTheStart) {
    ModelState state;
    state.history.resize(history_size_for_level(0));
    EXPECT_EQ(state.back(1), 0);
    for (int i = 0; i < 8; ++i) {
        state.bit = 1;
        state.advance();
    }
    // A finished byte leaves partial_byte at 1, not 0.
    EXPECT_EQ(state.partial_byte, 1);
    EXPECT_EQ(state.bit_pos, 0);
    EXPECT_EQ(state.byte_pos, 1);
    EXPECT_EQ(state.back(1), 255);
    EXPECT_EQ(state.last_bytes, 255u);
}

}  // namespace
}  // namespace zarvo
