// AVX2 version of the per-context input arithmetic, of the bits between lookups and of the run
// reads: eight contexts at a time, one per 32-bit lane, with gathers for the table reads. Each
// context has its own estimator table, so the lanes never touch the same entry; the eight estimator
// updates are stored one by one (AVX2 has no scatter). Built with -mavx2 and reached only through
// the dispatch once cpu_features() reports AVX2; like the mixer kernels it uses nothing but
// intrinsics, so that no library code is compiled here.
#include "model/core/kernels/kernel_functions.h"

#ifdef ZARVO_X86_KERNELS

#include <immintrin.h>

namespace zarvo::kernels {
namespace {

constexpr int kLanes = 8;
// A group of eight costs about as much with one context as with eight: up to this many left over
// go through the scalar reference instead.
constexpr int kScalarRest = 3;

// Entry i of a table of 16-bit values, zero-extended: the low half of the 32-bit word that starts
// there (the tables end with a spare entry, so that the word of the last one is inside).
__m256i gather_u16(const uint16_t* table, __m256i index) {
    return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2),
                            _mm256_set1_epi32(0xFFFF));
}

__m256i gather_s16(const int16_t* table, __m256i index) {
    return _mm256_srai_epi32(
        _mm256_slli_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2), 16), 16);
}

__m256i load_bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Low 16 bits of a, high 16 bits of b: two inputs of one context in one 32-bit lane.
__m256i pack_pair(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(b, 16));
}

__m256i permute(__m256i v, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
}

// Scatter by hand: the low 16 bits of each lane of `value` to entry `index` of `table`, lane by
// lane, each stored straight from its vector register. No two lanes may name different values
// for one entry.
void store_words(uint16_t* table, __m256i index, __m256i value) {
    const __m128i i0 = _mm256_castsi256_si128(index);
    const __m128i i1 = _mm256_extracti128_si256(index, 1);
    const __m128i v0 = _mm256_castsi256_si128(value);
    const __m128i v1 = _mm256_extracti128_si256(value, 1);
    table[static_cast<uint32_t>(_mm_cvtsi128_si32(i0))] = static_cast<uint16_t>(_mm_extract_epi16(v0, 0));
    table[static_cast<uint32_t>(_mm_extract_epi32(i0, 1))] = static_cast<uint16_t>(_mm_extract_epi16(v0, 2));
    table[static_cast<uint32_t>(_mm_extract_epi32(i0, 2))] = static_cast<uint16_t>(_mm_extract_epi16(v0, 4));
    table[static_cast<uint32_t>(_mm_extract_epi32(i0, 3))] = static_cast<uint16_t>(_mm_extract_epi16(v0, 6));
    table[static_cast<uint32_t>(_mm_cvtsi128_si32(i1))] = static_cast<uint16_t>(_mm_extract_epi16(v1, 0));
    table[static_cast<uint32_t>(_mm_extract_epi32(i1, 1))] = static_cast<uint16_t>(_mm_extract_epi16(v1, 2));
    table[static_cast<uint32_t>(_mm_extract_epi32(i1, 2))] = static_cast<uint16_t>(_mm_extract_epi16(v1, 4));
    table[static_cast<uint32_t>(_mm_extract_epi32(i1, 3))] = static_cast<uint16_t>(_mm_extract_epi16(v1, 6));
}

// The same for bytes: the low 8 bits of each lane to byte `offset` of `table`.
void store_bytes(uint8_t* table, __m256i offset, __m256i value) {
    const __m128i o0 = _mm256_castsi256_si128(offset);
    const __m128i o1 = _mm256_extracti128_si256(offset, 1);
    const __m128i v0 = _mm256_castsi256_si128(value);
    const __m128i v1 = _mm256_extracti128_si256(value, 1);
    table[static_cast<uint32_t>(_mm_cvtsi128_si32(o0))] = static_cast<uint8_t>(_mm_extract_epi8(v0, 0));
    table[static_cast<uint32_t>(_mm_extract_epi32(o0, 1))] = static_cast<uint8_t>(_mm_extract_epi8(v0, 4));
    table[static_cast<uint32_t>(_mm_extract_epi32(o0, 2))] = static_cast<uint8_t>(_mm_extract_epi8(v0, 8));
    table[static_cast<uint32_t>(_mm_extract_epi32(o0, 3))] = static_cast<uint8_t>(_mm_extract_epi8(v0, 12));
    table[static_cast<uint32_t>(_mm_cvtsi128_si32(o1))] = static_cast<uint8_t>(_mm_extract_epi8(v1, 0));
    table[static_cast<uint32_t>(_mm_extract_epi32(o1, 1))] = static_cast<uint8_t>(_mm_extract_epi8(v1, 4));
    table[static_cast<uint32_t>(_mm_extract_epi32(o1, 2))] = static_cast<uint8_t>(_mm_extract_epi8(v1, 8));
    table[static_cast<uint32_t>(_mm_extract_epi32(o1, 3))] = static_cast<uint8_t>(_mm_extract_epi8(v1, 12));
}

