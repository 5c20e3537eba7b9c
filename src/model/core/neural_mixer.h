// NeuralMixer: combines the models' 16-bit inputs into one probability. Each selected weight
// set gives the logistic of a dot product of inputs and weights; a second, single-set layer
// combines those outputs in the logit domain. Every weight set used moves along the gradient
// of coding cost once the bit is known. 16-bit fixed point throughout, bit-exact.
#pragma once

#include <cstdint>
#include <memory>

#include "base/checks.h"
#include "base/zeroed_array.h"
#include "model/core/kernel_set.h"

namespace zarvo {

class NeuralMixer {
    // Bounded so that a second layer's inputs fill one group of 8 lanes.
    static constexpr int max_selections = 8;

public:
    // n inputs (rounded up to a multiple of 8), m weight sets, up to s selections per bit, every
    // weight starting at w. More than one selection adds the second layer; s is at most 8.
    NeuralMixer(int n, int m, int s, int w, const KernelSet& kernels);

    void add_input(int x) {
        ZARVO_CHECK(input_count_ < input_capacity_);
        inputs_[static_cast<size_t>(input_count_++)] = static_cast<int16_t>(x);
    }

    // Room for `count` inputs, to be written in order by the caller.
    int16_t* reserve_inputs(int count) {
        ZARVO_CHECK(count >= 0 && input_count_ + count <= input_capacity_);
        int16_t* first = inputs_.data() + input_count_;
        input_count_ += count;
        return first;
    }

    // Selects weight set base + cx, then moves the base on by range.
    void select(int cx, int range) { select_all({Selection{cx, range}}); }

    struct Selection {
        int cx;
        int range;
    };
    // The selections of a bit in one call, in order: the count and base are read and stored once.
    template <size_t N>
    void select_all(const Selection (&chosen)[N]) {
        static_assert(N <= max_selections);
        const int count = selection_count_;
        int base = selection_base_;
        ZARVO_CHECK(count + static_cast<int>(N) <= selection_capacity_);
        int16_t* const weights = weights_.data();
        const size_t stride = static_cast<size_t>(input_capacity_);
        for (size_t i = 0; i < N; ++i) {
            const int k = base + chosen[i].cx;
            ZARVO_CHECK(chosen[i].cx >= 0 && k < weight_set_count_);
            selected_weights_[static_cast<size_t>(count) + i] = weights + static_cast<size_t>(k) * stride;
            base += chosen[i].range;
        }
        selection_count_ = count + static_cast<int>(N);
        selection_base_ = base;
    }

    // The weights of set k, for a caller that works out ahead which sets a bit will select.
    int16_t* weight_set_of(int k) {
        ZARVO_CHECK(k >= 0 && k < weight_set_count_);
        return weights_.data() + static_cast<size_t>(k) * static_cast<size_t>(input_capacity_);
    }
    // The selections of a bit, as select_all makes them, given as the sets' weights
    // (weight_set_of) and the base that the ranges would leave.
    template <size_t N>
    void select_weight_sets(int16_t* const (&sets)[N], int next_base) {
        static_assert(N <= max_selections);
        const int count = selection_count_;
        ZARVO_CHECK(count + static_cast<int>(N) <= selection_capacity_);
        for (size_t i = 0; i < N; ++i) selected_weights_[static_cast<size_t>(count) + i] = sets[i];
        selection_count_ = count + static_cast<int>(N);
        selection_base_ = next_base;
    }

    // The 12-bit probability of the next bit. `bit` is the bit just coded, on which the second
    // layer trains first.
    int predict(int bit);

    // Trains the selected sets on the bit just coded and clears inputs and selections.
    void learn(int bit) {
        train(bit);
        clear();
    }

    int input_count() const { return input_count_; }
    int weight_set_count() const { return weight_set_count_; }
    int selection_count() const { return selection_count_; }
    const int16_t* inputs() const { return inputs_.data(); }
    const int16_t* weight_set(int k) const { return weights_.data() + static_cast<size_t>(k) * input_capacity_; }
    int output(int i) const { return outputs_[static_cast<size_t>(i)]; }
    const NeuralMixer* next_layer() const { return next_layer_.get(); }

private:
    void train(int bit);
    // Count is the number of selections when known at compile time, 0 otherwise.
    template <int Count>
    void train_selected(int bit);
    template <int Count>
    int predict_two_layers(int bit);
    int predict_single();
    void pad_inputs();
    void clear() { selection_count_ = selection_base_ = input_count_ = 0; }

    const KernelSet& kernels_;
    int input_capacity_;
    int weight_set_count_;
    // Aligned to the cache line, so that a vector kernel's loads of a weight set whose length is
    // a multiple of 32 never straddle two lines (the format asks only for 16 bytes).
    ZeroedArray<int16_t, 64> inputs_;
    ZeroedArray<int16_t, 64> weights_;
    [[maybe_unused]] int selection_capacity_;
    // The weights of each selection, found once when it is made.
    int16_t* selected_weights_[max_selections] = {};
    int selection_count_ = 0;
    int selection_base_ = 0;
    int input_count_ = 0;
    ZeroedArray<int32_t> outputs_;
    std::unique_ptr<NeuralMixer> next_layer_;
    // A two-layer mixer's kernel arguments: the arrays are set once, the counts every bit.
    MixerPrediction prediction_{};
};

}  // namespace zarvo
