// The neural mixer's two hot loops over 16-bit lanes: a dot product with a per-pair shift and a
// saturating weight update. A plain scalar reference plus SSE2 and AVX2 versions, bit-exact with
// it, one of which is chosen once at start-up from what the processor offers.
#pragma once

#include <cstdint>

namespace zarvo {

struct MixerKernels {
    // x and w are 16-byte aligned and hold n rounded up to a multiple of 8 elements (n >= 1).
    int32_t (*weighted_sum)(const int16_t* x, const int16_t* w, int n);
    void (*adjust_weights)(const int16_t* x, int16_t* w, int n, int err);
    // The same for several weight sets that share the inputs, in one pass over them: sums[k] is
    // weighted_sum(x, w[k], n), and set k is adjusted with errs[k], in the order of k (a set named
    // twice is trained twice).
    void (*weighted_sums)(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
    void (*adjust_weight_sets)(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
    const char* name;
};

const MixerKernels& scalar_mixer_kernels();
// Null where the processor (or the build) lacks the instruction set.
const MixerKernels* sse2_mixer_kernels();
const MixerKernels* avx2_mixer_kernels();
// The best kernels for this processor, detected once.
const MixerKernels& best_mixer_kernels();

}  // namespace zarvo
