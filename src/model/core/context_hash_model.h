// ContextHashModel: the workhorse behind most models. Given n context values once per byte, it
// keeps per context, in one shared hash table, a bit-history state for every bit position of the
// following byte plus a run record (the byte that last followed and how often in a row), and
// turns them into six mixer inputs per context per bit.
//
// Memory rules the layout: a bucket is one 64-byte cache line of seven 7-byte slots with 16-bit
// checksums; each context byte costs at most three bucket lookups (at bit positions 0, 2, 5).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/checks.h"
#include "base/zeroed_array.h"
#include "model/core/estimators.h"
#include "model/core/kernel_set.h"
#include "model/core/neural_mixer.h"
#include "model/core/pseudo_random.h"

namespace zarvo {

struct alignas(64) HashBucket {
    static constexpr int slot_count = 7;
    static constexpr int slot_size = 7;

    uint16_t checksums[slot_count];
    // Low nibble: the most recently used slot. High nibble: the one before it (15: none).
    uint8_t recency;
    uint8_t slots[slot_count * slot_size];

    uint8_t* slot(int j) { return slots + slot_size * j; }
};
static_assert(sizeof(HashBucket) == 64);

// Slot layout, by the bit position of the lookup that found it:
//   at 0: byte 0 history of bit 0, bytes 1-2 bit 1, byte 3 run count, byte 4 run byte
//   at 2 and 5: byte 0 the first bit of the group, bytes 1-2 the second, bytes 3-6 the third.
// Byte 0 doubles as the slot's priority when one must be replaced.
inline constexpr int run_count_byte = 3;

class ContextHashModel {
public:
    // `bytes` is a power of two, at least 64.
    ContextHashModel(int64_t bytes, int n, PseudoRandom& random, const KernelSet& kernels);

    int context_count() const { return context_count_; }
    int contexts_set() const { return contexts_set_; }

    // At bit position 0 only, once per context in the same order every byte.
    void add_context(uint32_t cx) { add_contexts(std::array<uint32_t, 1>{cx}); }

    // The same for a whole list of a byte's contexts at once: the count and the table are read
    // once, not again after each hash stored.
    template <size_t N>
    void add_contexts(const std::array<uint32_t, N>& cxs) {
        const int first = contexts_set_;
        // clang-format off
        if (first + static_cast<int>(N) > context_count_) [[unlikely]] {
            // clang-format on
            for (size_t k = 0; first + static_cast<int>(k) < context_count_; ++k) add_context(cxs[k]);
            return;
        }
        uint32_t* const hashes = arrays().hashes + first;
        const HashBucket* const buckets = buckets_.data();
        const uint32_t mask = bucket_mask_;
        for (size_t k = 0; k < N; ++k) {
            const uint32_t h = context_hash(cxs[k], static_cast<uint32_t>(first) + static_cast<uint32_t>(k));
            hashes[k] = h;
            __builtin_prefetch(&buckets[(h + 1u) & mask]);
        }
        contexts_set_ = first + static_cast<int>(N);
    }

    // A whole byte's contexts, all n of them, as their hashes (hash_of each value and position),
    // worked out ahead by a caller that has already fetched their buckets.
    template <size_t N>
    void set_context_hashes(const std::array<uint32_t, N>& hashes) {
        ZARVO_CHECK(contexts_set_ == 0 && static_cast<int>(N) == context_count_);
        std::copy(hashes.begin(), hashes.end(), arrays().hashes);
        contexts_set_ = static_cast<int>(N);
    }
    static uint32_t hash_of(uint32_t cx, int i) { return context_hash(cx, static_cast<uint32_t>(i)); }
    // hash_of(cx, i) and hash_of(cx + 1, i), the second from the first's product.
    static std::pair<uint32_t, uint32_t> hashes_of_both(uint32_t cx, int i) {
        const uint32_t m = cx * context_multiplier + static_cast<uint32_t>(i);
        return {spread(m, static_cast<uint32_t>(i)), spread(m + context_multiplier, static_cast<uint32_t>(i))};
    }
    // A hint only: the bucket that a context of hash h will read at this byte's lookup.
    void prefetch_hash(uint32_t h) const { prefetch(h, 1); }

    // A hint only: the bucket that context value cx at position i will read at this byte's lookup.
    void prefetch_context(uint32_t cx, int i) const { prefetch(context_hash(cx, static_cast<uint32_t>(i)), 1); }

    // Every bit: adds 6 inputs per context set this byte and returns how many of those contexts
    // have a non-empty history for this bit. Inline into the caller's bit: most bits only step
    // within the slots found last, with no call of their own but the kernel's; the lookups go out
    // of line.
    int contribute(NeuralMixer& mixer, int partial_byte, int bit_pos, int last_byte, int bit) {
        if (bit_pos == 0 || bit_pos == 2 || bit_pos == 5)
            return contribute_at_lookup(mixer, partial_byte, bit_pos, last_byte, bit);
        set_bit(mixer, partial_byte, bit_pos, bit);
        // Bits 1, 3 and 6 take the second history of their group, 4 and 7 the third.
        step_.history_byte = bit_pos == 4 || bit_pos == 7 ? 3 + (partial_byte & 3) : 1 + (partial_byte & 1);
        step_.needs_run = bit_pos >= 2;
        if (bit_pos == 1 || bit_pos == 4) return step_after_prefetch(partial_byte);
        if (bit_pos == 7) contexts_set_ = 0;
        return kernels_.context_step(step_);
    }

