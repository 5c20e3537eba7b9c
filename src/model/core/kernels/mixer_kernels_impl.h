// The mixer's vector kernels, written once over a lane policy: the SSE2 (8 lanes), AVX2 (16) and
// AVX-512 (32) files each include this, define their policy and instantiate the kernels with it,
// so each set is compiled with its own -m flags from the same loops. A policy names its register
// type, its lane count, how far each loop is unrolled, the few instructions the loops are made of,
// and how a loop ends: with the lanes summed and any short last group (fewer than `lanes`, a
// multiple of 8) handled its own way, in half a register (AVX2) or under a mask (AVX-512), so that
// a weight set is never read or written past its end, where the next set's weights begin.
//
// pmaddwd forms exactly the wrapping pair sums of the scalar reference, so the per-pair shift
// follows it directly; the dot product is never a fused multiply-add-accumulate, which would
// shift the total instead of each pair.
//
// Everything here has internal linkage (an unnamed namespace in a header that only the
// instruction sets' files include): each file gets its own copy, built with its flags, and the
// linker can never keep one built for a wider set for everyone. Nor may anything here call
// inline library code, for the same reason.
#pragma once

#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <utility>

namespace zarvo::kernels {
namespace {

constexpr int kPairShift = 8;

// f(0), f(1), ..., f(N - 1) as straight-line code: the unrolled steps of a loop. A plain loop
// over u is unrolled as well, but only after the compiler has laid out the loop around it, which
// then costs clang 14 a dozen instructions more per call.
template <int N, typename F>
[[gnu::always_inline]] inline void unrolled(F&& f) {
    [&]<int... u>(std::integer_sequence<int, u...>) { (f(u), ...); }
    (std::make_integer_sequence<int, N>{});
}

// Eight 16-bit lanes of a 128-bit register: the SSE2 kernels' policy, and the short last group
// and the second layer's lanes of the wider ones. The arrays are 16-byte aligned.
struct Lanes128 {
    using Vec = __m128i;
    static constexpr int lanes = 8;
    static constexpr int sum_unroll = 4;
    static constexpr int adjust_unroll = 2;
    static constexpr int fused_unroll = 1;

    static Vec zero() { return _mm_setzero_si128(); }
    static Vec load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, Vec v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vec broadcast(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec shifted_pairs(Vec x, Vec w) { return _mm_srai_epi32(_mm_madd_epi16(x, w), kPairShift); }
    // The doubling saturates, then w + (x2 * e / 65536 + 1) / 2 saturates.
    static Vec doubled(Vec x) { return _mm_adds_epi16(x, x); }
    static Vec adjusted(Vec w, Vec x2, Vec e, Vec one) {
        return _mm_adds_epi16(w, _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(x2, e), one), 1));
    }
    static int32_t total(Vec v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }
    static void adjust_group(const int16_t* x, int16_t* w, Vec e, Vec one) {
        const Vec x2 = doubled(load(x));
        store(w, adjusted(load(w), x2, e, one));
    }

    // A whole number of registers is all there is: no short last group.
    static int32_t finish_sum(Vec acc, const int16_t*, const int16_t*, int) { return total(acc); }
    template <int Sets>
    static void finish_sums(Vec* acc, const int16_t*, const int16_t* const*, int, int, int32_t* sums) {
        for (int k = 0; k < Sets; ++k) sums[k] = total(acc[k]);
    }
};

// The kernels of kernel_set.h on policy L: its Vec and `lanes`; the unroll of the dot product
// (sum_unroll accumulators), of the single-set and of the fused training loops; zero, load,
// store, broadcast, add32, shifted_pairs, doubled and adjusted on whole registers; and the ends
// of the loops, given the lanes left over: finish_sum, finish_sums and (with lanes left over
// possible, above 8 lanes) adjust_tail.
template <typename L>
struct MixerKernels {
    using Vec = typename L::Vec;
    static constexpr int lanes = L::lanes;
    // Each loop's unrolled steps end at the length rounded down to a multiple of their span, a
    // power of two. The training loops then have at most one whole register left.
    static_assert((lanes & (lanes - 1)) == 0 && (L::sum_unroll & (L::sum_unroll - 1)) == 0);
    static_assert(L::adjust_unroll == 1 || L::adjust_unroll == 2);
    static_assert(L::fused_unroll == 1 || L::fused_unroll == 2);

