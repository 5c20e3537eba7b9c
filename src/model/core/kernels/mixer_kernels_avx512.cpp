// AVX-512 mixer kernels (F and BW), thirty-two 16-bit lanes per register; built with -mavx512f
// -mavx512bw and reached only through the dispatch once cpu_features() reports both with the
// operating system saving the ZMM and mask registers. The loops are those of
// mixer_kernels_impl.h on the policy below. Lengths are multiples of eight, so a loop may end
// with a step masked to the 8, 16 or 24 lanes that remain. F and BW only: VNNI's fused
// multiply-add-accumulate would shift the total instead of each pair. This file must stay free
// of inline library code.
#include "model/core/kernels/mixer_kernels_impl.h"

#ifdef ZARVO_X86_KERNELS

#include "model/core/kernels/avx512_intrinsics.h"

namespace zarvo::kernels {
namespace {

struct Lanes512 {
    using Vec = __m512i;
    static constexpr int lanes = 32;
    static constexpr int sum_unroll = 2;
    static constexpr int adjust_unroll = 1;
    static constexpr int fused_unroll = 1;

    static Vec zero() { return _mm512_setzero_si512(); }
    static Vec load(const int16_t* p) { return _mm512_loadu_si512(p); }
    static void store(int16_t* p, Vec v) { _mm512_storeu_si512(p, v); }
    static Vec broadcast(int v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }
    static Vec add32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
    static Vec shifted_pairs(Vec x, Vec w) { return _mm512_srai_epi32(_mm512_madd_epi16(x, w), kPairShift); }
    static Vec doubled(Vec x) { return _mm512_adds_epi16(x, x); }
    static Vec adjusted(Vec w, Vec x2, Vec e, Vec one) {
        return _mm512_adds_epi16(w, _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(x2, e), one), 1));
    }

    // The first `left` lanes (fewer than 32). Masked-off lanes load as 0 and are never stored.
    static __mmask32 first_lanes(int left) { return static_cast<__mmask32>((uint64_t{1} << left) - 1); }
    static Vec load_first(const int16_t* p, __mmask32 m) { return _mm512_maskz_loadu_epi16(m, p); }

    static int32_t finish_sum(Vec acc, const int16_t* x, const int16_t* w, int left) {
        if (left > 0) {
            const __mmask32 m = first_lanes(left);
            acc = add32(acc, shifted_pairs(load_first(x, m), load_first(w, m)));
        }
        return _mm512_reduce_add_epi32(acc);
    }
    static void adjust_tail(const int16_t* x, int16_t* w, Vec e, Vec one, int left) {
        const __mmask32 m = first_lanes(left);
        const Vec x2 = doubled(load_first(x, m));
        _mm512_mask_storeu_epi16(w, m, adjusted(load_first(w, m), x2, e, one));
    }
    template <int Sets>
    static void finish_sums(Vec* acc, const int16_t* x, const int16_t* const* set, int i, int left, int32_t* sums) {
        if (left > 0) {
            const __mmask32 m = first_lanes(left);
            const Vec xv = load_first(x + i, m);
            for (int k = 0; k < Sets; ++k) acc[k] = add32(acc[k], shifted_pairs(xv, load_first(set[k] + i, m)));
        }
        for (int k = 0; k < Sets; ++k) sums[k] = _mm512_reduce_add_epi32(acc[k]);
    }
};

using Avx512 = MixerKernels<Lanes512>;

}  // namespace

int32_t weighted_sum_avx512(const int16_t* x, const int16_t* w, int n) { return Avx512::weighted_sum(x, w, n); }

void adjust_weights_avx512(const int16_t* x, int16_t* w, int n, int err) { Avx512::adjust_weights(x, w, n, err); }

void weighted_sums_avx512(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
    Avx512::weighted_sums(x, w, sets, n, sums);
}

void adjust_weight_sets_avx512(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
    Avx512::adjust_weight_sets(x, w, sets, n, errs);
}

int32_t predict_two_layers_avx512(const MixerPrediction& m) { return Avx512::predict_two_layers(m); }

}  // namespace zarvo::kernels

#endif
