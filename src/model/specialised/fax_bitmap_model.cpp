#include "model/specialised/fax_bitmap_model.h"

#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo {

FaxBitmapModel::FaxBitmapModel(ModelContext& context)
    : state_(context.state), states_(state_count), estimators_(context_count) {}

void FaxBitmapModel::contribute(NeuralMixer& mixer) {
    const int bit = state_.bit;
    const uint8_t* transitions = bit_history_bytes();
    uint8_t* states = states_.data();
    // Three indices may name one state (all start at 0): each advance sees the one before.
    for (const int cx : context_) {
        uint8_t& s = states[static_cast<size_t>(cx)];
        s = transitions[4 * static_cast<size_t>(s) + static_cast<size_t>(bit)];
    }

    // The rows above are read one byte to the right of the byte being coded: 8 pixels ahead.
    if (state_.bit_pos == 0) {
        for (int d = 1; d <= 3; ++d) bytes_above_[static_cast<size_t>(d)] = state_.back(row_bytes * d - 1);
    }
    const int shift = 7 - state_.bit_pos;
    const uint32_t r0 = row_bits_[0] * 2 + static_cast<uint32_t>(bit);
    const uint32_t r1 = row_bits_[1] * 2 + ((bytes_above_[1] >> shift) & 1u);
    const uint32_t r2 = row_bits_[2] * 2 + ((bytes_above_[2] >> shift) & 1u);
    const uint32_t r3 = row_bits_[3] * 2 + ((bytes_above_[3] >> shift) & 1u);
    row_bits_ = {r0, r1, r2, r3};

    const std::array<int, context_count> next = {
        static_cast<int>((r0 & 7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0)),
        static_cast<int>(256 + ((r0 & 1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80))),
        static_cast<int>(512 + ((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800))),
    };
    context_ = next;

    int16_t* in = mixer.reserve_inputs(input_count);
    for (int i = 0; i < context_count; ++i) {
        const int s = states[static_cast<size_t>(next[static_cast<size_t>(i)])];
        in[i] = static_cast<int16_t>(logit(estimators_.predict(i, s, bit) >> 4));
    }
}

}  // namespace zarvo