    // Several accumulators keep the multiply units busy instead of waiting on one dependency chain.
    static int32_t weighted_sum(const int16_t* x, const int16_t* w, int n) {
        constexpr int unroll = L::sum_unroll;
        const int length = padded_length(n);
        Vec acc[unroll];
        for (int u = 0; u < unroll; ++u) acc[u] = L::zero();
        const int whole = length & ~(unroll * lanes - 1);
        int i = 0;
        for (; i < whole; i += unroll * lanes) {
            unrolled<unroll>([&](int u) {
                acc[u] = L::add32(acc[u], L::shifted_pairs(L::load(x + i + u * lanes), L::load(w + i + u * lanes)));
            });
        }
        for (; i + lanes <= length; i += lanes)
            acc[0] = L::add32(acc[0], L::shifted_pairs(L::load(x + i), L::load(w + i)));
        for (int step = 1; step < unroll; step *= 2) {
            for (int u = 0; u + step < unroll; u += 2 * step) acc[u] = L::add32(acc[u], acc[u + step]);
        }
        return L::finish_sum(acc[0], x + i, w + i, length - i);
    }

    static void adjust_weights(const int16_t* x, int16_t* w, int n, int err) {
        constexpr int unroll = L::adjust_unroll;
        const int length = padded_length(n);
        const Vec e = L::broadcast(err);
        const Vec one = L::broadcast(1);
        const int whole = length & ~(unroll * lanes - 1);
        int i = 0;
        for (; i < whole; i += unroll * lanes) {
            unrolled<unroll>([&](int u) { adjust_step(x + i + u * lanes, w + i + u * lanes, e, one); });
        }
        if (unroll > 1 && i + lanes <= length) {
            adjust_step(x + i, w + i, e, one);
            i += lanes;
        }
        if constexpr (lanes > kLaneGroup) {
            if (i < length) L::adjust_tail(x + i, w + i, e, one, length - i);
        }
    }

    // Up to kFusedSets sets at a time, then the rest in one pass of their own.
    static void weighted_sums(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums) {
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

    static void adjust_weight_sets(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs) {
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

    // Eight lanes, one 128-bit register whatever the policy.
    static int32_t train_then_sum8(int16_t* x, int16_t* w, int err, const int16_t* next) {
        return second_layer(x, w, err, _mm_loadu_si128(reinterpret_cast<const __m128i*>(next)));
    }

    // The sums of all sets in one pass, then each set's output and the second layer's input: with
    // gathers four at a time where the instruction set has them, else one by one.
    static int32_t predict_two_layers(const MixerPrediction& m) {
        alignas(16) int32_t sums[2 * kFusedSets] = {};
        // The counts the ensemble selects get their fused pass inline.
        const int length = padded_length(m.input_count);
        switch (m.set_count) {
            case 4: weighted_sums_fused<4>(m.inputs, m.sets, length, sums); break;
            case 3: weighted_sums_fused<3>(m.inputs, m.sets, length, sums); break;
            case 1: weighted_sums_fused<1>(m.inputs, m.sets, length, sums); break;
            default: weighted_sums(m.inputs, m.sets, m.set_count, m.input_count, sums); break;
        }
#if defined(__AVX2__)
        const __m128i low = outputs_of(m, sums, 0);
        const __m128i high = m.set_count > kFusedSets ? outputs_of(m, sums, kFusedSets) : _mm_setzero_si128();
        return second_layer(m.layer2_inputs, m.layer2_weights, m.layer2_err, _mm_packs_epi32(low, high));
#else
        alignas(16) int16_t next[kLaneGroup] = {};
        for (int k = 0; k < m.set_count; ++k) {
            int32_t d = sums[k] >> 5;
            d = d < -2048 ? -2048 : d > 2048 ? 2048 : d;
            const int out = m.logistic_table[d + 2048];
            m.outputs[k] = out;
            next[k] = m.logit_table[out];
        }
        return second_layer(m.layer2_inputs, m.layer2_weights, m.layer2_err, Lanes128::load(next));
#endif
    }

private:
    // The second layer's bit: trained on its previous inputs, then the next ones in, then the sum.
    static int32_t second_layer(int16_t* x, int16_t* w, int err, __m128i next) {
        Lanes128::adjust_group(x, w, Lanes128::broadcast(err), Lanes128::broadcast(1));
        Lanes128::store(x, next);
        return Lanes128::total(Lanes128::shifted_pairs(next, Lanes128::load(w)));
    }

#if defined(__AVX2__)
    // Sets first .. first + 3 (those below set_count): their outputs stored, and their second
    // layer inputs as 32-bit lanes, 0 past set_count. The tables end with a spare entry, so the
    // 32-bit word of any entry is inside.
    static __m128i outputs_of(const MixerPrediction& m, const int32_t* sums, int first) {
        const __m128i in_use = _mm_cmpgt_epi32(_mm_set1_epi32(m.set_count - first), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i d = _mm_srai_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + first)), 5);
        const __m128i clamped = _mm_min_epi32(_mm_max_epi32(d, _mm_set1_epi32(-2048)), _mm_set1_epi32(2048));
        const __m128i out = _mm_and_si128(_mm_i32gather_epi32(reinterpret_cast<const int*>(m.logistic_table),
                                                              _mm_add_epi32(clamped, _mm_set1_epi32(2048)), 2),
                                          _mm_set1_epi32(0xFFFF));
        _mm_maskstore_epi32(reinterpret_cast<int*>(m.outputs + first), in_use, out);
        const __m128i logit = _mm_srai_epi32(
            _mm_slli_epi32(_mm_i32gather_epi32(reinterpret_cast<const int*>(m.logit_table), out, 2), 16), 16);
        return _mm_and_si128(logit, in_use);
    }
#endif