// Lanes a, b, c hold inputs 0-1, 2-3 and 4-5 of eight contexts; memory wants them context by
// context: a0 b0 c0 a1 b1 c1 ... a7 b7 c7. In a short group only the first `valid` contexts'
// inputs are stored.
template <bool Full>
void store_interleaved(int16_t* out, __m256i a, __m256i b, __m256i c, int valid) {
    const __m256i o0 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 0, 0, 1, 0, 0, 2, 0), permute(b, 0, 0, 0, 0, 1, 0, 0, 2), 0x92),
        permute(c, 0, 0, 0, 0, 0, 1, 0, 0), 0x24);
    const __m256i o1 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 3, 0, 0, 4, 0, 0, 5), permute(b, 0, 0, 3, 0, 0, 4, 0, 0), 0x24),
        permute(c, 2, 0, 0, 3, 0, 0, 4, 0), 0x49);
    const __m256i o2 = _mm256_blend_epi32(
        _mm256_blend_epi32(permute(a, 0, 0, 6, 0, 0, 7, 0, 0), permute(b, 5, 0, 0, 6, 0, 0, 7, 0), 0x49),
        permute(c, 0, 5, 0, 0, 6, 0, 0, 7), 0x92);
    const __m256i* parts[3] = {&o0, &o1, &o2};
    for (int k = 0; k < 3; ++k) {
        int* to = reinterpret_cast<int*>(out + 16 * k);
        if constexpr (Full) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), *parts[k]);
        } else {
            // Each context's six inputs are three 32-bit words.
            const __m256i word = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * k));
            _mm256_maskstore_epi32(to, _mm256_cmpgt_epi32(_mm256_set1_epi32(3 * valid), word), *parts[k]);
        }
    }
}

