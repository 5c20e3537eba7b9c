// FaxBitmapModel: Treats every bit as a pixel of a one-bit image with rows of 216 bytes (the fax line
// width) and predicts it from the pixels to the left and in the three rows above. It has no
// detection: the ensemble's mixer learns how far to trust it.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class FaxBitmapModel {
public:
    // Inputs added on every call (the model is not built yet: it adds none).
    static constexpr int input_count = 0;

    explicit FaxBitmapModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
