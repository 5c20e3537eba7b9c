// LongestMatchModel: finds the most recent earlier place in the history where the last few
// bytes occurred and predicts that what followed then follows now, with a confidence that grows
// with the length of the agreement. Its length also switches the ensemble to its long-match
// set-up.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class LongestMatchModel {
public:
    static constexpr int max_length = 2047;

    explicit LongestMatchModel(const ModelState& state);

    // Adds two inputs and returns the match length as of the last byte boundary.
    int predict(NeuralMixer& mixer) {
        if (state_.bit_pos == 0) find_or_extend();
        // Once the byte parts from the predicted one, the match is lost until the next byte.
        const int shift = 8 - state_.bit_pos;
        int sign = 0;
        if (match_length_ != 0 && (predicted_byte_ >> shift) == state_.partial_byte) {
            sign = ((predicted_byte_ >> (shift - 1)) & 1) * 2 - 1;
        } else {
            match_length_ = 0;
        }
        int16_t* in = mixer.reserve_inputs(2);
        in[0] = static_cast<int16_t>(sign * length_input_);
        in[1] = static_cast<int16_t>(sign * capped_length_input_);
        return match_length_at_byte_;
    }

    // A hint only: the table entry that the byte boundary after the byte c1 reads.
    void prefetch_entry(uint32_t c1) const {
        __builtin_prefetch(&match_table_[(match_hash_ * 7976u + c1 + 1u) & table_mask_]);
    }
    // The same for c1 and c1 + 1, whose entries are neighbours.
    void prefetch_both_entries(uint32_t c1) const {
        const uint32_t entry = match_hash_ * 7976u + c1 + 1u;
        __builtin_prefetch(&match_table_[entry & table_mask_]);
        __builtin_prefetch(&match_table_[(entry + 1u) & table_mask_]);
    }

    int match_length() const { return match_length_; }
    int match_length_at_byte() const { return match_length_at_byte_; }
    uint32_t match_ptr() const { return match_ptr_; }

private:
    void find_or_extend();

    const ModelState& state_;
    ZeroedArray<int32_t> match_table_;
    uint32_t table_mask_;
    uint32_t match_hash_ = 0;
    uint32_t match_ptr_ = 0;
    int match_length_ = 0;
    int match_length_at_byte_ = 0;
    // For the current byte: the predicted byte with a leading 1 (as the partial byte is kept),
    // and the inputs' magnitudes.
    int predicted_byte_ = 256;
    int length_input_ = 0;
    int capped_length_input_ = 0;
};

}  // namespace zarvo