    static void adjust_step(const int16_t* x, int16_t* w, Vec e, Vec one) {
        const Vec x2 = L::doubled(L::load(x));
        L::store(w, L::adjusted(L::load(w), x2, e, one));
    }

    // One pass over the inputs for `Sets` weight sets: each input vector is loaded once. The set
    // pointers are copied first, so that the compiler need not reload them after every store.
    template <int Sets>
    static void weighted_sums_fused(const int16_t* x, int16_t* const* w, int length, int32_t* sums) {
        constexpr int unroll = L::fused_unroll;
        const int16_t* set[Sets];
        Vec acc[Sets];
        for (int k = 0; k < Sets; ++k) {
            set[k] = w[k];
            acc[k] = L::zero();
        }
        const int whole = length & ~(unroll * lanes - 1);
        int i = 0;
        for (; i < whole; i += unroll * lanes) {
            Vec xv[unroll];
            unrolled<unroll>([&](int u) { xv[u] = L::load(x + i + u * lanes); });
            for (int k = 0; k < Sets; ++k) {
                unrolled<unroll>([&](int u) {
                    acc[k] = L::add32(acc[k], L::shifted_pairs(xv[u], L::load(set[k] + i + u * lanes)));
                });
            }
        }
        if (unroll > 1 && i + lanes <= length) {
            const Vec xv = L::load(x + i);
            for (int k = 0; k < Sets; ++k) acc[k] = L::add32(acc[k], L::shifted_pairs(xv, L::load(set[k] + i)));
            i += lanes;
        }
        L::template finish_sums<Sets>(acc, x, set, i, length - i, sums);
    }

    // The doubled inputs are formed once for all sets; each lane's sets are trained in set order,
    // so a set named twice is trained twice as by the single-set kernel.
    template <int Sets>
    static void adjust_sets_fused(const int16_t* x, int16_t* const* w, int length, const int* errs) {
        constexpr int unroll = L::fused_unroll;
        int16_t* set[Sets];
        Vec e[Sets];
        for (int k = 0; k < Sets; ++k) {
            set[k] = w[k];
            e[k] = L::broadcast(errs[k]);
        }
        const Vec one = L::broadcast(1);
        const int whole = length & ~(unroll * lanes - 1);
        int i = 0;
        for (; i < whole; i += unroll * lanes) {
            Vec xv[unroll];
            unrolled<unroll>([&](int u) { xv[u] = L::load(x + i + u * lanes); });
            unrolled<unroll>([&](int u) { adjust_sets_step<Sets>(L::doubled(xv[u]), set, i + u * lanes, e, one); });
        }
        if (unroll > 1 && i + lanes <= length) {
            adjust_sets_step<Sets>(L::doubled(L::load(x + i)), set, i, e, one);
            i += lanes;
        }
        if constexpr (lanes > kLaneGroup) {
            if (i < length) {
                for (int k = 0; k < Sets; ++k) L::adjust_tail(x + i, set[k] + i, e[k], one, length - i);
            }
        }
    }

    template <int Sets>
    static void adjust_sets_step(Vec x2, int16_t* const* set, int i, const Vec* e, Vec one) {
        for (int k = 0; k < Sets; ++k) L::store(set[k] + i, L::adjusted(L::load(set[k] + i), x2, e[k], one));
    }
};

}  // namespace
}  // namespace zarvo::kernels

#endif
