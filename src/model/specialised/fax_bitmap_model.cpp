#include "model/specialised/fax_bitmap_model.h"

#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo {

FaxBitmapModel::FaxBitmapModel(ModelContext& context)
    : state_(context.state), states_(state_count), estimators_(context_count) {}

void FaxBitmapModel::contribute(NeuralMixer& mixer) {
    const int bit = state_.bit;
    // Three indices may name one state (all start at 0): each advance sees the one before.
    for (int i = 0; i < context_count; ++i) {
        uint8_t& s = states_[static_cast<size_t>(context_[static_cast<size_t>(i)])];
        s = static_cast<uint8_t>(next_state(s, bit));
    }

    // The rows above are read one byte to the right of the byte being coded: 8 pixels ahead.
    if (state_.bit_pos == 0) {
        for (int d = 1; d <= 3; ++d) bytes_above_[static_cast<size_t>(d)] = state_.back(row_bytes * d - 1);
    }
    const int shift = 7 - state_.bit_pos;
    row_bits_[0] = row_bits_[0] * 2 + static_cast<uint32_t>(bit);
    for (size_t d = 1; d <= 3; ++d) row_bits_[d] = row_bits_[d] * 2 + ((bytes_above_[d] >> shift) & 1u);

    const uint32_t r0 = row_bits_[0], r1 = row_bits_[1], r2 = row_bits_[2], r3 = row_bits_[3];
    context_[0] = static_cast<int>((r0 & 7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0));
    context_[1] = static_cast<int>(256 + ((r0 & 1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80)));
    context_[2] = static_cast<int>(512 + ((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800)));

    for (int i = 0; i < context_count; ++i) {
        const int s = states_[static_cast<size_t>(context_[static_cast<size_t>(i)])];
        mixer.add_input(logit(estimators_.predict(i, s, bit) >> 4));
    }
}

}  // namespace zarvo
