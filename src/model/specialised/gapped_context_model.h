// GappedContextModel: sparse contexts: pairs of earlier bytes with gaps between them, and each of
// the last eight bytes alone. For numeric tables, multi-byte samples and interleaved channels.
#pragma once

#include <array>
#include <cstdint>

#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class GappedContextModel {
public:
    static constexpr int pair_context_count = 8;
    static constexpr int single_context_count = 8;
    static constexpr int input_count = 6 * (pair_context_count + single_context_count);

    explicit GappedContextModel(ModelContext& context);

    // The work of a byte boundary: takes in the byte just completed and gives the hashed contexts
    // their values for the next byte. contribute() does it at bit position 0 unless it was called
    // before, earlier in that call of the ensemble, so that the buckets are fetched meanwhile.
    void begin_byte();

    // Once per coded bit, after the coding state has advanced. Returns how many of its contexts
    // have a history for this bit. Until the run's first byte is complete it has no contexts and
    // adds no inputs.
    int contribute(NeuralMixer& mixer);

    // The context values given to each hash model at the latest byte boundary.
    const std::array<uint32_t, pair_context_count>& pair_contexts() const { return pair_contexts_; }
    const std::array<uint32_t, single_context_count>& single_contexts() const { return single_contexts_; }

private:
    const ModelState& state_;
    ContextHashModel pairs_;
    ContextHashModel singles_;
    std::array<uint32_t, pair_context_count> pair_contexts_{};
    std::array<uint32_t, single_context_count> single_contexts_{};
    bool byte_begun_ = false;
};

}  // namespace zarvo