    // The slot that the lookup rules give for hash h at partial byte `partial` (exposed for tests).
    uint8_t* lookup(uint32_t h, int partial) { return find_slot(h, partial).slot; }
    const HashBucket& bucket(uint32_t index) const { return buckets_[index]; }
    // Context i's run record (count, byte) and its history state for the current bit.
    const uint8_t* run_record(int i) const { return table() + arrays().run[i]; }
    int history_state(int i) const {
        const int32_t s = arrays().slot[i];
        return s >= 0 ? table()[s] : 0;
    }
    uint32_t bucket_count() const { return bucket_mask_ + 1; }

private:
    // Mixing in the position makes equal values at different positions hash apart.
    static constexpr uint32_t context_multiplier = 987654323u;
    static uint32_t context_hash(uint32_t cx, uint32_t i) { return spread(cx * context_multiplier + i, i); }
    static uint32_t spread(uint32_t m, uint32_t i) { return ((m << 16) | (m >> 16)) * 123456791u + i; }
    // The bucket of hash h at the partial byte of the lookup.
    uint32_t bucket_index(uint32_t h, int partial) const { return (h + static_cast<uint32_t>(partial)) & bucket_mask_; }
    // A hint only: the bucket that a lookup of h at `partial` will read.
    void prefetch(uint32_t h, int partial) const { __builtin_prefetch(&buckets_[bucket_index(h, partial)]); }
    // Only the bit's own values change from call to call; the arrays stay where they are.
    ContextInputBatch& set_bit(NeuralMixer& mixer, int partial_byte, int bit_pos, int bit) {
        ContextInputBatch& batch = step_.inputs;
        batch.n = contexts_set_;
        batch.bit = bit;
        batch.bit_pos = bit_pos;
        batch.partial_byte = partial_byte;
        batch.inputs = mixer.reserve_inputs(6 * contexts_set_);
        return batch;
    }
    [[gnu::noinline]] int contribute_at_lookup(NeuralMixer& mixer, int partial_byte, int bit_pos, int last_byte,
                                               int bit);
    [[gnu::noinline]] int step_after_prefetch(int partial_byte);
    void prefetch_next_lookups(int partial_byte) const;
    void prefetch_fill_ins() const;
    static int matching_slot(const HashBucket& b, uint16_t c);
    // A lookup's slot, and whether the lookup emptied it for the hash (a replacement).
    struct FoundSlot {
        uint8_t* slot;
        bool replaced;
    };
    FoundSlot find_slot(uint32_t h, int partial) { return find_slot(buckets_.data(), bucket_mask_, h, partial); }
    // The same on the table and mask that a caller keeps in locals (the table's byte stores
    // would otherwise make the members be read again at every lookup).
    static FoundSlot find_slot(HashBucket* buckets, uint32_t mask, uint32_t h, int partial) {
        HashBucket& b = buckets[(h + static_cast<uint32_t>(partial)) & mask];
        const uint16_t c = static_cast<uint16_t>(h >> 16);
        // Most lookups find the slot used last.
        const int t = b.recency & 15;
        if (b.checksums[t] == c) return FoundSlot{b.slot(t), false};
        return search_bucket(b, c);
    }
    // The rest of a lookup whose checksum is not that of the most recent slot.
    [[gnu::noinline]] static FoundSlot search_bucket(HashBucket& b, uint16_t c);
    static int replacement_slot(const HashBucket& b, int recent, int protected_slot);
    bool clear_replaced_runs(int32_t replaced_slot, int current, int n);
    template <int Step>
    [[gnu::always_inline]] inline bool walk(int partial_byte, int last_byte, int bit);
    void refresh_runs();
    uint8_t* table() { return reinterpret_cast<uint8_t*>(buckets_.data()); }
    const uint8_t* table() const { return reinterpret_cast<const uint8_t*>(buckets_.data()); }
    int32_t offset_of(const uint8_t* p) const { return static_cast<int32_t>(p - table()); }
    void fill_in_single_occurrence(uint32_t h, int w);
    static void update_run(uint8_t* run, int last_byte);

    int context_count_;
    PseudoRandom& random_;
    const KernelSet& kernels_;
    ZeroedArray<HashBucket, 64> buckets_;
    uint32_t bucket_mask_;
    StateEstimatorBank estimators_;
    // Per context, everything outside the table that its bits read and write, side by side in one
    // block: one register reaches all of it, where the walks keep a dozen other values live.
    struct ContextArrays {
        static constexpr int capacity = context_array_padding;
        // Byte offsets into the table: the history byte of the current bit (-1: none), the slot the
        // latest lookup found, and the run record.
        int32_t slot[capacity];
        int32_t lookup_slot[capacity];
        int32_t run[capacity];
        uint32_t hashes[capacity];
        // The value of the estimator entry it read last (see ContextInputBatch).
        int32_t estimator_values[capacity];
        // What the table walk of the current bit found; between lookups the run records hold
        // still, and the arrays keep them.
        uint8_t states[capacity];
        uint8_t run_counts[capacity];
        uint8_t run_bytes[capacity];
    };
    ContextArrays& arrays() { return *arrays_.data(); }
    const ContextArrays& arrays() const { return *arrays_.data(); }
    ZeroedArray<ContextArrays> arrays_;
    int contexts_set_ = 0;
    // What the kernels are handed; the per-bit fields are set by each call.
    ContextStep step_{};
};

}  // namespace zarvo
