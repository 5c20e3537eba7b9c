/*
 * At each byte boundary the gap since the last byte's previous occurrence is tested as a record
 * length. Regular gaps raise the count of one of two candidates, and a count past the threshold
 * replaces the length in use. That length then selects the earlier bytes and the column that go
 * into the contexts. The position tables are read first and updated last, so that gaps reach back
 * to earlier occurrences.
 */
#include "model/specialised/fixed_record_model.h"

#include <algorithm>

#include "model/core/probability.h"

namespace zarvo {

namespace {

// Positions are 32-bit counters; their differences wrap with them.
int32_t distance(int32_t from, int32_t to) {
    // Subtracting as unsigned avoids signed overflow: from 2147483647 to -2147483648 gives 1.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// About 16 * log2(d) for any 32-bit distance.
uint32_t distance_log(uint32_t d) {
    if (d <= 0xFFFF) return static_cast<uint32_t>(scaled_log2(static_cast<int>(d)));
    // Dropping 8 bits takes 8 off the logarithm, and 16 * 8 = 128 puts it back: 0x10000 gives
    // about 128 + 128 = 256.
    if (d <= 0xFFFFFF) return static_cast<uint32_t>(scaled_log2(static_cast<int>(d >> 8))) + 128;
    return static_cast<uint32_t>(scaled_log2(static_cast<int>(d >> 16))) + 256;
}

}  // namespace

FixedRecordModel::FixedRecordModel(ModelContext& context)
    : state_(context.state),
      seen_at_1_(256),
      seen_at_2_(256),
      seen_at_3_(256),
      seen_at_4_(256),
      pair_seen_at_(65536),
      contexts_model_(int64_t{4} * context.state.mem_unit(), context_count, context.random, context.kernels) {}

// Five equally spaced occurrences of b, this one included; short spacings need seven.
bool FixedRecordModel::spacing_counts(uint8_t b, int32_t r) const {
    if (r <= 1) return false;
    if (distance(seen_at_2_[b], seen_at_1_[b]) != r || distance(seen_at_3_[b], seen_at_2_[b]) != r ||
        distance(seen_at_4_[b], seen_at_3_[b]) != r) {
        return false;
    }
    const uint32_t u = static_cast<uint32_t>(r);
    // For r = 4 the sixth and seventh occurrences lie 20 and 24 bytes before this one, at back(21)
    // and back(25).
    return r > 15 || (back(5 * u + 1) == b && back(6 * u + 1) == b);
}

// A new spacing evicts the candidate with the lower count, or candidate 1 on a tie.
void FixedRecordModel::confirm(int32_t r) {
    if (r == candidate_1_) {
        ++candidate_1_count_;
    } else if (r == candidate_2_) {
        ++candidate_2_count_;
    } else if (candidate_1_count_ > candidate_2_count_) {
        candidate_2_ = r;
        candidate_2_count_ = 1;
    } else {
        candidate_1_ = r;
        candidate_1_count_ = 1;
    }
}

// A count keeps growing past the threshold while its length is the one in use.
void FixedRecordModel::adopt() {
    if (candidate_1_count_ > adoption_count && record_length_ != candidate_1_) {
        record_length_ = candidate_1_;
        // With both counts cleared, the next change takes sixteen new confirmations, and the
        // second test fails in this call.
        candidate_1_count_ = candidate_2_count_ = 0;
    }
    if (candidate_2_count_ > adoption_count && record_length_ != candidate_2_) {
        record_length_ = candidate_2_;
        candidate_1_count_ = candidate_2_count_ = 0;
    }
}

void FixedRecordModel::begin_byte() {
    const int32_t pos = state_.byte_pos;
    const uint8_t b = static_cast<uint8_t>(back(1));
    const uint32_t pair = state_.last_bytes & 0xFFFF;

    const int32_t r = distance(seen_at_1_[b], pos);
    if (spacing_counts(b, r)) confirm(r);
    adopt();

    const uint32_t length = static_cast<uint32_t>(record_length_);
    // The length starts at 2 and confirm() only receives spacings above 1, so the divisor is never
    // zero.
    const uint32_t col = static_cast<uint32_t>(pos) % length;
    const uint32_t d1 = static_cast<uint32_t>(std::min(r, 255));
    const uint32_t g = distance_log(static_cast<uint32_t>(pos) - static_cast<uint32_t>(pair_seen_at_[pair]));
    const uint32_t above = back(length);
    contexts_ = {
        (uint32_t{b} << 8) | d1,
        (back(1) << 17) | (back(2) << 9) | (g >> 2),
        (back(1) << 8) | above,
        length | (above << 10) | (back(2 * length) << 18),
        length | (above << 10) | (col << 18),
        length | (back(1) << 10) | (col << 18),
        col | (length << 12),
    };
    contexts_model_.add_contexts(contexts_);

    // Oldest first: the reverse order would copy pos into all four tables.
    seen_at_4_[b] = seen_at_3_[b];
    seen_at_3_[b] = seen_at_2_[b];
    seen_at_2_[b] = seen_at_1_[b];
    seen_at_1_[b] = pos;
    pair_seen_at_[pair] = pos;
}

}  // namespace zarvo
