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

namespace zarvo {

class IndirectHistoryModel {
public:
    static constexpr int context_count = 5;
    static constexpr int input_count = 6 * context_count;

    explicit IndirectHistoryModel(ModelContext& context);

    // The work of a byte boundary: takes in the byte just completed and gives the hashed contexts
    // their values for the next byte. contribute() does it at bit position 0 unless it was called
    // before, earlier in that call of the ensemble, so that the buckets are fetched meanwhile.
    void begin_byte();

    // Once per coded bit, after the coding state has advanced. Returns how many of its contexts
    // have a history for this bit. Until the run's first byte is complete it has no contexts and
    // adds no inputs.
    int contribute(NeuralMixer& mixer);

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
    bool byte_begun_ = false;
};

}  // namespace zarvo
