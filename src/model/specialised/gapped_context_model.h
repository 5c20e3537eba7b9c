// GappedContextModel: sparse contexts: pairs of earlier bytes with gaps between them, and each of
// the last eight bytes alone. For numeric tables, multi-byte samples and interleaved channels.
#pragma once

#include <array>
#include <cstdint>

#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class GappedContextModel {
public:
    static constexpr int pair_context_count = 8;
    static constexpr int single_context_count = 8;
    static constexpr int input_count = 6 * (pair_context_count + single_context_count);

    explicit GappedContextModel(ModelContext& context);

    // Its steps, as a ByteStepModel (model/specialised/specialised_model.h) has them: the byte
    // boundary's work, then once per coded bit the inputs.
    void begin_byte();
    void contribute(NeuralMixer& mixer) {
        const int c1 = state_.back(1);
        pairs_.contribute(mixer, state_.partial_byte, state_.bit_pos, c1, state_.bit);
        singles_.contribute(mixer, state_.partial_byte, state_.bit_pos, c1, state_.bit);
    }

    // The context values given to each hash model at the latest byte boundary.
    const std::array<uint32_t, pair_context_count>& pair_contexts() const { return pair_contexts_; }
    const std::array<uint32_t, single_context_count>& single_contexts() const { return single_contexts_; }

private:
    const ModelState& state_;
    ContextHashModel pairs_;
    ContextHashModel singles_;
    std::array<uint32_t, pair_context_count> pair_contexts_{};
    std::array<uint32_t, single_context_count> single_contexts_{};
};

}  // namespace zarvo
