#include "model/longest_match_model.h"

#include <algorithm>

#include "model/core/probability.h"

namespace zarvo {

LongestMatchModel::LongestMatchModel(const ModelState& state)
    : state_(state), match_table_(state.mem_unit()), table_mask_(static_cast<uint32_t>(state.mem_unit() - 1)) {}

void LongestMatchModel::find_or_extend() {
    const int c1 = static_cast<int>(state_.last_bytes & 255);
    match_hash_ = (match_hash_ * 7976u + static_cast<uint32_t>(c1) + 1u) & table_mask_;
    const uint32_t byte_pos = static_cast<uint32_t>(state_.byte_pos);
    if (match_length_ > 0) {
        ++match_ptr_;
        ++match_length_;
    } else {
        match_ptr_ = static_cast<uint32_t>(match_table_[match_hash_]);
        const uint32_t ptr = match_ptr_;
        if (ptr != 0 && byte_pos - ptr < static_cast<uint32_t>(state_.history.size())) {
            while (match_length_ <= max_length - 1) {
                const uint32_t back = static_cast<uint32_t>(match_length_) + 1;
                if (state_.history.at(ptr - back) != state_.history.at(byte_pos - back)) break;
                ++match_length_;
            }
        }
    }
    match_table_[match_hash_] = state_.byte_pos;
    match_length_at_byte_ = match_length_;
    match_length_ = std::min(match_length_, max_length);

    // The pointer, the byte before it and the history stay as they are until the byte ends, so
    // the byte that the match predicts and the strength of its inputs are fixed for the byte.
    if (match_length_ != 0 && state_.history.at(match_ptr_ - 1) != c1) match_length_ = 0;
    predicted_byte_ = state_.history.at(match_ptr_) + 256;
    length_input_ = scaled_log2(match_length_) * 4;
    capped_length_input_ = std::min(match_length_, 32) * 64;
}

}  // namespace zarvo
