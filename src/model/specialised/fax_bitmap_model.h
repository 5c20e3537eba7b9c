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

    // The state indices of the contexts of the next pixel, and the pixel registers: [0] the
    // current row (bit 0 the pixel just coded), [d] the row d up, 8 pixels ahead (bit 8 directly
    // above the next pixel).
    const std::array<int, context_count>& contexts() const { return context_; }
    const std::array<uint32_t, 4>& row_bits() const { return row_bits_; }
    int state(int index) const { return states_[static_cast<size_t>(index)]; }

private:
    const ModelState& state_;
    ZeroedArray<uint8_t> states_;
    StateEstimatorBank estimators_;
    std::array<int, context_count> context_{};
    std::array<uint32_t, 4> row_bits_{};
    // [d]: the byte d rows up and one to the right of the byte being coded.
    std::array<uint32_t, 4> bytes_above_{};
};

}  // namespace zarvo
