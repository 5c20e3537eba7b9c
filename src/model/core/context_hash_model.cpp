#include "model/core/context_hash_model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/checks.h"
#include "base/fatal.h"
#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo {

ContextHashModel::ContextHashModel(int64_t bytes, int n, PseudoRandom& random, const KernelSet& kernels)
    : context_count_(n),
      random_(random),
      kernels_(kernels),
      buckets_(static_cast<int32_t>(bytes >> 6)),
      bucket_mask_(static_cast<uint32_t>((bytes >> 6) - 1)),
      estimators_(n),
      arrays_(1) {
    if (n > ContextArrays::capacity) fatal("A hashed context model has at most 16 contexts");
    ContextArrays& a = arrays();
    step_ = ContextStep{ContextInputBatch{0, 0, 0, 1, a.states, a.run_counts, a.run_bytes, estimators_.contexts(),
                                          estimators_.tables(), a.estimator_values, nullptr, logit_values.data(),
                                          scaled_log2_values.data(), bit_history_bytes()},
                        table(),
                        a.slot,
                        a.lookup_slot,
                        a.states,
                        1,
                        false,
                        &random_,
                        random_.ring(),
                        random_.ring_index()};
    // The kernels address the table by 32-bit offsets.
    ZARVO_CHECK(bytes <= int64_t{1} << 30);
    const int32_t first = offset_of(buckets_[0].slot(0));
    for (int i = 0; i < n; ++i) {
        a.slot[i] = first;
        a.lookup_slot[i] = first;
        a.run[i] = first + run_count_byte;
        // Every estimator starts at entry 0.
        a.estimator_values[i] = estimators_.tables()[256 * static_cast<size_t>(i)];
    }
}

// The slot whose checksum is c, or -1; the lowest one if several are.
int ContextHashModel::matching_slot(const HashBucket& b, uint16_t c) {
#if defined(__SSE2__)
    // The seven checksums are the first 14 bytes of the bucket: compared all at once.
    const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(head, _mm_set1_epi16(static_cast<int16_t>(c)))) & 0x3FFF;
    return equal != 0 ? __builtin_ctz(static_cast<unsigned>(equal)) >> 1 : -1;
#else
    for (int j = 0; j < HashBucket::slot_count; ++j) {
        if (b.checksums[j] == c) return j;
    }
    return -1;
#endif
}

// Of the slots other than `recent` and `protected_slot`, the one whose byte 0 (its priority) is
// lowest, the first one on ties.
int ContextHashModel::replacement_slot(const HashBucket& b, int recent, int protected_slot) {
#if defined(__SSE2__)
    // Each slot's key is its priority times 8 plus its number, in a 16-bit lane: the least key is
    // the slot. The two slots left out, and the eighth lane, get a key above every other.
    __m128i key = _mm_setzero_si128();
    key = _mm_insert_epi16(key, b.slots[0], 0);
    key = _mm_insert_epi16(key, b.slots[7], 1);
    key = _mm_insert_epi16(key, b.slots[14], 2);
    key = _mm_insert_epi16(key, b.slots[21], 3);
    key = _mm_insert_epi16(key, b.slots[28], 4);
    key = _mm_insert_epi16(key, b.slots[35], 5);
    key = _mm_insert_epi16(key, b.slots[42], 6);
    const __m128i number = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i left_out =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(number, _mm_set1_epi16(static_cast<int16_t>(recent))),
                                  _mm_cmpeq_epi16(number, _mm_set1_epi16(static_cast<int16_t>(protected_slot)))),
                     _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1));
    key = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(key, 3), number), _mm_and_si128(left_out, _mm_set1_epi16(0x7FFF)));
    key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(1, 0, 3, 2)));
    key = _mm_min_epi16(key, _mm_shuffle_epi32(key, _MM_SHUFFLE(2, 3, 0, 1)));
    key = _mm_min_epi16(key, _mm_srli_epi32(key, 16));
    return _mm_cvtsi128_si32(key) & 7;
#else
    int candidate = -1;
    for (int k = 0; k < HashBucket::slot_count; ++k) {
        if (k != recent && k != protected_slot &&
            (candidate < 0 || b.slots[HashBucket::slot_size * k] < b.slots[HashBucket::slot_size * candidate])) {
            candidate = k;
        }
    }
    return candidate;
#endif
}

ContextHashModel::FoundSlot ContextHashModel::search_bucket(HashBucket& b, uint16_t c) {
    const int t = b.recency & 15;
    const int j = matching_slot(b, c);
    if (j >= 0) {
        b.recency = static_cast<uint8_t>(((b.recency << 4) | j) & 255);
        return FoundSlot{b.slot(j), false};
    }
    // No slot has the checksum: replace the lowest-priority one of those not recently used.
    const int candidate = replacement_slot(b, t, b.recency >> 4);
    b.recency = static_cast<uint8_t>(0xF0 | candidate);
    b.checksums[candidate] = c;
    uint8_t* s = b.slot(candidate);
    for (int k = 0; k < HashBucket::slot_size; ++k) s[k] = 0;
    return FoundSlot{s, true};
}

