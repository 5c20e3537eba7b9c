// AVX-512 version (F and BW) of the per-context input arithmetic and of the bits between lookups:
// sixteen contexts at a time, one per 32-bit lane, with gathers for the table reads and masks for
// a short last group. Models with fewer contexts than would fill most of the lanes go to the AVX2
// kernels, which measured faster for them. Each context has its own estimator table, so the
// lanes never touch the same entry. Built with -mavx512f -mavx512bw and reached only through the
// dispatch once cpu_features() reports both; like the other kernels it uses nothing but
// intrinsics (and the generator's step, next_lagged, which is static).
#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include "model/core/kernels/avx512_intrinsics.h"
#include "model/core/pseudo_random.h"

namespace zarvo::kernels {
namespace {

constexpr int kLanes = 16;
// A group costs about as much with one context as with sixteen: up to this many left over go
// through the scalar reference instead.
constexpr int kScalarRest = 2;
// Fewer contexts than this fill too few of sixteen lanes to pay for them: they go to the eight-lane
// kernels, which on this kind of processor are faster per context.
constexpr int kFewContexts = 12;

__mmask16 first_lanes(int valid) { return static_cast<__mmask16>((1u << valid) - 1); }

__m512i load_bytes(const uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Entry i of a table of 16-bit values, zero-extended: the low half of the 32-bit word that starts
// there (the tables end with a spare entry, so that the word of the last one is inside).
__m512i gather_u16(const uint16_t* table, __m512i index) {
    return _mm512_and_si512(_mm512_i32gather_epi32(index, table, 2), _mm512_set1_epi32(0xFFFF));
}

// The byte at each lane's offset into `table` where `use` is set (0 elsewhere): the top byte of
// the 32-bit word that ends there (every offset is at least 3 into the table; the base is only
// formed, never read below the table).
__m512i gather_bytes(const uint8_t* table, __m512i offset, __mmask16 use) {
    const void* const ending = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(table) - 3);
    return _mm512_srli_epi32(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), use, offset, ending, 1), 24);
}

__m512i pack_pair(__m512i a, __m512i b) {
    return _mm512_or_si512(_mm512_and_si512(a, _mm512_set1_epi32(0xFFFF)), _mm512_slli_epi32(b, 16));
}

// Lanes a, b, c hold inputs 0-1, 2-3 and 4-5 of sixteen contexts; memory wants them context by
// context, three 32-bit words each. Only the first `valid` contexts' words are stored.
void store_interleaved(int16_t* out, __m512i a, __m512i b, __m512i c, int valid) {
    int32_t* to = reinterpret_cast<int32_t*>(out);
    for (int k = 0; k < 3; ++k) {
        alignas(64) int32_t from_ab[kLanes];
        alignas(64) int32_t from_c[kLanes];
        for (int t = 0; t < kLanes; ++t) {
            const int word = kLanes * k + t;
            const int context = word / 3, part = word % 3;
            from_ab[t] = part == 0 ? context : kLanes + context;
            from_c[t] = part == 2 ? kLanes + context : t;
        }
        const __m512i ab =
            _mm512_permutex2var_epi32(a, _mm512_load_si512(reinterpret_cast<const __m512i*>(from_ab)), b);
        const __m512i abc =
            _mm512_permutex2var_epi32(ab, _mm512_load_si512(reinterpret_cast<const __m512i*>(from_c)), c);
        const int words_left = 3 * valid - kLanes * k;
        if (words_left <= 0) break;
        const __mmask16 m = words_left >= kLanes ? __mmask16{0xFFFF} : first_lanes(words_left);
        _mm512_mask_storeu_epi32(to + kLanes * k, m, abc);
    }
}

