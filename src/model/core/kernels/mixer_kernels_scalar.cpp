// The scalar reference for the mixer kernels: one lane at a time, written for clarity rather than
// speed. Every vector version is tested against it, and it runs wherever no vector unit is
// available. Wrap-around happens on uint32_t so that no signed overflow is ever undefined.
#include <cstdint>

#include "model/core/kernels/kernel_functions.h"

namespace zarvo::kernels {
namespace {

int16_t saturate16(int32_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

// Two products of 16-bit values each fit in 32 bits; only their sum can wrap (both -32768²).
int32_t pair_product(int16_t x0, int16_t w0, int16_t x1, int16_t w1) {
    const uint32_t p0 = static_cast<uint32_t>(int32_t{x0} * int32_t{w0});
    const uint32_t p1 = static_cast<uint32_t>(int32_t{x1} * int32_t{w1});
    return static_cast<int32_t>(p0 + p1);
}

}  // namespace

// Each pair is shifted before it is added, so the low bits of every pair are dropped: this is what
// the 16-bit multiply-add vector instructions compute, and the model depends on it exactly.
int32_t weighted_sum_scalar(const int16_t* x, const int16_t* w, int n) {
    const int length = padded_length(n);
    uint32_t sum = 0;
    for (int i = 0; i < length; i += 2) {
        const int32_t pair = pair_product(x[i], w[i], x[i + 1], w[i + 1]);
        sum += static_cast<uint32_t>(pair >> 8);
    }
    return static_cast<int32_t>(sum);
}

// w += x * err / 65536, rounded to nearest, with the 16-bit saturations of the vector version:
// the doubling of x saturates first, then the updated weight.
void adjust_weights_scalar(const int16_t* x, int16_t* w, int n, int err) {
    const int length = padded_length(n);
    const int32_t e = static_cast<int16_t>(err);
    for (int i = 0; i < length; ++i) {
        const int32_t doubled = saturate16(int32_t{x[i]} * 2);
        const int32_t high = (doubled * e) >> 16;
        const int32_t step = (high + 1) >> 1;
        w[i] = saturate16(w[i] + step);
    }
}

// Several sets are simply the single-set reference, set after set.
void weighted_sums_scalar(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
    for (int k = 0; k < sets; ++k) sums[k] = weighted_sum_scalar(x, w[k], n);
}

void adjust_weight_sets_scalar(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
    for (int k = 0; k < sets; ++k) adjust_weights_scalar(x, w[k], n, errs[k]);
}

int32_t train_then_sum8_scalar(int16_t* x, int16_t* w, int err, const int16_t* next) {
    adjust_weights_scalar(x, w, kLaneGroup, err);
    for (int i = 0; i < kLaneGroup; ++i) x[i] = next[i];
    return weighted_sum_scalar(x, w, kLaneGroup);
}

// The first layer set by set, then the second layer's bit.
int32_t predict_two_layers_scalar(const MixerPrediction& m) {
    int16_t next[kLaneGroup] = {};
    for (int k = 0; k < m.set_count; ++k) {
        int32_t d = weighted_sum_scalar(m.inputs, m.sets[k], m.input_count) >> 5;
        if (d < -2048) d = -2048;
        if (d > 2048) d = 2048;
        const int out = m.logistic_table[d + 2048];
        m.outputs[k] = out;
        next[k] = m.logit_table[out];
    }
    return train_then_sum8_scalar(m.layer2_inputs, m.layer2_weights, m.layer2_err, next);
}

}  // namespace zarvo::kernels
