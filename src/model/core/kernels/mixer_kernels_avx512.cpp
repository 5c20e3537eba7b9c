// AVX-512 mixer kernels (F and BW), thirty-two 16-bit lanes per register; built with -mavx512f
// -mavx512bw and reached only through the dispatch once cpu_features() reports both with the
// operating system saving the ZMM and mask registers. Lengths are multiples of eight, so the last
// step of each loop is masked to the lanes that remain: a weight set is never read or written past
// its end, where the next set's weights begin. The dot product is vpmaddwd, a shift of each pair
// by 8 and a 32-bit add, never a fused multiply-add-accumulate, which would shift the total
// instead of each pair. This file must stay free of inline library code.
#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include "model/core/kernels/avx512_intrinsics.h"

namespace zarvo::kernels {
namespace {

constexpr int kLanes = 32;
constexpr int kPairShift = 8;

// The lanes of the step at i that lie within `length`: all 32, or the 8, 16 or 24 left over.
__mmask32 lanes_left(int i, int length) {
    const int left = length - i;
    return left >= kLanes ? ~__mmask32{0} : static_cast<__mmask32>((uint64_t{1} << left) - 1);
}

__m512i load(const int16_t* p, __mmask32 m) { return _mm512_maskz_loadu_epi16(m, p); }

__m512i shifted_pairs(__m512i x, __m512i w) { return _mm512_srai_epi32(_mm512_madd_epi16(x, w), kPairShift); }

// Masked-off lanes keep their weight: their inputs load as 0 and the store skips them.
void adjust_lanes(const int16_t* x, int16_t* w, __m512i e, __m512i one, __mmask32 m) {
    const __m512i xv = load(x, m);
    const __m512i high = _mm512_mulhi_epi16(_mm512_adds_epi16(xv, xv), e);
    const __m512i step = _mm512_srai_epi16(_mm512_add_epi16(high, one), 1);
    _mm512_mask_storeu_epi16(w, m, _mm512_adds_epi16(load(w, m), step));
}

}  // namespace

int32_t weighted_sum_avx512(const int16_t* x, const int16_t* w, int n) {
    const int length = padded_length(n);
    __m512i acc0 = _mm512_setzero_si512(), acc1 = acc0;
    int i = 0;
    for (; i + 2 * kLanes <= length; i += 2 * kLanes) {
        acc0 = _mm512_add_epi32(acc0, shifted_pairs(load(x + i, ~__mmask32{0}), load(w + i, ~__mmask32{0})));
        acc1 = _mm512_add_epi32(
            acc1, shifted_pairs(load(x + i + kLanes, ~__mmask32{0}), load(w + i + kLanes, ~__mmask32{0})));
    }
    for (; i < length; i += kLanes) {
        const __mmask32 m = lanes_left(i, length);
        acc0 = _mm512_add_epi32(acc0, shifted_pairs(load(x + i, m), load(w + i, m)));
    }
    return _mm512_reduce_add_epi32(_mm512_add_epi32(acc0, acc1));
}

void adjust_weights_avx512(const int16_t* x, int16_t* w, int n, int err) {
    const int length = padded_length(n);
    const __m512i e = _mm512_set1_epi16(static_cast<int16_t>(err));
    const __m512i one = _mm512_set1_epi16(1);
    for (int i = 0; i < length; i += kLanes) adjust_lanes(x + i, w + i, e, one, lanes_left(i, length));
}

namespace {

// One pass over the inputs for `Sets` weight sets: each input vector is loaded once.
template <int Sets>
void weighted_sums_fused(const int16_t* x, int16_t* const* w, int length, int32_t* sums) {
    __m512i acc[Sets];
    for (int k = 0; k < Sets; ++k) acc[k] = _mm512_setzero_si512();
    for (int i = 0; i < length; i += kLanes) {
        const __mmask32 m = lanes_left(i, length);
        const __m512i xv = load(x + i, m);
        for (int k = 0; k < Sets; ++k) acc[k] = _mm512_add_epi32(acc[k], shifted_pairs(xv, load(w[k] + i, m)));
    }
    for (int k = 0; k < Sets; ++k) sums[k] = _mm512_reduce_add_epi32(acc[k]);
}

// The doubled inputs are formed once for all sets; each lane's sets are trained in set order, so
// a set named twice is trained twice as by the single-set kernel.
template <int Sets>
void adjust_sets_fused(const int16_t* x, int16_t* const* w, int length, const int* errs) {
    // The set pointers are copied, so that the compiler need not reload them after every store.
    int16_t* set[Sets];
    __m512i e[Sets];
    for (int k = 0; k < Sets; ++k) {
        set[k] = w[k];
        e[k] = _mm512_set1_epi16(static_cast<int16_t>(errs[k]));
    }
    const __m512i one = _mm512_set1_epi16(1);
    for (int i = 0; i < length; i += kLanes) {
        const __mmask32 m = lanes_left(i, length);
        const __m512i xv = load(x + i, m);
        const __m512i doubled = _mm512_adds_epi16(xv, xv);
        for (int k = 0; k < Sets; ++k) {
            const __m512i step = _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(doubled, e[k]), one), 1);
            _mm512_mask_storeu_epi16(set[k] + i, m, _mm512_adds_epi16(load(set[k] + i, m), step));
        }
    }
}

}  // namespace

void weighted_sums_avx512(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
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

void adjust_weight_sets_avx512(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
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

}  // namespace zarvo::kernels

#endif
