#include "model/core/estimators.h"

#include "model/core/kernel_set.h"

namespace zarvo {

// The entries past the count are padding that vector kernels may read whole; the tables end with
// two spare entries, so that a kernel may read any entry as the low half of a 32-bit word.
StateEstimatorBank::StateEstimatorBank(int count)
    : contexts_(padded_context_count(count)), probabilities_(count * 256 + 2) {
    uint16_t initial[256];
    for (int s = 0; s < 256; ++s) {
        int n0 = zero_count(s);
        int n1 = one_count(s);
        // Deterministic histories start near certainty, as if each bit had been seen 64 times.
        if (n0 == 0) n1 *= 64;
        if (n1 == 0) n0 *= 64;
        initial[s] = static_cast<uint16_t>(((n1 << 16) + 65536) / (n0 + n1 + 2));
    }
    for (int i = 0; i < count; ++i) {
        for (int s = 0; s < 256; ++s) probabilities_[static_cast<size_t>(i * 256 + s)] = initial[s];
    }
}

SecondaryEstimator::SecondaryEstimator(int context_count) : table_(context_count * 33) {
    uint16_t row[33];
    for (int j = 0; j < 33; ++j) row[j] = static_cast<uint16_t>(interpolated_logistic(128 * j - 2048) * 16);
    for (int c = 0; c < context_count; ++c) {
        for (int j = 0; j < 33; ++j) table_[static_cast<size_t>(c * 33 + j)] = row[j];
    }
}

DirectEstimator::DirectEstimator(int32_t entry_count) : entries_(entry_count) {
    constexpr uint16_t even_odds = 32768;
    for (int32_t i = 0; i < entry_count; ++i) entries_[static_cast<size_t>(i)] = even_odds;
}

void DirectEstimator::prefetch() const { __builtin_prefetch(&entries_[static_cast<size_t>(context_)]); }

}  // namespace zarvo
