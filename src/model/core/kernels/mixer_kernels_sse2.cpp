// SSE2 mixer kernels, eight 16-bit lanes per register; built with -msse2 and part of every x86-64
// processor. The loops are those of mixer_kernels_impl.h on the 128-bit policy: four accumulators
// for the dot product and two-register steps in the training loop keep the multiply units busy,
// and the lengths are whole registers, so no loop has a short last group.
#include "model/core/kernels/mixer_kernels_impl.h"

#ifdef ZARVO_X86_KERNELS

namespace zarvo::kernels {
namespace {

using Sse2 = MixerKernels<Lanes128>;

}  // namespace

int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n) { return Sse2::weighted_sum(x, w, n); }

void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err) { Sse2::adjust_weights(x, w, n, err); }

void weighted_sums_sse2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
    Sse2::weighted_sums(x, w, sets, n, sums);
}

void adjust_weight_sets_sse2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
    Sse2::adjust_weight_sets(x, w, sets, n, errs);
}

int32_t train_then_sum8_sse2(int16_t* x, int16_t* w, int err, const int16_t* next) {
    return Sse2::train_then_sum8(x, w, err, next);
}

int32_t predict_two_layers_sse2(const MixerPrediction& m) { return Sse2::predict_two_layers(m); }

}  // namespace zarvo::kernels

#endif
