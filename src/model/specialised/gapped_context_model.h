// GappedContextModel: Sparse contexts: pairs of earlier bytes with gaps between them, and each of the last
// eight bytes alone. For numeric tables, multi-byte samples and interleaved channels.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class GappedContextModel {
public:
    // Inputs added on every call (the model is not built yet: it adds none).
    static constexpr int input_count = 0;

    explicit GappedContextModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
