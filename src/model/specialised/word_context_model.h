// WordContextModel: text. Contexts from the current word and the four before it (letters folded
// to lower case, bytes 128-255 counted as letters), a hash of every letter so far, and the column
// in the line together with the byte at that column in the line above.
#pragma once

#include <array>
#include <cstdint>

#include "base/memory_accounting.h"
#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class WordContextModel {
public:
    static constexpr int context_count = 14;
    static constexpr int input_count = 6 * context_count;

    explicit WordContextModel(ModelContext& context);

    // Its steps, as a ByteStepModel (model/specialised/specialised_model.h) has them: the byte
    // boundary's work, then once per coded bit the inputs.
    void begin_byte();
    void contribute(NeuralMixer& mixer) {
        contexts_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
    }

    // [0] the word in progress (0: none), [1..4] the words before it, most recent first.
    const std::array<uint32_t, 5>& word_hashes() const { return word_hash_; }
    uint32_t letter_hash() const { return letter_hash_; }
    int32_t last_newline() const { return last_newline_; }
    int32_t previous_newline() const { return previous_newline_; }
    // As of the latest byte boundary: the column in the line (at most 255) and the byte at that
    // column in the line above.
    int column() const { return column_; }
    int above() const { return above_; }
    // The context values given at the latest byte boundary.
    const std::array<uint32_t, context_count>& contexts() const { return contexts_; }

private:
    const ModelState& state_;
    ContextHashModel contexts_model_;
    // A table of mem_unit 32-bit entries that the model never reads or writes: its size counts
    // towards the memory a run reports, without its pages being allocated.
    CountedReservation reserved_;
    std::array<uint32_t, 5> word_hash_{};
    uint32_t letter_hash_ = 0;
    int32_t last_newline_ = -2;
    int32_t previous_newline_ = -3;
    int column_ = 0;
    int above_ = 0;
    std::array<uint32_t, context_count> contexts_{};
};

}  // namespace zarvo
