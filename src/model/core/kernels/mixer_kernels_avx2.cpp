// AVX2 mixer kernels, sixteen 16-bit lanes per register; built with -mavx2 and reached only
// through the dispatch once cpu_features() reports AVX2 with OS-saved YMM state. Lengths are only
// multiples of eight, so each loop ends with one 128-bit step, and the arrays are only 16-byte
// aligned, so the 256-bit accesses are unaligned ones. This file must stay free of inline
// library code: a copy compiled here with AVX2 could be the one the linker keeps for everyone.
#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include <immintrin.h>

namespace zarvo::kernels {
namespace {

constexpr int kLanes = 16;
constexpr int kPairShift = 8;

__m256i load256(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
__m128i load128(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

__m256i shifted_pairs(const int16_t* x, const int16_t* w) {
    return _mm256_srai_epi32(_mm256_madd_epi16(load256(x), load256(w)), kPairShift);
}

int32_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

void adjust_lanes(const int16_t* x, int16_t* w, __m256i e, __m256i one) {
    const __m256i xv = load256(x);
    const __m256i high = _mm256_mulhi_epi16(_mm256_adds_epi16(xv, xv), e);
    const __m256i step = _mm256_srai_epi16(_mm256_add_epi16(high, one), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), _mm256_adds_epi16(load256(w), step));
}

void adjust_half(const int16_t* x, int16_t* w, __m128i e, __m128i one) {
    const __m128i xv = load128(x);
    const __m128i high = _mm_mulhi_epi16(_mm_adds_epi16(xv, xv), e);
    const __m128i step = _mm_srai_epi16(_mm_add_epi16(high, one), 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_adds_epi16(load128(w), step));
}

}  // namespace

int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n) {
    const int length = padded_length(n);
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    int i = 0;
    for (; i + 4 * kLanes <= length; i += 4 * kLanes) {
        acc0 = _mm256_add_epi32(acc0, shifted_pairs(x + i, w + i));
        acc1 = _mm256_add_epi32(acc1, shifted_pairs(x + i + kLanes, w + i + kLanes));
        acc2 = _mm256_add_epi32(acc2, shifted_pairs(x + i + 2 * kLanes, w + i + 2 * kLanes));
        acc3 = _mm256_add_epi32(acc3, shifted_pairs(x + i + 3 * kLanes, w + i + 3 * kLanes));
    }
    for (; i + kLanes <= length; i += kLanes) {
        acc0 = _mm256_add_epi32(acc0, shifted_pairs(x + i, w + i));
    }
    const __m256i acc = _mm256_add_epi32(_mm256_add_epi32(acc0, acc1), _mm256_add_epi32(acc2, acc3));
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (i < length) {
        const __m128i pairs = _mm_madd_epi16(load128(x + i), load128(w + i));
        sum = _mm_add_epi32(sum, _mm_srai_epi32(pairs, kPairShift));
    }
    return horizontal_sum(sum);
}

void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err) {
    const int length = padded_length(n);
    const int16_t e16 = static_cast<int16_t>(err);
    const __m256i e = _mm256_set1_epi16(e16);
    const __m256i one = _mm256_set1_epi16(1);
    int i = 0;
    for (; i + 2 * kLanes <= length; i += 2 * kLanes) {
        adjust_lanes(x + i, w + i, e, one);
        adjust_lanes(x + i + kLanes, w + i + kLanes, e, one);
    }
    if (i + kLanes <= length) {
        adjust_lanes(x + i, w + i, e, one);
        i += kLanes;
    }
    if (i < length) adjust_half(x + i, w + i, _mm256_castsi256_si128(e), _mm256_castsi256_si128(one));
}

