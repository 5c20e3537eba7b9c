// Chooses the mixer kernels for this processor. Built for the baseline instruction set, so that
// nothing beyond it runs before cpu_features() has been asked; the choice is made once and is a
// constant of the process from then on.
#include "model/core/mixer_kernels.h"

#include "model/core/cpu_features.h"
#include "model/core/mixer_kernels_impl.h"

namespace zarvo {
namespace {

// clang-format off
constexpr MixerKernels kScalar{kernels::weighted_sum_scalar, kernels::adjust_weights_scalar,
                               kernels::weighted_sums_scalar, kernels::adjust_weight_sets_scalar,
                               kernels::context_inputs_scalar, "scalar"};
#ifdef ZARVO_X86_KERNELS
constexpr MixerKernels kSse2{kernels::weighted_sum_sse2, kernels::adjust_weights_sse2, kernels::weighted_sums_sse2,
                             kernels::adjust_weight_sets_sse2,
                             // SSE2 has no gather, which is what the context arithmetic needs.
                             kernels::context_inputs_scalar, "sse2"};
constexpr MixerKernels kAvx2{kernels::weighted_sum_avx2, kernels::adjust_weights_avx2, kernels::weighted_sums_avx2,
                             kernels::adjust_weight_sets_avx2, kernels::context_inputs_avx2, "avx2"};
#endif
// clang-format on

const MixerKernels& choose_best() {
    if (const MixerKernels* avx2 = avx2_mixer_kernels()) return *avx2;
    if (const MixerKernels* sse2 = sse2_mixer_kernels()) return *sse2;
    return kScalar;
}

}  // namespace

const MixerKernels& scalar_mixer_kernels() { return kScalar; }

const MixerKernels* sse2_mixer_kernels() {
#ifdef ZARVO_X86_KERNELS
    if (cpu_features().sse2) return &kSse2;
#endif
    return nullptr;
}

const MixerKernels* avx2_mixer_kernels() {
#ifdef ZARVO_X86_KERNELS
    if (cpu_features().avx2) return &kAvx2;
#endif
    return nullptr;
}

const MixerKernels& best_mixer_kernels() {
    static const MixerKernels& best = choose_best();
    return best;
}

}  // namespace zarvo
