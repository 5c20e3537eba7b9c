// JpegCoefficientModel: baseline JPEG images anywhere in the coded stream, modelled as their
// coefficients. The stream parser follows the image marker by marker and decodes its Huffman
// codes bit by bit in step with the coder; the neighbour prediction estimates each next
// coefficient from the blocks above and to the left; this unit hashes that state into contexts
// for a mixer and refiners of its own and hands the ensemble one input.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class JpegCoefficientModel {
public:
    // Inputs added on a call that models JPEG data, none otherwise (the model is not built yet:
    // it adds none).
    static constexpr int input_count = 0;

    explicit JpegCoefficientModel(ModelContext& context);

    // Once per coded bit: non-zero while JPEG data is being modelled.
    int contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