// The arithmetic of contexts first .. first + valid - 1, whose states, run counts and run bytes
// are s, rc and rb: all eight lanes, or in the last group (Full false) the first `valid`, whose
// arrays are written through masks so that nothing past them is touched; the other lanes compute
// on whatever the padding holds and neither store nor count.
template <bool Full>
int group_inputs(const ContextInputBatch& b, int first, int valid, __m256i s, __m256i rc, __m256i rb) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i in_use = _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), lane);
    const __m256i target = _mm256_set1_epi32((b.bit << 16) + 128);
    const __m256i partial = _mm256_set1_epi32(b.partial_byte);
    const __m128i agree_shift = _mm_cvtsi32_si128(8 - b.bit_pos);
    const __m128i bit_shift = _mm_cvtsi32_si128(7 - b.bit_pos);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i byte_mask = _mm256_set1_epi32(0xFF);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i zero = _mm256_setzero_si256();

    int32_t* contexts = b.estimator_contexts + first;
    int32_t* values = b.estimator_values + first;
    // Unused lanes read entry 0 of the first table and train nothing.
    if constexpr (!Full) s = _mm256_and_si256(s, in_use);
    const __m256i previous = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(contexts)), in_use);
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));

    // Run inputs.
    const __m256i agrees =
        _mm256_cmpeq_epi32(_mm256_srl_epi32(_mm256_add_epi32(rb, _mm256_set1_epi32(256)), agree_shift), partial);
    const __m256i predicts_one = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srl_epi32(rb, bit_shift), one), one);
    const __m256i log_count = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(b.scaled_log2_table), _mm256_add_epi32(rc, one), 1),
        byte_mask);
    // An even count (always the same byte) weighs twice as much as an odd one.
    const __m256i weight =
        _mm256_sllv_epi32(log_count, _mm256_sub_epi32(_mm256_set1_epi32(3), _mm256_and_si256(rc, one)));
    const __m256i signed_weight = _mm256_blendv_epi8(_mm256_sub_epi32(zero, weight), weight, predicts_one);
    const __m256i run_input = _mm256_and_si256(signed_weight, agrees);

    // Estimators: train the previous entry, then read this bit's (the same entry if unchanged).
    const __m256i base =
        _mm256_and_si256(_mm256_add_epi32(_mm256_slli_epi32(lane, 8), _mm256_set1_epi32(256 * first)), in_use);
    const __m256i previous_index = _mm256_add_epi32(base, previous);
    // The entry to train is the one read last, whose value the caller keeps: no gather for it.
    // This bit's entry is read before the trained ones are stored (a gather would wait for those
    // stores); where it is the one just trained, the trained value is taken instead.
    const __m256i fresh = gather_u16(b.estimator_tables, _mm256_add_epi32(base, s));
    const __m256i trained = _mm256_add_epi32(old, _mm256_srai_epi32(_mm256_sub_epi32(target, old), 8));
    if constexpr (Full) {
        store_words(b.estimator_tables, previous_index, trained);
    } else {
        // The unused lanes store lane 0's entry again.
        const __m256i lane0 = _mm256_setzero_si256();
        store_words(b.estimator_tables,
                    _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(previous_index, lane0), previous_index, in_use),
                    _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(trained, lane0), trained, in_use));
    }
    const __m256i p = _mm256_blendv_epi8(fresh, trained, _mm256_cmpeq_epi32(s, previous));
    if constexpr (Full) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(contexts), s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), p);
    } else {
        _mm256_maskstore_epi32(contexts, in_use, s);
        _mm256_maskstore_epi32(values, in_use, p);
    }

    const __m256i counts = _mm256_i32gather_epi32(reinterpret_cast<const int*>(b.bit_history), s, 4);
    const __m256i no_zeros = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srli_epi32(counts, 16), byte_mask), zero);
    const __m256i no_ones = _mm256_cmpeq_epi32(_mm256_srli_epi32(counts, 24), zero);
    const __m256i st = _mm256_srai_epi32(gather_s16(b.logit_table, _mm256_srli_epi32(p, 4)), 2);
    const __m256i q = _mm256_srli_epi32(p, 8);
    const __m256i rest = _mm256_sub_epi32(full, q);
    const __m256i in2 = _mm256_sub_epi32(_mm256_add_epi32(q, q), full);
    // The masks are -1 where true, so no_ones - no_zeros is [no_zeros] - [no_ones].
    const __m256i in3 = _mm256_sign_epi32(st, _mm256_sub_epi32(no_ones, no_zeros));
    const __m256i in4 = _mm256_sub_epi32(_mm256_and_si256(no_zeros, q), _mm256_and_si256(no_ones, rest));
    const __m256i in5 = _mm256_sub_epi32(_mm256_and_si256(no_ones, q), _mm256_and_si256(no_zeros, rest));
    store_interleaved<Full>(b.inputs + 6 * first, pack_pair(run_input, st), pack_pair(in2, in3), pack_pair(in4, in5),
                            valid);

    const __m256i counted = _mm256_and_si256(_mm256_cmpgt_epi32(s, zero), in_use);
    return __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(counted))));
}

template <bool Full>
int context_group(const ContextInputBatch& b, int first, int valid) {
    return group_inputs<Full>(b, first, valid, load_bytes(b.states + first), load_bytes(b.run_counts + first),
                              load_bytes(b.run_bytes + first));
}

// The base from which offset k names the 32-bit word whose last byte is byte k of `table` (the
// address is only formed, never read below the table).
const int* word_ending_at(const uint8_t* table) {
    return reinterpret_cast<const int*>(reinterpret_cast<uintptr_t>(table) - 3);
}

// The byte at each lane's offset into `table` where `use` is set (0 elsewhere): the top byte of
// the 32-bit word that ends there (every offset is at least 3 into the table).
__m256i gather_bytes(const uint8_t* table, __m256i offset, __m256i use) {
    const __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), word_ending_at(table), offset, use, 1);
    return _mm256_srli_epi32(words, 24);
}

