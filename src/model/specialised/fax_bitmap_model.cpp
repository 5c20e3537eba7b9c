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
        bytes_above_ = 0;
        for (int d = 1; d <= 3; ++d) bytes_above_ |= uint64_t{state_.back(row_bytes * d - 1)} << (row_field_bits * d);
    }
    // Each register moves on by one pixel: its own bit 0 takes the pixel just coded or the pixel
    // of its byte above, as its bit 15 leaves.
    constexpr uint64_t field_lows = 0x0001000100010001u;
    const uint64_t entering = ((bytes_above_ >> (7 - state_.bit_pos)) & (field_lows - 1)) | static_cast<uint64_t>(bit);
    const uint64_t r = ((row_bits_ << 1) & ~field_lows) | entering;
    row_bits_ = r;

    const std::array<int, context_count> next = {
        static_cast<int>((r & 7) | ((r >> 20) & 0x38) | ((r >> 35) & 0xC0)),
        static_cast<int>(256 + ((r & 1) | ((r >> 20) & 0x3E) | ((r >> 34) & 0x40) | ((r >> 49) & 0x80))),
        static_cast<int>(512 + ((r & 0x3F) ^ ((r >> 16) & 0x3FFE) ^ ((r >> 30) & 0x7F00) ^ ((r >> 43) & 0xF800))),
    };
    context_ = next;

    int16_t* in = mixer.reserve_inputs(input_count);
    for (int i = 0; i < context_count; ++i) {
        const int s = states[static_cast<size_t>(next[static_cast<size_t>(i)])];
        in[i] = static_cast<int16_t>(logit(estimators_.predict(i, s, bit) >> 4));
    }
}

}  // namespace zarvo