// The arithmetic of contexts first .. first + valid - 1, whose states, run counts and run bytes
// are s, rc and rb; the other lanes compute on whatever the padding holds and neither store nor
// count.
int group_inputs(const ContextInputBatch& b, int first, int valid, __m512i s, __m512i rc, __m512i rb) {
    if (valid > kLanes) valid = kLanes;
    const __mmask16 in_use = valid >= kLanes ? __mmask16{0xFFFF} : first_lanes(valid);
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i byte_mask = _mm512_set1_epi32(0xFF);
    const __m512i full = _mm512_set1_epi32(255);
    const __m512i zero = _mm512_setzero_si512();

    int32_t* contexts = b.estimator_contexts + first;
    int32_t* values = b.estimator_values + first;
    s = _mm512_maskz_mov_epi32(in_use, s);
    const __m512i previous = _mm512_maskz_loadu_epi32(in_use, contexts);
    const __m512i old = _mm512_maskz_loadu_epi32(in_use, values);

    // Run inputs.
    const __m512i shifted =
        _mm512_srl_epi32(_mm512_add_epi32(rb, _mm512_set1_epi32(256)), _mm_cvtsi32_si128(8 - b.bit_pos));
    const __mmask16 agrees = _mm512_cmpeq_epi32_mask(shifted, _mm512_set1_epi32(b.partial_byte));
    const __mmask16 predicts_one = _mm512_test_epi32_mask(_mm512_srl_epi32(rb, _mm_cvtsi32_si128(7 - b.bit_pos)), one);
    const __m512i log_count =
        _mm512_and_si512(_mm512_i32gather_epi32(_mm512_add_epi32(rc, one), b.scaled_log2_table, 1), byte_mask);
    // An even count (always the same byte) weighs twice as much as an odd one.
    const __m512i weight =
        _mm512_sllv_epi32(log_count, _mm512_sub_epi32(_mm512_set1_epi32(3), _mm512_and_si512(rc, one)));
    const __m512i signed_weight = _mm512_mask_mov_epi32(_mm512_sub_epi32(zero, weight), predicts_one, weight);
    const __m512i run_input = _mm512_maskz_mov_epi32(agrees, signed_weight);

    // Estimators: train the previous entry, then read this bit's (the same entry if unchanged).
    const __m512i base = _mm512_maskz_add_epi32(in_use, _mm512_slli_epi32(lane, 8), _mm512_set1_epi32(256 * first));
    const __m512i previous_index = _mm512_add_epi32(base, previous);
    const __m512i fresh = gather_u16(b.estimator_tables, _mm512_add_epi32(base, s));
    const __m512i target = _mm512_set1_epi32((b.bit << 16) + 128);
    const __m512i trained = _mm512_add_epi32(old, _mm512_srai_epi32(_mm512_sub_epi32(target, old), 8));
    // The trained entries are stored one by one: a scatter costs more than the stores here.
    alignas(64) int32_t trained_lanes[kLanes];
    alignas(64) int32_t index_lanes[kLanes];
    _mm512_store_si512(trained_lanes, trained);
    _mm512_store_si512(index_lanes, previous_index);
    for (int k = 0; k < valid; ++k) b.estimator_tables[index_lanes[k]] = static_cast<uint16_t>(trained_lanes[k]);
    _mm512_mask_storeu_epi32(contexts, in_use, s);
    const __m512i p = _mm512_mask_mov_epi32(fresh, _mm512_cmpeq_epi32_mask(s, previous), trained);
    _mm512_mask_storeu_epi32(values, in_use, p);

    const __m512i counts = _mm512_i32gather_epi32(s, b.bit_history, 4);
    const __mmask16 no_zeros = _mm512_testn_epi32_mask(counts, _mm512_set1_epi32(0x00FF0000));
    const __mmask16 no_ones = _mm512_testn_epi32_mask(counts, _mm512_set1_epi32(static_cast<int>(0xFF000000u)));
    const __m512i logit = gather_u16(reinterpret_cast<const uint16_t*>(b.logit_table), _mm512_srli_epi32(p, 4));
    const __m512i st = _mm512_srai_epi32(_mm512_slli_epi32(logit, 16), 18);
    const __m512i q = _mm512_srli_epi32(p, 8);
    const __m512i rest = _mm512_sub_epi32(full, q);
    const __m512i in2 = _mm512_sub_epi32(_mm512_add_epi32(q, q), full);
    // st * ([no zeros] - [no ones]).
    const __m512i in3 = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(no_zeros & ~no_ones, st), no_ones & ~no_zeros,
                                              _mm512_sub_epi32(zero, st));
    const __m512i in4 = _mm512_sub_epi32(_mm512_maskz_mov_epi32(no_zeros, q), _mm512_maskz_mov_epi32(no_ones, rest));
    const __m512i in5 = _mm512_sub_epi32(_mm512_maskz_mov_epi32(no_ones, q), _mm512_maskz_mov_epi32(no_zeros, rest));
    store_interleaved(b.inputs + 6 * first, pack_pair(run_input, st), pack_pair(in2, in3), pack_pair(in4, in5), valid);

    return __builtin_popcount(static_cast<unsigned>(_mm512_mask_cmpgt_epi32_mask(in_use, s, zero)));
}