// A hint only: where the byte lookup of context k will find a context completed exactly once,
// the two lookups that fill in its histories are fetched now, so that the contexts' fetches
// overlap instead of following one another.
void ContextHashModel::prefetch_fill_ins() const {
    for (int i = 0; i < contexts_set_; ++i) {
        const uint32_t h = arrays().hashes[i];
        const HashBucket& b = buckets_[bucket_index(h, 1)];
        const uint16_t c = static_cast<uint16_t>(h >> 16);
        // As in a lookup, the slot used last is most often the one.
        int j = b.recency & 15;
        if (b.checksums[j] != c) j = matching_slot(b, c);
        if (j < 0) continue;
        const uint8_t* slot = b.slots + HashBucket::slot_size * j;
        if (slot[run_count_byte] != 2) continue;
        const int w = slot[run_count_byte + 1];
        prefetch(h, (w + 256) >> 6);
        prefetch(h, (w + 256) >> 3);
    }
}

// A context completed exactly once has its later bit histories unstored; write them now as
// single-observation states (1 = one zero, 2 = one one) of the byte w that followed it.
void ContextHashModel::fill_in_single_occurrence(uint32_t h, int w) {
    auto bit = [w](int k) { return (w >> k) & 1; };
    uint8_t* s = lookup(h, (w + 256) >> 6);
    s[0] = static_cast<uint8_t>(1 + bit(5));
    s[1 + bit(5)] = static_cast<uint8_t>(1 + bit(4));
    s[3 + 2 * bit(5) + bit(4)] = static_cast<uint8_t>(1 + bit(3));
    s = lookup(h, (w + 256) >> 3);
    s[0] = static_cast<uint8_t>(1 + bit(2));
    s[1 + bit(2)] = static_cast<uint8_t>(1 + bit(1));
    s[3 + 2 * bit(2) + bit(1)] = static_cast<uint8_t>(1 + bit(0));
}

// Run record: count 2 after the first completion, +2 per repeat (an even count means always the
// same byte), 1 after a different byte; the byte is the last one that followed.
void ContextHashModel::update_run(uint8_t* run, int last_byte) {
    if (run[0] == 0) {
        run[0] = 2;
        run[1] = static_cast<uint8_t>(last_byte);
    } else if (run[1] != last_byte) {
        run[0] = 1;
        run[1] = static_cast<uint8_t>(last_byte);
    } else if (run[0] <= 253) {
        run[0] = static_cast<uint8_t>(run[0] + 2);
    }
}

// What a bit position asks of each context's slot: a new lookup (at the byte boundary, with the
// byte's run work, or at 2 and 5), or a history chosen within the slot found last.
enum class SlotStep { ByteLookup, FirstGroupLookup, SecondGroupLookup };