namespace {

// Four sets' sums, each a vector of partial sums, reduced together: sums[k] of acc[k].
__m128i horizontal_sums(__m256i a0, __m256i a1, __m256i a2, __m256i a3) {
    const __m256i quads = _mm256_hadd_epi32(_mm256_hadd_epi32(a0, a1), _mm256_hadd_epi32(a2, a3));
    return _mm_add_epi32(_mm256_castsi256_si128(quads), _mm256_extracti128_si256(quads, 1));
}

// One pass over the inputs for `Sets` weight sets: each input vector is loaded once. The set
// pointers are copied first, so that the compiler need not reload them after every store.
template <int Sets>
void weighted_sums_fused(const int16_t* x, int16_t* const* w, int length, int32_t* sums) {
    const int16_t* set[Sets];
    __m256i acc[4];
    for (int k = 0; k < Sets; ++k) set[k] = w[k];
    for (int k = 0; k < 4; ++k) acc[k] = _mm256_setzero_si256();
    const int whole = length & ~(2 * kLanes - 1);
    int i = 0;
    for (; i < whole; i += 2 * kLanes) {
        const __m256i x0 = load256(x + i);
        const __m256i x1 = load256(x + i + kLanes);
        for (int k = 0; k < Sets; ++k) {
            acc[k] =
                _mm256_add_epi32(acc[k], _mm256_srai_epi32(_mm256_madd_epi16(x0, load256(set[k] + i)), kPairShift));
            acc[k] = _mm256_add_epi32(
                acc[k], _mm256_srai_epi32(_mm256_madd_epi16(x1, load256(set[k] + i + kLanes)), kPairShift));
        }
    }
    if (i + kLanes <= length) {
        const __m256i x0 = load256(x + i);
        for (int k = 0; k < Sets; ++k) {
            acc[k] =
                _mm256_add_epi32(acc[k], _mm256_srai_epi32(_mm256_madd_epi16(x0, load256(set[k] + i)), kPairShift));
        }
        i += kLanes;
    }
    __m128i total = horizontal_sums(acc[0], acc[1], acc[2], acc[3]);
    if (i < length) {
        const __m128i xv = load128(x + i);
        __m128i tail[4];
        for (int k = 0; k < 4; ++k) tail[k] = _mm_setzero_si128();
        for (int k = 0; k < Sets; ++k) tail[k] = _mm_srai_epi32(_mm_madd_epi16(xv, load128(set[k] + i)), kPairShift);
        const __m128i pairs = _mm_hadd_epi32(_mm_hadd_epi32(tail[0], tail[1]), _mm_hadd_epi32(tail[2], tail[3]));
        total = _mm_add_epi32(total, pairs);
    }
    alignas(16) int32_t all[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(all), total);
    for (int k = 0; k < Sets; ++k) sums[k] = all[k];
}

template <int Sets>
void adjust_sets_step(__m256i doubled, int16_t* const* set, int i, const __m256i* e, __m256i one) {
    for (int k = 0; k < Sets; ++k) {
        const __m256i step = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(doubled, e[k]), one), 1);
        __m256i* wv = reinterpret_cast<__m256i*>(set[k] + i);
        _mm256_storeu_si256(wv, _mm256_adds_epi16(_mm256_loadu_si256(wv), step));
    }
}

// The doubled inputs are formed once for all sets; each lane's sets are trained in set order, so
// a set named twice is trained twice as by the single-set kernel.
template <int Sets>
void adjust_sets_fused(const int16_t* x, int16_t* const* w, int length, const int* errs) {
    int16_t* set[Sets];
    __m256i e[Sets];
    for (int k = 0; k < Sets; ++k) {
        set[k] = w[k];
        e[k] = _mm256_set1_epi16(static_cast<int16_t>(errs[k]));
    }
    const __m256i one = _mm256_set1_epi16(1);
    const int whole = length & ~(2 * kLanes - 1);
    int i = 0;
    for (; i < whole; i += 2 * kLanes) {
        const __m256i x0 = load256(x + i);
        const __m256i x1 = load256(x + i + kLanes);
        adjust_sets_step<Sets>(_mm256_adds_epi16(x0, x0), set, i, e, one);
        adjust_sets_step<Sets>(_mm256_adds_epi16(x1, x1), set, i + kLanes, e, one);
    }
    if (i + kLanes <= length) {
        const __m256i x0 = load256(x + i);
        adjust_sets_step<Sets>(_mm256_adds_epi16(x0, x0), set, i, e, one);
        i += kLanes;
    }
    if (i < length) {
        for (int k = 0; k < Sets; ++k) {
            adjust_half(x + i, set[k] + i, _mm256_castsi256_si128(e[k]), _mm256_castsi256_si128(one));
        }
    }
}

}  // namespace

int32_t train_then_sum8_avx2(int16_t* x, int16_t* w, int err, const int16_t* next) {
    adjust_half(x, w, _mm_set1_epi16(static_cast<int16_t>(err)), _mm_set1_epi16(1));
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    _mm_store_si128(reinterpret_cast<__m128i*>(x), xv);
    return horizontal_sum(_mm_srai_epi32(_mm_madd_epi16(xv, load128(w)), kPairShift));
}

void weighted_sums_avx2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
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

void adjust_weight_sets_avx2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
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
