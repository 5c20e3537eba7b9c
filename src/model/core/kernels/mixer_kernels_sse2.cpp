// SSE2 mixer kernels, eight 16-bit lanes per register; built with -msse2 and part of every x86-64
// processor. pmaddwd forms exactly the wrapping pair sums of the reference, so the per-pair shift
// follows it directly. Four independent accumulators (and two-register steps in the training
// loop) keep the multiply units busy instead of waiting on one dependency chain.
#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include <emmintrin.h>

namespace zarvo::kernels {
namespace {

constexpr int kLanes = 8;
constexpr int kPairShift = 8;

__m128i load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i shifted_pairs(const int16_t* x, const int16_t* w) {
    return _mm_srai_epi32(_mm_madd_epi16(load(x), load(w)), kPairShift);
}

int32_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

void adjust_lanes(const int16_t* x, int16_t* w, __m128i e, __m128i one) {
    const __m128i xv = load(x);
    const __m128i high = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), e);
    const __m128i step = _mm_srai_epi16(_mm_add_epi16(high, one), 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_adds_epi16(load(w), step));
}

}  // namespace

int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n) {
    const int length = padded_length(n);
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    int i = 0;
    for (; i + 4 * kLanes <= length; i += 4 * kLanes) {
        acc0 = _mm_add_epi32(acc0, shifted_pairs(x + i, w + i));
        acc1 = _mm_add_epi32(acc1, shifted_pairs(x + i + kLanes, w + i + kLanes));
        acc2 = _mm_add_epi32(acc2, shifted_pairs(x + i + 2 * kLanes, w + i + 2 * kLanes));
        acc3 = _mm_add_epi32(acc3, shifted_pairs(x + i + 3 * kLanes, w + i + 3 * kLanes));
    }
    for (; i < length; i += kLanes) acc0 = _mm_add_epi32(acc0, shifted_pairs(x + i, w + i));
    return horizontal_sum(_mm_add_epi32(_mm_add_epi32(acc0, acc1), _mm_add_epi32(acc2, acc3)));
}

void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err) {
    const int length = padded_length(n);
    const __m128i e = _mm_set1_epi16(static_cast<int16_t>(err));
    const __m128i one = _mm_set1_epi16(1);
    int i = 0;
    for (; i + 2 * kLanes <= length; i += 2 * kLanes) {
        adjust_lanes(x + i, w + i, e, one);
        adjust_lanes(x + i + kLanes, w + i + kLanes, e, one);
    }
    if (i < length) adjust_lanes(x + i, w + i, e, one);
}

namespace {

// One pass over the inputs for `Sets` weight sets: each input vector is loaded once.
template <int Sets>
void weighted_sums_fused(const int16_t* x, int16_t* const* w, int length, int32_t* sums) {
    __m128i acc[Sets];
    for (int k = 0; k < Sets; ++k) acc[k] = _mm_setzero_si128();
    for (int i = 0; i < length; i += kLanes) {
        const __m128i xv = load(x + i);
        for (int k = 0; k < Sets; ++k) {
            acc[k] = _mm_add_epi32(acc[k], _mm_srai_epi32(_mm_madd_epi16(xv, load(w[k] + i)), kPairShift));
        }
    }
    for (int k = 0; k < Sets; ++k) sums[k] = horizontal_sum(acc[k]);
}

// The doubled inputs are formed once for all sets; each lane's sets are trained in set order, so
// a set named twice is trained twice as by the single-set kernel.
template <int Sets>
void adjust_sets_fused(const int16_t* x, int16_t* const* w, int length, const int* errs) {
    // The set pointers are copied, so that the compiler need not reload them after every store.
    int16_t* set[Sets];
    __m128i e[Sets];
    for (int k = 0; k < Sets; ++k) {
        set[k] = w[k];
        e[k] = _mm_set1_epi16(static_cast<int16_t>(errs[k]));
    }
    const __m128i one = _mm_set1_epi16(1);
    for (int i = 0; i < length; i += kLanes) {
        const __m128i xv = load(x + i);
        const __m128i doubled = _mm_adds_epi16(xv, xv);
        for (int k = 0; k < Sets; ++k) {
            const __m128i step = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(doubled, e[k]), one), 1);
            __m128i* wv = reinterpret_cast<__m128i*>(set[k] + i);
            _mm_store_si128(wv, _mm_adds_epi16(_mm_load_si128(wv), step));
        }
    }
}

}  // namespace

void weighted_sums_sse2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
    const int length = padded_length(n);
    for (; sets >= kFusedSets; sets -= kFusedSets, w += kFusedSets, sums += kFusedSets) {
        weighted_sums_fused<kFusedSets>(x, w, length, sums);
    }
    switch (sets) {
        case 3: weighted_sums_fused<3>(x, w, length, sums); break;
        case 2: weighted_sums_fused<2>(x, w, length, sums); break;
        case 1: weighted_sums_fused<1>(x, w, length, sums); break;
        default: break;
    }
}

void adjust_weight_sets_sse2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
    const int length = padded_length(n);
    for (; sets >= kFusedSets; sets -= kFusedSets, w += kFusedSets, errs += kFusedSets) {
        adjust_sets_fused<kFusedSets>(x, w, length, errs);
    }
    switch (sets) {
        case 3: adjust_sets_fused<3>(x, w, length, errs); break;
        case 2: adjust_sets_fused<2>(x, w, length, errs); break;
        case 1: adjust_sets_fused<1>(x, w, length, errs); break;
        default: break;
    }
}

int32_t train_then_sum8_sse2(int16_t* x, int16_t* w, int err, const int16_t* next) {
    adjust_lanes(x, w, _mm_set1_epi16(static_cast<int16_t>(err)), _mm_set1_epi16(1));
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    _mm_store_si128(reinterpret_cast<__m128i*>(x), xv);
    return horizontal_sum(_mm_srai_epi32(_mm_madd_epi16(xv, load(w)), kPairShift));
}

}  // namespace zarvo::kernels

#endif
