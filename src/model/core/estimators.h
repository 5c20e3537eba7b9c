// Small adaptive tables that turn discrete evidence into probabilities. Each call first trains
// what the previous call used on the bit just coded, then looks up the new answer, so every
// instance is called exactly once per coded bit.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo {

// A state estimator's entry after it has learnt `bit`, at the fixed rate of 1/256.
inline uint16_t trained_estimate(int q, int bit) { return static_cast<uint16_t>(q + (((bit << 16) - q + 128) >> 8)); }

// Maps bit-history states to 16-bit probabilities, learning at a fixed rate of 1/256. A bank
// holds the independent estimators of several contexts in one flat table, 256 entries each.
class StateEstimatorBank {
public:
    explicit StateEstimatorBank(int count);

    int predict(int i, int state, int bit) {
        uint16_t* table = &probabilities_[static_cast<size_t>(i) << 8];
        int& context = contexts_[static_cast<size_t>(i)];
        const int q = table[context];
        table[context] = trained_estimate(q, bit);
        context = state;
        return table[state];
    }

    // For kernels that run many estimators at once: per estimator the entry its previous call
    // used, and the tables, 256 entries each.
    int32_t* contexts() { return contexts_.data(); }
    uint16_t* tables() { return probabilities_.data(); }

private:
    ZeroedArray<int32_t> contexts_;  // per estimator, the entry its previous call used
    ZeroedArray<uint16_t> probabilities_;
};

class StateEstimator {
public:
    StateEstimator() : bank_(1) {}
    int predict(int state, int bit) { return bank_.predict(0, state, bit); }

private:
    StateEstimatorBank bank_;
};

// Refines a 12-bit probability under a small context by interpolating between 33 learned points
// along the logit domain.
class SecondaryEstimator {
public:
    explicit SecondaryEstimator(int context_count);

    int refine(int p, int cx, int bit) { return refine_logit(logit(p), cx, bit); }

    // The same, given logit(p): several estimators that refine one probability share it.
    int refine_logit(int s, int cx, int bit) {
        const int target = (bit << 16) + (bit << 8) - 2 * bit;
        uint16_t* t = &table_[static_cast<size_t>(index_)];
        t[0] = static_cast<uint16_t>(t[0] + ((target - t[0]) >> 8));
        t[1] = static_cast<uint16_t>(t[1] + ((target - t[1]) >> 8));
        const int w = s & 127;
        index_ = ((s + 2048) >> 7) + 33 * cx;
        const uint16_t* u = &table_[static_cast<size_t>(index_)];
        return (u[0] * (128 - w) + u[1] * w) >> 11;
    }

    // A hint only: the row of context cx, which a coming refine() will read.
    void prefetch(int cx) const {
        const uint16_t* row = &table_[static_cast<size_t>(33 * cx)];
        __builtin_prefetch(row);
        __builtin_prefetch(row + 32);
    }

private:
    int index_ = 0;
    ZeroedArray<uint16_t> table_;
};

// A table of 16-bit probabilities indexed by a per-byte base plus the partial byte, trained at a
// rate of 1/128 on the bit that the entry used last predicted.
class DirectEstimator {
public:
    explicit DirectEstimator(int32_t entry_count);

    // The base for the coming byte: a multiple of 256 below the entry count.
    void set_base(int32_t cx) { context_ = cx; }

    // Trains the entry used last on `bit`, moves to the entry of this bit and returns its input.
    int contribute(int bit, int partial_byte) {
        uint16_t& t = entries_[static_cast<size_t>(current_)];
        t = static_cast<uint16_t>(t + (((bit << 16) - t + 64) >> 7));
        current_ = context_ + partial_byte;
        return logit(entries_[static_cast<size_t>(current_)] >> 4);
    }

    // A hint only: the 256 entries of the current base.
    void prefetch() const;

    int32_t base() const { return context_; }
    int32_t current_entry() const { return current_; }
    int probability(int32_t entry) const { return entries_[static_cast<size_t>(entry)]; }

private:
    ZeroedArray<uint16_t, 64> entries_;
    int32_t context_ = 0;
    int32_t current_ = 0;
};

}  // namespace zarvo