__m256i rotate_lanes(__m256i v, int by) {
    const __m256i index =
        _mm256_and_si256(_mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(by)),
                         _mm256_set1_epi32(kLanes - 1));
    return _mm256_permutevar8x32_epi32(v, index);
}

// For each set of lanes (a bit per lane), the lane of every lane's draw among the set's draws:
// the count of set lanes below it.
struct DrawRanks {
    uint8_t rank[256][kLanes];
    constexpr DrawRanks() : rank{} {
        for (int set = 0; set < 256; ++set) {
            for (int k = 0, below = 0; k < kLanes; ++k) {
                rank[set][k] = static_cast<uint8_t>(below);
                below += (set >> k) & 1;
            }
        }
    }
};
constexpr DrawRanks kDrawRanks;

// Ring words start .. start + 7 (modulo the ring's 64).
__m256i ring_words(const uint32_t* words, uint32_t start) {
    start &= 63;
    if (start <= 64 - kLanes) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + start));
    const __m256i index = _mm256_and_si256(
        _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(start))),
        _mm256_set1_epi32(63));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(words), index, 4);
}

// The first `count` lanes of v to ring words start, start + 1, ... (modulo 64).
void store_ring_words(uint32_t* words, uint32_t start, __m256i v, int count) {
    start &= 63;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int before_end = count < 64 - static_cast<int>(start) ? count : 64 - static_cast<int>(start);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(words + start),
                           _mm256_cmpgt_epi32(_mm256_set1_epi32(before_end), lane), v);
    if (count > before_end) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(words),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(count - before_end), lane),
                               rotate_lanes(v, before_end));
    }
}

// The generator's next draws, one for each lane of `lanes` in lane order, each in its lane. Eight
// draws at most, and the generator's shorter lag is 24: no draw reads a word that another of them
// writes, so all are made at once.
__m256i draw_in_order(const ContextStep& step, unsigned lanes) {
    uint32_t* const words = step.random_words;
    const uint32_t index = *step.random_index;
    const int count = __builtin_popcount(lanes);
    const __m256i draws = _mm256_xor_si256(ring_words(words, index + 1 - 24), ring_words(words, index + 1 - 55));
    store_ring_words(words, index + 1, draws, count);
    *step.random_index = index + static_cast<uint32_t>(count);
    const __m256i ranks = load_bytes(kDrawRanks.rank[lanes]);
    return _mm256_permutevar8x32_epi32(draws, ranks);
}

