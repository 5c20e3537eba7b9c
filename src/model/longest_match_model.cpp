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
}

int LongestMatchModel::predict(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) find_or_extend();
    match_length_ = std::min(match_length_, max_length);
    int sign = 0;
    const uint32_t ptr = match_ptr_;
    const int c1 = static_cast<int>(state_.last_bytes & 255);
    if (match_length_ != 0 && state_.history.at(ptr - 1) == c1 && state_.agrees(state_.history.at(ptr))) {
        sign = state_.predicted_bit(state_.history.at(ptr)) ? 1 : -1;
    } else {
        match_length_ = 0;
    }
    mixer.add_input(sign * scaled_log2(match_length_) * 4);
    mixer.add_input(sign * std::min(match_length_, 32) * 64);
    return match_length_at_byte_;
}

}  // namespace zarvo
