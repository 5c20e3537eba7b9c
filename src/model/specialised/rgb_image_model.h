// RgbImageModel: pixel data of uncompressed images with three bytes per pixel (and of 8-bit grey
// TIFF images). It recognises BMP and little-endian TIFF headers in the coded history and, while
// the pixel data is coded, predicts each byte from the same channel of the neighbouring pixels.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class RgbImageModel {
public:
    // Inputs added on every call while an image is active, none otherwise (the model is not
    // built yet: it adds none).
    static constexpr int input_count = 0;

    explicit RgbImageModel(ModelContext& context);

    // Once per coded bit: the bytes per image row while image data is modelled, else 0.
    int contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