template <bool Full>
int step_group(const ContextStep& step, int first, int valid) {
    const ContextInputBatch& b = step.inputs;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i in_use = _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), lane);
    int32_t* history = step.history_offsets + first;

    // Advance the previous bit's histories.
    const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(history));
    const __m256i advancing = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), previous), in_use);
    const __m256i old_state = gather_bytes(step.table, previous, advancing);
    const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int*>(b.bit_history), old_state, 4);
    const __m256i next =
        _mm256_and_si256(_mm256_srlv_epi32(entry, _mm256_set1_epi32(8 * b.bit)), _mm256_set1_epi32(0xFF));
    // Lanes that do not advance get keys no other lane has.
    const __m256i key = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(-1), lane), previous, advancing);
    __m256i shared = _mm256_cmpeq_epi32(key, rotate_lanes(key, 1));
    for (int by = 2; by <= kLanes / 2; ++by)
        shared = _mm256_or_si256(shared, _mm256_cmpeq_epi32(key, rotate_lanes(key, by)));
    const __m256i drawing = _mm256_and_si256(_mm256_cmpgt_epi32(next, _mm256_set1_epi32(203)), advancing);
    const unsigned advancing_lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(advancing)));
    if (_mm256_movemask_epi8(shared) != 0) [[unlikely]] {
        alignas(32) int32_t previous_lanes[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(previous_lanes), previous);
        advance_in_order(step, previous_lanes, valid);
    } else if (advancing_lanes != 0) {
        __m256i advanced = next;
        const unsigned drawing_lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(drawing)));
        if (drawing_lanes != 0) {
            // A step into the long-run states is kept only with a probability that halves per
            // band of eight states; the draws go in context order.
            const __m256i draws = draw_in_order(step, drawing_lanes);
            const __m256i band = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(452), next), 3);
            const __m256i kept = _mm256_cmpeq_epi32(_mm256_sllv_epi32(draws, band), _mm256_setzero_si256());
            const __m256i back = _mm256_andnot_si256(kept, drawing);
            advanced = _mm256_add_epi32(next, _mm256_and_si256(back, _mm256_set1_epi32(-4)));
        }
        // The lanes that do not advance store the first advancing lane's byte again.
        const __m256i first_advancing = _mm256_set1_epi32(__builtin_ctz(advancing_lanes));
        store_bytes(step.table,
                    _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(previous, first_advancing), previous, advancing),
                    _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(advanced, first_advancing), advanced, advancing));
    }

    // This bit's histories: none for a context never completed, where that matters.
    const __m256i rc = load_bytes(b.run_counts + first);
    __m256i has_history = in_use;
    if (step.needs_run) has_history = _mm256_andnot_si256(_mm256_cmpeq_epi32(rc, _mm256_setzero_si256()), in_use);
    const __m256i offset =
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(step.slot_offsets + first)),
                         _mm256_set1_epi32(step.history_byte));
    const __m256i chosen =
        _mm256_or_si256(_mm256_and_si256(offset, has_history), _mm256_andnot_si256(has_history, _mm256_set1_epi32(-1)));
    const __m256i s = gather_bytes(step.table, offset, has_history);
    if constexpr (Full) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(history), chosen);
    } else {
        _mm256_maskstore_epi32(history, in_use, chosen);
    }
    return group_inputs<Full>(b, first, valid, s, rc, load_bytes(b.run_bytes + first));
}

// Eight run records at a time: the first four bytes of each (count, byte and two more of its
// slot) gathered as one word, then the counts and the bytes picked apart. In the last group
// (Full false) only the first `valid` records are read, and the arrays' entries past them are
// stored back as they were.
template <bool Full>
void read_run_group(const uint8_t* table, const int32_t* run_offsets, int valid, uint8_t* counts, uint8_t* bytes) {
    // In each half: the counts of its four lanes to bytes 0-3, their bytes to 4-7.
    const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, 1, 5,
                                          9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 2, 2, 2);
    __m256i words;
    if constexpr (Full) {
        const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run_offsets));
        words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), offsets, 1);
    } else {
        const __m256i in_use = _mm256_cmpgt_epi32(_mm256_set1_epi32(valid), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i offsets = _mm256_maskload_epi32(run_offsets, in_use);
        words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(table), offsets,
                                            in_use, 1);
    }
    __m128i both = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pick), halves));
    __m128i high = _mm_unpackhi_epi64(both, both);
    if constexpr (!Full) {
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(valid)),
                                            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7));
        both = _mm_blendv_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(counts)), both, keep);
        high = _mm_blendv_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), high, keep);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(counts), both);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), high);
}

}  // namespace

void read_runs_avx2(const uint8_t* table, const int32_t* run_offsets, int n, uint8_t* counts, uint8_t* bytes) {
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) read_run_group<true>(table, run_offsets + i, kLanes, counts + i, bytes + i);
    if (i < n) read_run_group<false>(table, run_offsets + i, n - i, counts + i, bytes + i);
}

int context_inputs_avx2(const ContextInputBatch& b) {
    int known = 0;
    int i = 0;
    for (; i + kLanes <= b.n; i += kLanes) known += context_group<true>(b, i, kLanes);
    const int rest = b.n - i;
    if (rest > kScalarRest) {
        known += context_group<false>(b, i, rest);
    } else if (rest > 0) {
        known += context_inputs_from(b, i);
    }
    return known;
}

int context_step_avx2(const ContextStep& step) {
    const int n = step.inputs.n;
    int known = 0;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) known += step_group<true>(step, i, kLanes);
    const int rest = n - i;
    if (rest > kScalarRest) {
        known += step_group<false>(step, i, rest);
    } else if (rest > 0) {
        known += context_step_from(step, i);
    }
    return known;
}

}  // namespace zarvo::kernels

#endif
