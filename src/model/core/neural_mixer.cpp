#include "model/core/neural_mixer.h"

#include "model/core/probability.h"

namespace zarvo {

NeuralMixer::NeuralMixer(int n, int m, int s, int w, const MixerKernels& kernels)
    : kernels_(kernels),
      input_capacity_((n + 7) & ~7),
      inputs_(input_capacity_),
      weights_(input_capacity_ * m),
      selections_(s),
      outputs_(s) {
    for (int i = 0; i < input_capacity_ * m; ++i) weights_[static_cast<size_t>(i)] = static_cast<int16_t>(w);
    for (int i = 0; i < s; ++i) outputs_[static_cast<size_t>(i)] = 2048;
    if (s > 1) next_layer_ = std::make_unique<NeuralMixer>(s, 1, 1, 32767, kernels);
}

void NeuralMixer::train(int bit) {
    for (int i = 0; i < selection_count_; ++i) {
        const int err = ((bit << 12) - outputs_[static_cast<size_t>(i)]) * 7;
        kernels_.adjust_weights(inputs_.data(), weights_of(selections_[static_cast<size_t>(i)]), input_count_, err);
    }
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
        layer2.train(bit);
        layer2.clear();
        for (int i = 0; i < selection_count_; ++i) {
            const int32_t d = kernels_.weighted_sum(inputs_.data(), weights_of(selections_[static_cast<size_t>(i)]),
                                                    input_count_);
            outputs_[static_cast<size_t>(i)] = logistic(d >> 5);
            layer2.add_input(logit(outputs_[static_cast<size_t>(i)]));
        }
        layer2.select(0, 1);
        return layer2.predict(bit);
    }
    const int32_t d = kernels_.weighted_sum(inputs_.data(), weights_of(0), input_count_);
    outputs_[0] = logistic(d >> 8);
    return outputs_[0];
}

}  // namespace zarvo
