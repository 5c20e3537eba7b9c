// FixedRecordModel: Data made of fixed-length records: it adopts the spacing that keeps recurring between
// equal bytes as the record length and predicts from the bytes one and two records back.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class FixedRecordModel {
public:
    // Inputs added on every call (the model is not built yet: it adds none).
    static constexpr int input_count = 0;

    explicit FixedRecordModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
