#include "model/core/neural_mixer.h"

#include <algorithm>

#include "model/core/probability.h"

namespace zarvo {

namespace {

// The error is scaled by 7: from -28665 to +28672 (an output can be 0), it fits the kernels' 16 bits.
constexpr int learning_rate = 7;
// Selections handed to one fused kernel call.
constexpr int max_fused_selections = 4;

}  // namespace

NeuralMixer::NeuralMixer(int n, int m, int s, int w, const KernelSet& kernels)
    : kernels_(kernels),
      input_capacity_((n + 7) & ~7),
      weight_set_count_(m),
      inputs_(input_capacity_),
      weights_(input_capacity_ * m),
      selections_(s),
      outputs_(s) {
    for (int i = 0; i < input_capacity_ * m; ++i) weights_[static_cast<size_t>(i)] = static_cast<int16_t>(w);
    for (int i = 0; i < s; ++i) outputs_[static_cast<size_t>(i)] = 2048;
    if (s > 1) next_layer_ = std::make_unique<NeuralMixer>(s, 1, 1, 32767, kernels);
}

void NeuralMixer::train(int bit) {
    if (selection_count_ == 0) return;
    int16_t* sets[max_fused_selections];
    int errs[max_fused_selections];
    for (int first = 0; first < selection_count_; first += max_fused_selections) {
        const int count = std::min(max_fused_selections, selection_count_ - first);
        for (int k = 0; k < count; ++k) {
            const size_t i = static_cast<size_t>(first + k);
            sets[k] = weights_of(selections_[i]);
            errs[k] = ((bit << 12) - outputs_[i]) * learning_rate;
        }
        kernels_.adjust_weight_sets(inputs_.data(), sets, count, input_count_, errs);
    }
}

// A single-layer mixer trains and reads weight set 0 alone (whatever was selected): one kernel
// call each, without the fused path's bookkeeping.
void NeuralMixer::train_single(int bit) {
    if (selection_count_ == 0) return;
    kernels_.adjust_weights(inputs_.data(), weights_of(selections_[0]), input_count_,
                            ((bit << 12) - outputs_[0]) * learning_rate);
}

int NeuralMixer::predict_single() {
    const int padded = (input_count_ + 7) & ~7;
    for (int i = input_count_; i < padded; ++i) inputs_[static_cast<size_t>(i)] = 0;
    input_count_ = padded;
    outputs_[0] = logistic(kernels_.weighted_sum(inputs_.data(), weights_of(0), input_count_) >> 8);
    return outputs_[0];
}

void NeuralMixer::learn(int bit) {
    train(bit);
    clear();
}

int NeuralMixer::predict(int bit) {
    const int padded = (input_count_ + 7) & ~7;
    for (int i = input_count_; i < padded; ++i) inputs_[static_cast<size_t>(i)] = 0;
    input_count_ = padded;
    if (next_layer_) {
        NeuralMixer& layer2 = *next_layer_;
        layer2.train_single(bit);
        layer2.clear();
        int16_t* sets[max_fused_selections];
        int32_t sums[max_fused_selections];
        for (int first = 0; first < selection_count_; first += max_fused_selections) {
            const int count = std::min(max_fused_selections, selection_count_ - first);
            for (int k = 0; k < count; ++k) sets[k] = weights_of(selections_[static_cast<size_t>(first + k)]);
            kernels_.weighted_sums(inputs_.data(), sets, count, input_count_, sums);
            for (int k = 0; k < count; ++k) {
                const size_t i = static_cast<size_t>(first + k);
                outputs_[i] = logistic(sums[k] >> 5);
                layer2.add_input(logit(outputs_[i]));
            }
        }
        layer2.select(0, 1);
        return layer2.predict_single();
    }
    const int32_t d = kernels_.weighted_sum(inputs_.data(), weights_of(0), input_count_);
    outputs_[0] = logistic(d >> 8);
    return outputs_[0];
}

}  // namespace zarvo
