// Chooses the kernel set for this processor. Built for the baseline instruction set, so that
// nothing beyond it runs before cpu_features() has been asked; the choice is made once and is a
// constant of the process from then on.
#include "model/core/kernel_set.h"

#include "model/core/kernels/cpu_features.h"
#include "model/core/kernels/kernel_functions.h"

namespace zarvo {
namespace {

// clang-format off
constexpr KernelSet kScalar{kernels::weighted_sum_scalar, kernels::adjust_weights_scalar,
                               kernels::weighted_sums_scalar, kernels::adjust_weight_sets_scalar,
                               kernels::train_then_sum8_scalar, kernels::predict_two_layers_scalar,
                               kernels::context_inputs_scalar, kernels::context_step_scalar,
                               kernels::read_runs_scalar, "scalar"};
#ifdef ZARVO_X86_KERNELS
constexpr KernelSet kSse2{kernels::weighted_sum_sse2, kernels::adjust_weights_sse2, kernels::weighted_sums_sse2,
                             kernels::adjust_weight_sets_sse2, kernels::train_then_sum8_sse2,
                             kernels::predict_two_layers_sse2,
                             // SSE2 has no gather, which is what the context arithmetic needs.
                             kernels::context_inputs_scalar, kernels::context_step_scalar, kernels::read_runs_scalar,
                             "sse2"};
constexpr KernelSet kAvx2{kernels::weighted_sum_avx2, kernels::adjust_weights_avx2, kernels::weighted_sums_avx2,
                             kernels::adjust_weight_sets_avx2, kernels::train_then_sum8_avx2,
                             kernels::predict_two_layers_avx2,
                             kernels::context_inputs_avx2, kernels::context_step_avx2,
                             kernels::read_runs_avx2, "avx2"};
constexpr KernelSet kAvx512{kernels::weighted_sum_avx512, kernels::adjust_weights_avx512,
                            kernels::weighted_sums_avx512, kernels::adjust_weight_sets_avx512,
                            // Eight lanes fit one 128-bit register.
                            kernels::train_then_sum8_avx2, kernels::predict_two_layers_avx512,
                            kernels::context_inputs_avx512, kernels::context_step_avx512,
                            // Eight lanes are enough for a few loads per context.
                            kernels::read_runs_avx2, "avx512"};
#endif
// clang-format on

// AVX-512 is not among them: on the one processor with it that it was measured on (an AMD EPYC)
// whole runs took as long as with AVX2 on some data and up to 29% longer on other, although its
// mixer kernels alone are faster. It stays for ZARVO_KERNELS=avx512 and is tested like the rest.
const KernelSet& choose_best() {
    if (const KernelSet* avx2 = avx2_kernel_set()) return *avx2;
    if (const KernelSet* sse2 = sse2_kernel_set()) return *sse2;
    return kScalar;
}

}  // namespace

const KernelSet& scalar_kernel_set() { return kScalar; }

const KernelSet* sse2_kernel_set() {
#ifdef ZARVO_X86_KERNELS
    if (cpu_features().sse2) return &kSse2;
#endif
    return nullptr;
}

const KernelSet* avx2_kernel_set() {
#ifdef ZARVO_X86_KERNELS
    if (cpu_features().avx2) return &kAvx2;
#endif
    return nullptr;
}

const KernelSet* avx512_kernel_set() {
#ifdef ZARVO_X86_KERNELS
    if (cpu_features().avx512) return &kAvx512;
#endif
    return nullptr;
}

const KernelSet& best_kernel_set() {
    static const KernelSet& best = choose_best();
    return best;
}

}  // namespace zarvo
