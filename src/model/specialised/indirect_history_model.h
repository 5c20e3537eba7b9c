// IndirectHistoryModel: Predicts from what followed earlier occurrences of the last byte and the last two
// bytes.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class IndirectHistoryModel {
public:
    // Inputs added on every call (the model is not built yet: it adds none).
    static constexpr int input_count = 0;

    explicit IndirectHistoryModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
