// FixedRecordModel: data made of fixed-length records. It adopts the spacing that keeps recurring
// between equal bytes as the record length and predicts from the bytes one and two records back
// and the column in the record; two more contexts say how far back the last byte and the last
// pair occurred.
#pragma once

#include <array>
#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class FixedRecordModel {
public:
    static constexpr int context_count = 7;
    static constexpr int input_count = 6 * context_count;
    // A spacing becomes the record length once confirmed more often than this.
    static constexpr int adoption_count = 15;

    explicit FixedRecordModel(ModelContext& context);

    // Its steps, as a ByteStepModel (model/specialised/specialised_model.h) has them: the byte
    // boundary's work, then once per coded bit the inputs.
    void begin_byte();
    void contribute(NeuralMixer& mixer) {
        contexts_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, static_cast<int>(back(1)), state_.bit);
    }

    int32_t record_length() const { return record_length_; }
    int32_t candidate_1() const { return candidate_1_; }
    int32_t candidate_2() const { return candidate_2_; }
    int32_t candidate_1_count() const { return candidate_1_count_; }
    int32_t candidate_2_count() const { return candidate_2_count_; }
    // The context values given at the latest byte boundary.
    const std::array<uint32_t, context_count>& contexts() const { return contexts_; }

private:
    bool spacing_counts(uint8_t b, int32_t r) const;
    void confirm(int32_t r);
    void adopt();
    uint32_t back(uint32_t k) const { return state_.back(k); }

    const ModelState& state_;
    // Per byte value, the position after each of its last four occurrences (0: not seen).
    ZeroedArray<int32_t> seen_at_1_;
    ZeroedArray<int32_t> seen_at_2_;
    ZeroedArray<int32_t> seen_at_3_;
    ZeroedArray<int32_t> seen_at_4_;
    // Per pair of bytes (earlier byte high), the position after its last occurrence.
    ZeroedArray<int32_t> pair_seen_at_;
    ContextHashModel contexts_model_;
    int32_t record_length_ = 2;
    int32_t candidate_1_ = 3;
    int32_t candidate_2_ = 4;
    int32_t candidate_1_count_ = 0;
    int32_t candidate_2_count_ = 0;
    std::array<uint32_t, context_count> contexts_{};
};

}  // namespace zarvo
