// AVX2 mixer kernels, sixteen 16-bit lanes per register; built with -mavx2 and reached only
// through the dispatch once cpu_features() reports AVX2 with OS-saved YMM state. The loops are
// those of mixer_kernels_impl.h on the policy below. Lengths are only multiples of eight, so a
// loop may end with one 128-bit step, and the arrays are only 16-byte aligned, so the 256-bit
// accesses are unaligned ones. This file must stay free of inline library code: a copy compiled
// here with AVX2 could be the one the linker keeps for everyone.
#include "model/core/kernels/mixer_kernels_impl.h"

#ifdef ZARVO_X86_KERNELS

#include <immintrin.h>

namespace zarvo::kernels {
namespace {

struct Lanes256 {
    using Vec = __m256i;
    static constexpr int lanes = 16;
    static constexpr int sum_unroll = 4;
    static constexpr int adjust_unroll = 2;
    static constexpr int fused_unroll = 2;

    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int16_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vec broadcast(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
    static Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec shifted_pairs(Vec x, Vec w) { return _mm256_srai_epi32(_mm256_madd_epi16(x, w), kPairShift); }
    static Vec doubled(Vec x) { return _mm256_adds_epi16(x, x); }
    static Vec adjusted(Vec w, Vec x2, Vec e, Vec one) {
        return _mm256_adds_epi16(w, _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(x2, e), one), 1));
    }
    static __m128i low(Vec v) { return _mm256_castsi256_si128(v); }
    static __m128i halves(Vec v) { return _mm_add_epi32(low(v), _mm256_extracti128_si256(v, 1)); }

    // The last group of eight lanes in the low half of a register.
    static int32_t finish_sum(Vec acc, const int16_t* x, const int16_t* w, int left) {
        __m128i sum = halves(acc);
        if (left > 0) sum = Lanes128::add32(sum, Lanes128::shifted_pairs(Lanes128::load(x), Lanes128::load(w)));
        return Lanes128::total(sum);
    }
    static void adjust_tail(const int16_t* x, int16_t* w, Vec e, Vec one, int) {
        Lanes128::adjust_group(x, w, low(e), low(one));
    }
    // Four sets' sums are reduced together: sums[k] of acc[k], plus the pair sums of the `left`
    // lanes from i on (none or one group of eight).
    template <int Sets>
    static void finish_sums(Vec* acc, const int16_t* x, const int16_t* const* set, int i, int left, int32_t* sums) {
        Vec a[kFusedSets];
        for (int k = 0; k < kFusedSets; ++k) a[k] = k < Sets ? acc[k] : zero();
        __m128i total = halves(_mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3])));
        if (left > 0) {
            const __m128i xv = Lanes128::load(x + i);
            __m128i tail[kFusedSets];
            for (int k = 0; k < kFusedSets; ++k) tail[k] = Lanes128::zero();
            for (int k = 0; k < Sets; ++k) tail[k] = Lanes128::shifted_pairs(xv, Lanes128::load(set[k] + i));
            total = Lanes128::add32(total,
                                    _mm_hadd_epi32(_mm_hadd_epi32(tail[0], tail[1]), _mm_hadd_epi32(tail[2], tail[3])));
        }
        alignas(16) int32_t all[kFusedSets];
        _mm_store_si128(reinterpret_cast<__m128i*>(all), total);
        for (int k = 0; k < Sets; ++k) sums[k] = all[k];
    }
};

using Avx2 = MixerKernels<Lanes256>;

}  // namespace

int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n) { return Avx2::weighted_sum(x, w, n); }

void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err) { Avx2::adjust_weights(x, w, n, err); }

void weighted_sums_avx2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
    Avx2::weighted_sums(x, w, sets, n, sums);
}

void adjust_weight_sets_avx2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
    Avx2::adjust_weight_sets(x, w, sets, n, errs);
}

// Eight lanes: the 128-bit body, in VEX encoding.
int32_t train_then_sum8_avx2(int16_t* x, int16_t* w, int err, const int16_t* next) {
    return Avx2::train_then_sum8(x, w, err, next);
}

int32_t predict_two_layers_avx2(const MixerPrediction& m) { return Avx2::predict_two_layers(m); }

}  // namespace zarvo::kernels

#endif
