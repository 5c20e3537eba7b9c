// IndirectHistoryModel: predicts from what followed earlier occurrences of the last byte and of
// the last two bytes. It remembers the last four bytes that followed each byte value and the last
// two that followed each pair, and joins them with the current byte or pair as contexts.
#pragma once

#include <array>
#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class IndirectHistoryModel {
public:
    static constexpr int context_count = 5;
    static constexpr int input_count = 6 * context_count;

    explicit IndirectHistoryModel(ModelContext& context);

    // Its steps, as a ByteStepModel (model/specialised/specialised_model.h) has them: the byte
    // boundary's work, then once per coded bit the inputs.
    void begin_byte();
    void contribute(NeuralMixer& mixer) {
        contexts_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
    }

    // The context values given at the latest byte boundary.
    const std::array<uint32_t, context_count>& contexts() const { return contexts_; }

private:
    const ModelState& state_;
    // Per byte value, the last four bytes that followed it, the most recent lowest.
    ZeroedArray<uint32_t> followers_of_byte_;
    // Per pair (earlier byte high), the last two bytes that followed it, the most recent lowest.
    ZeroedArray<uint16_t> followers_of_pair_;
    ContextHashModel contexts_model_;
    std::array<uint32_t, context_count> contexts_{};
};

}  // namespace zarvo