// Steps 1-2 of each context's turn at a lookup, in context order: advance the last bit's history,
// then find this bit's. Each context's history and run record are read at its own turn, because a
// later context's lookup may replace a slot that an earlier one refers to.
//
// The run arrays hold the records as they stood when last read. At the lookups of bit positions
// 0 and 5 the records may change under the walk: at 0 each context's old record is updated and
// its new one found, and at 5 the advanced history (bytes 3-6 of a group's slot) may be another
// slot's run record when tables are small. There each record is read at its context's turn, and
// all are read again once the bit's inputs are made. At bit position 2 only a replacement can
// change a record, and it empties the whole slot: the arrays are patched where one does. Returns
// whether the arrays must be read again once the bit's inputs are made.
template <int Step>
bool ContextHashModel::walk(int partial_byte, int last_byte, int bit) {
    constexpr SlotStep step = static_cast<SlotStep>(Step);
    const int n = contexts_set_;
    // The tables live in locals: the byte stores below could otherwise alias the array pointers,
    // and every one would be read again after each store. The table is the buckets' first byte,
    // so that a slot's offset is worked out from its bucket and place alone.
    HashBucket* const buckets = buckets_.data();
    uint8_t* const table = reinterpret_cast<uint8_t*>(buckets);
    ContextArrays& a = arrays();
    int32_t* const slots = a.slot;
    int32_t* const lookup_slots = a.lookup_slot;
    int32_t* const runs = a.run;
    const uint32_t* const hashes = a.hashes;
    uint8_t* const states = a.states;
    uint8_t* const run_counts = a.run_counts;
    uint8_t* const run_bytes = a.run_bytes;
    const uint32_t mask = bucket_mask_;
    bool runs_changed = step != SlotStep::FirstGroupLookup;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        int32_t slot = slots[k];
        if (slot >= 0) table[slot] = static_cast<uint8_t>(advance_state(table[slot], bit, random_));
        if constexpr (step == SlotStep::FirstGroupLookup) {
            if (run_counts[k] == 0) {
                slots[k] = -1;
                states[k] = 0;
            } else {
                const FoundSlot found = find_slot(buckets, mask, hashes[k], partial_byte);
                slot = static_cast<int32_t>(found.slot - table);
                lookup_slots[k] = slot;
                slots[k] = slot;
                states[k] = found.slot[0];
                if (found.replaced) [[unlikely]]
                    runs_changed |= clear_replaced_runs(slot, i, n);
            }
            continue;
        } else if (step == SlotStep::SecondGroupLookup && table[runs[k]] == 0) {
            slots[k] = -1;
            states[k] = 0;
        } else {
            uint8_t* found = find_slot(buckets, mask, hashes[k], partial_byte).slot;
            slot = static_cast<int32_t>(found - table);
            lookup_slots[k] = slot;
            if constexpr (step == SlotStep::ByteLookup) {
                if (found[run_count_byte] == 2) {
                    fill_in_single_occurrence(hashes[k], found[run_count_byte + 1]);
                    found[6] = 0;
                }
                update_run(table + runs[k], last_byte);
                runs[k] = slot + run_count_byte;
                // The slot is this byte's run record too: read from it directly.
                run_counts[k] = found[run_count_byte];
                run_bytes[k] = found[run_count_byte + 1];
                slots[k] = slot;
                states[k] = found[0];
                continue;
            }
            slots[k] = slot;
            states[k] = found[0];
        }
        // At 5 the record may have changed under the walk: it is read at this context's turn.
        const uint8_t* run = table + runs[k];
        run_counts[k] = run[0];
        run_bytes[k] = run[1];
    }
    return runs_changed;
}

// A group lookup of context `current` emptied the slot at `replaced_slot`: the run arrays of the
// contexts whose record lay there read zeros from now on. Returns whether one of them had its
// turn already (its arrays then keep what it read, for this bit's inputs).
bool ContextHashModel::clear_replaced_runs(int32_t replaced_slot, int current, int n) {
    bool earlier = false;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (arrays().run[k] != replaced_slot + run_count_byte) continue;
        if (i < current) {
            earlier = true;
        } else {
            arrays().run_counts[k] = 0;
            arrays().run_bytes[k] = 0;
        }
    }
    return earlier;
}

// Between lookups nothing writes a run record (the histories advanced then are never a slot's
// run bytes), so the arrays hold them from the end of each lookup on.
void ContextHashModel::refresh_runs() {
    ContextArrays& a = arrays();
    kernels_.read_runs(table(), a.run, contexts_set_, a.run_counts, a.run_bytes);
}

// The hints go out before the step rather than after it: the step reads no run record, and the
// fetches get longer to arrive.
int ContextHashModel::step_after_prefetch(int partial_byte) {
    prefetch_next_lookups(partial_byte);
    return kernels_.context_step(step_);
}

int ContextHashModel::contribute_at_lookup(NeuralMixer& mixer, int partial_byte, int bit_pos, int last_byte, int bit) {
    ContextInputBatch& batch = set_bit(mixer, partial_byte, bit_pos, bit);
    bool runs_changed;
    if (bit_pos == 0) {
        prefetch_fill_ins();
        runs_changed = walk<int(SlotStep::ByteLookup)>(partial_byte, last_byte, bit);
    } else if (bit_pos == 2) {
        runs_changed = walk<int(SlotStep::FirstGroupLookup)>(partial_byte, last_byte, bit);
    } else {
        runs_changed = walk<int(SlotStep::SecondGroupLookup)>(partial_byte, last_byte, bit);
    }
    const int known = kernels_.context_inputs(batch);
    if (runs_changed) refresh_runs();
    return known;
}

// One bit before the lookups at bit positions 2 and 5 their bucket is one of two neighbours,
// taken as the next one in memory (past the table's last bucket that is the end of the table,
// where a prefetch only misses).
void ContextHashModel::prefetch_next_lookups(int partial_byte) const {
    const HashBucket* const buckets = buckets_.data();
    const uint8_t* const run_counts = arrays().run_counts;
    const uint32_t* const hashes = arrays().hashes;
    const int n = contexts_set_;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (run_counts[k] == 0) continue;
        const HashBucket* b = buckets + bucket_index(hashes[k], 2 * partial_byte);
        __builtin_prefetch(b);
        __builtin_prefetch(b + 1);
    }
}

}  // namespace zarvo