int step_group(const ContextStep& step, int first, int valid) {
    if (valid > kLanes) valid = kLanes;
    const ContextInputBatch& b = step.inputs;
    const __mmask16 in_use = valid >= kLanes ? __mmask16{0xFFFF} : first_lanes(valid);
    int32_t* history = step.history_offsets + first;

    // Advance the previous bit's histories.
    const __m512i previous = _mm512_loadu_si512(history);
    const __mmask16 advancing = _mm512_mask_cmpge_epi32_mask(in_use, previous, _mm512_setzero_si512());
    const __m512i old_state = gather_bytes(step.table, previous, advancing);
    const __m512i entry = _mm512_i32gather_epi32(old_state, b.bit_history, 4);
    const __m512i next =
        _mm512_and_si512(_mm512_srlv_epi32(entry, _mm512_set1_epi32(8 * b.bit)), _mm512_set1_epi32(0xFF));
    // Lanes that do not advance get keys no other lane has; rotations by 1 to 8 meet every pair.
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i key = _mm512_mask_mov_epi32(_mm512_sub_epi32(_mm512_set1_epi32(-1), lane), advancing, previous);
    __mmask16 shared = 0;
    for (int by = 1; by <= kLanes / 2; ++by) {
        const __m512i rotated = _mm512_permutexvar_epi32(
            _mm512_and_si512(_mm512_add_epi32(lane, _mm512_set1_epi32(by)), _mm512_set1_epi32(kLanes - 1)), key);
        shared |= _mm512_cmpeq_epi32_mask(key, rotated);
    }
    const __mmask16 drawing = _mm512_mask_cmpgt_epi32_mask(advancing, next, _mm512_set1_epi32(203));
    alignas(64) int32_t previous_lanes[kLanes];
    _mm512_store_si512(previous_lanes, previous);
    if (shared != 0) [[unlikely]] {
        advance_in_order(step, previous_lanes, valid);
    } else {
        alignas(64) int32_t next_lanes[kLanes];
        _mm512_store_si512(next_lanes, next);
        // A step into the long-run states is kept only with a probability that halves per band
        // of eight states; the draws go in context order.
        for (unsigned m = drawing; m != 0; m &= m - 1) {
            const int k = __builtin_ctz(m);
            const int ns = next_lanes[k];
            if ((next_lagged(step.random_words, *step.random_index) << ((452 - ns) >> 3)) != 0) next_lanes[k] = ns - 4;
        }
        for (unsigned m = advancing; m != 0; m &= m - 1) {
            const int k = __builtin_ctz(m);
            step.table[previous_lanes[k]] = static_cast<uint8_t>(next_lanes[k]);
        }
    }

    // This bit's histories: none for a context never completed, where that matters.
    const __m512i rc = load_bytes(b.run_counts + first);
    const __mmask16 has_history =
        step.needs_run ? _mm512_mask_test_epi32_mask(in_use, rc, _mm512_set1_epi32(0xFF)) : in_use;
    const __m512i offset =
        _mm512_add_epi32(_mm512_loadu_si512(step.slot_offsets + first), _mm512_set1_epi32(step.history_byte));
    _mm512_mask_storeu_epi32(history, in_use, _mm512_mask_mov_epi32(_mm512_set1_epi32(-1), has_history, offset));
    const __m512i s = gather_bytes(step.table, offset, has_history);
    return group_inputs(b, first, valid, s, rc, load_bytes(b.run_bytes + first));
}

}  // namespace

int context_inputs_avx512(const ContextInputBatch& b) {
    if (b.n < kFewContexts) return context_inputs_avx2(b);
    int known = 0;
    int i = 0;
    for (; b.n - i > kScalarRest; i += kLanes) {
        known += group_inputs(b, i, b.n - i, load_bytes(b.states + i), load_bytes(b.run_counts + i),
                              load_bytes(b.run_bytes + i));
    }
    if (i < b.n) known += context_inputs_from(b, i);
    return known;
}

int context_step_avx512(const ContextStep& step) {
    if (step.inputs.n < kFewContexts) return context_step_avx2(step);
    const int n = step.inputs.n;
    int known = 0;
    int i = 0;
    for (; n - i > kScalarRest; i += kLanes) known += step_group(step, i, n - i);
    if (i < n) known += context_step_from(step, i);
    return known;
}

}  // namespace zarvo::kernels

#endif
