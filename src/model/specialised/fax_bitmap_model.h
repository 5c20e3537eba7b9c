// FaxBitmapModel: treats every bit as a pixel of a one-bit image with rows of 216 bytes (the fax
// line width) and predicts it from the pixels to the left and in the three rows above. It has no
// detection: the ensemble's mixer learns how far to trust it.
#pragma once

#include <array>
#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/estimators.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class FaxBitmapModel {
public:
    static constexpr int context_count = 3;
    static constexpr int input_count = context_count;
    static constexpr int row_bytes = 216;
    // Bit-history states: 256 for context 0, 256 for context 1, 65536 for context 2.
    static constexpr int state_count = 256 + 256 + 65536;

    explicit FaxBitmapModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

    // The state indices of the contexts of the next pixel, and the low 16 bits of the pixel
    // registers: [0] the current row (bit 0 the pixel just coded), [d] the row d up, 8 pixels
    // ahead (bit 8 directly above the next pixel).
    const std::array<int, context_count>& contexts() const { return context_; }
    std::array<uint32_t, 4> row_bits() const {
        std::array<uint32_t, 4> rows{};
        for (int d = 0; d < 4; ++d) rows[static_cast<size_t>(d)] = (row_bits_ >> (row_field_bits * d)) & 0xFFFFu;
        return rows;
    }
    int state(int index) const { return states_[static_cast<size_t>(index)]; }

private:
    const ModelState& state_;
    ZeroedArray<uint8_t> states_;
    StateEstimatorBank estimators_;
    std::array<int, context_count> context_{};
    // The contexts read no more than 16 bits of each pixel register, so the four move on
    // together, one 16-bit field each (row d from bit 16 * d).
    static constexpr int row_field_bits = 16;
    uint64_t row_bits_ = 0;
    // From bit 16 * d: the byte d rows up and one to the right of the byte being coded.
    uint64_t bytes_above_ = 0;
};

}  // namespace zarvo
