#include "model/core/neural_mixer.h"

#include <algorithm>

#include "base/fatal.h"
#include "model/core/probability.h"

namespace zarvo {

namespace {

// The error is scaled by 7: from -28665 to +28672 (an output can be 0), it fits the kernels' 16 bits.
constexpr int learning_rate = 7;
// A second layer has one input per selection, padded to 8.
constexpr int second_layer_lanes = 8;
}  // namespace

NeuralMixer::NeuralMixer(int n, int m, int s, int w, const KernelSet& kernels)
    : kernels_(kernels),
      input_capacity_((n + 7) & ~7),
      weight_set_count_(m),
      inputs_(input_capacity_),
      weights_(input_capacity_ * m),
      selection_capacity_(s),
      outputs_(s) {
    if (s > max_selections) fatal("A mixer selects at most 8 weight sets a bit");
    for (int i = 0; i < input_capacity_ * m; ++i) weights_[static_cast<size_t>(i)] = static_cast<int16_t>(w);
    for (int i = 0; i < s; ++i) outputs_[static_cast<size_t>(i)] = 2048;
    if (s > 1) {
        next_layer_ = std::make_unique<NeuralMixer>(s, 1, 1, 32767, kernels);
        prediction_ = MixerPrediction{inputs_.data(),
                                      selected_weights_,
                                      0,
                                      0,
                                      outputs_.data(),
                                      next_layer_->inputs_.data(),
                                      next_layer_->weights_.data(),
                                      0,
                                      logistic_values.data(),
                                      logit_values.data()};
    }
}

// A set whose error is 0 moves no weight (every step rounds to 0), so it is left out; the
// first bit of a text byte, predicted 0 with certainty, is a frequent case. The kernel takes
// every remaining set in one call.
template <int Count>
void NeuralMixer::train_selected(int bit) {
    int16_t* sets[max_selections];
    int errs[max_selections];
    const int target = bit << 12;
    const int count = Count > 0 ? Count : selection_count_;
    const int32_t* const outputs = outputs_.data();
    int trained = 0;
    for (int i = 0; i < count; ++i) {
        const int err = (target - outputs[i]) * learning_rate;
        sets[trained] = selected_weights_[i];
        errs[trained] = err;
        trained += err != 0 ? 1 : 0;
    }
    if (trained > 0) kernels_.adjust_weight_sets(inputs_.data(), sets, trained, input_count_, errs);
}

// The counts the ensemble and the JPEG model select get loops of fixed length.
void NeuralMixer::train(int bit) {
    switch (selection_count_) {
        case 1: return train_selected<1>(bit);
        case 3: return train_selected<3>(bit);
        case 4: return train_selected<4>(bit);
        default: return train_selected<0>(bit);
    }
}

// Zeros up to the next multiple of 8 inputs: the last group of 8 is masked as a whole, rather
// than zeroed by a loop of unknown length.
void NeuralMixer::pad_inputs() {
    // clang-format off
    static constexpr int16_t keep[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    // clang-format on
    const int padded = (input_count_ + 7) & ~7;
    if (padded > 0) {
        int16_t* group = inputs_.data() + (padded - 8);
        const int16_t* mask = keep + (padded - input_count_);
        for (int j = 0; j < 8; ++j) group[j] = static_cast<int16_t>(group[j] & mask[j]);
    }
    input_count_ = padded;
}

int NeuralMixer::predict_single() {
    pad_inputs();
    outputs_[0] = logistic(kernels_.weighted_sum(inputs_.data(), weights_.data(), input_count_) >> 8);
    return outputs_[0];
}

// The second layer trains on the bit just coded, takes this bit's outputs as its inputs and
// gives the probability: one kernel call on its 8 lanes. Until its first bit it has no selection
// and trains with an error of 0, which moves nothing.
int NeuralMixer::predict(int bit) {
    if (!next_layer_) return predict_single();
    switch (selection_count_) {
        case 1: return predict_two_layers<1>(bit);
        case 3: return predict_two_layers<3>(bit);
        case 4: return predict_two_layers<4>(bit);
        default: return predict_two_layers<0>(bit);
    }
}

template <int Count>
int NeuralMixer::predict_two_layers(int bit) {
    pad_inputs();
    NeuralMixer& layer2 = *next_layer_;
    prediction_.set_count = Count > 0 ? Count : selection_count_;
    prediction_.input_count = input_count_;
    prediction_.layer2_err = layer2.selection_count_ > 0 ? ((bit << 12) - layer2.outputs_[0]) * learning_rate : 0;
    const int32_t d = kernels_.predict_two_layers(prediction_);
    layer2.input_count_ = second_layer_lanes;
    layer2.selected_weights_[0] = layer2.weights_.data();
    layer2.selection_count_ = 1;
    layer2.selection_base_ = 1;
    layer2.outputs_[0] = logistic(d >> 8);
    return layer2.outputs_[0];
}

}  // namespace zarvo
