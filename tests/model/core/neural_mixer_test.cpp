#include "model/core/neural_mixer.h"

#include <gtest/gtest.h>

#include "model/core/probability.h"

namespace zarvo {
namespace {

TEST(NeuralMixer, ZeroWeightsOutputEvenOdds) {
    NeuralMixer mixer(16, 4, 3, 0, best_kernel_set());
    for (int i = 0; i < 10; ++i) mixer.add_input(1000 * (i - 5));
    mixer.select(0, 1);
    mixer.select(1, 1);
    mixer.select(1, 2);
    const int p = mixer.predict(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mixer.output(i), 2047);
    // The second layer passes half of each logit(2047) = 0 input: even odds again.
    EXPECT_EQ(p, logistic(0));
}

TEST(NeuralMixer, FirstBitTrainsNothing) {
    NeuralMixer mixer(8, 2, 2, 100, best_kernel_set());
    mixer.learn(1);  // no selections yet
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(mixer.weight_set(k)[i], 100);
    mixer.add_input(500);
    mixer.select(0, 1);
    mixer.select(0, 1);
    mixer.predict(1);  // the second layer has no earlier selection to train
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mixer.next_layer()->weight_set(0)[i], 32767);
}

TEST(NeuralMixer, SingleLayerDotProductAndPaddedTraining) {
    NeuralMixer mixer(5, 1, 1, 8192, best_kernel_set());
    const int inputs[5] = {1000, -2000, 300, 0, 700};
    for (int x : inputs) mixer.add_input(x);
    mixer.select(0, 1);  // a single-layer mixer trains only what was selected
    const int p = mixer.predict(0);
    EXPECT_EQ(mixer.input_count(), 8);  // padded with three zeros
    // Pairs summed then shifted by 8 each: (1000-2000)*8192>>8, (300+0)*8192>>8, 700*8192>>8, 0.
    const int32_t d = ((-1000 * 8192) >> 8) + ((300 * 8192) >> 8) + ((700 * 8192) >> 8);
    EXPECT_EQ(p, logistic(d >> 8));
    mixer.learn(1);
    const int err = ((1 << 12) - p) * 7;
    for (int i = 0; i < 5; ++i) {
        const int a = 2 * inputs[i];
        const int c = (((a * err) >> 16) + 1) >> 1;
        EXPECT_EQ(mixer.weight_set(0)[i], 8192 + c) << i;
    }
    for (int i = 5; i < 8; ++i) EXPECT_EQ(mixer.weight_set(0)[i], 8192);
    EXPECT_EQ(mixer.input_count(), 0);
    EXPECT_EQ(mixer.selection_count(), 0);
}

TEST(NeuralMixer, TwoLayersTrainTheSecondAtTheNextPredict) {
    NeuralMixer mixer(8, 3, 2, 4096, best_kernel_set());
    mixer.add_input(2000);
    mixer.select(0, 1);
    mixer.select(1, 2);
    const int p = mixer.predict(0);
    const int o0 = mixer.output(0), o1 = mixer.output(1);
    EXPECT_EQ(o0, logistic(((2000 * 4096) >> 8) >> 5));
    EXPECT_EQ(o1, o0);
    // Layer 2: two logit inputs, weights 32767, single set.
    const int32_t d2 = (logit(o0) * 32767 + logit(o1) * 32767) >> 8;
    EXPECT_EQ(p, logistic(d2 >> 8));

    mixer.learn(1);
    // Set 2 (base 1 + cx 1) was selected, set 1 not.
    EXPECT_NE(mixer.weight_set(2)[0], 4096);
    EXPECT_EQ(mixer.weight_set(1)[0], 4096);
    mixer.add_input(0);
    mixer.select(0, 1);
    mixer.select(0, 1);
    mixer.predict(1);
    const int err = ((1 << 12) - p) * 7;
    const int a = 2 * logit(o0);
    EXPECT_EQ(mixer.next_layer()->weight_set(0)[0], std::min(32767, 32767 + ((((a * err) >> 16) + 1) >> 1)));
}

// Selecting a bit's sets in one call, after a select() or alone, trains the same sets as
// selecting each in turn: the same outputs and weights bit after bit.
TEST(NeuralMixer, SelectingAllAtOnceEqualsSelectingEachInTurn) {
    NeuralMixer each(16, 40, 4, 3000, best_kernel_set());
    NeuralMixer all(16, 40, 4, 3000, best_kernel_set());
    for (int bit_index = 0; bit_index < 40; ++bit_index) {
        const int bit = (bit_index * 7 + bit_index / 3) & 1;
        each.learn(bit);
        all.learn(bit);
        for (int i = 0; i < 11; ++i) {
            each.add_input(300 * (i - 4) + 50 * bit_index);
            all.add_input(300 * (i - 4) + 50 * bit_index);
        }
        const int a = bit_index % 3, b = bit_index % 5, c = bit_index % 7, d = bit_index % 9;
        each.select(a, 3);
        each.select(b, 5);
        each.select(c, 7);
        each.select(d, 9);
        if (bit_index % 2 == 0) {
            all.select_all({{a, 3}, {b, 5}, {c, 7}, {d, 9}});
        } else {
            all.select(a, 3);
            all.select_all({{b, 5}, {c, 7}, {d, 9}});
        }
        ASSERT_EQ(all.selection_count(), 4);
        ASSERT_EQ(each.predict(bit), all.predict(bit));
        for (int k = 0; k < 4; ++k) ASSERT_EQ(each.output(k), all.output(k));
    }
    for (int k = 0; k < each.weight_set_count(); ++k) {
        for (int i = 0; i < 16; ++i) ASSERT_EQ(each.weight_set(k)[i], all.weight_set(k)[i]) << k << " " << i;
    }
}

}  // namespace
}  // namespace zarvo
