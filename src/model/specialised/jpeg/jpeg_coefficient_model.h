// JpegCoefficientModel: baseline JPEG images anywhere in the coded stream, modelled as their
// coefficients. The stream parser follows the image marker by marker and decodes its Huffman
// codes bit by bit in step with the coder; the neighbour prediction estimates each next
// coefficient from the blocks above and to the left; this unit hashes that state into nineteen
// contexts of a slot table of its own, mixes their estimates with its own mixer, refines the
// result twice and hands the ensemble one input.
#pragma once

#include <cstdint>
#include <memory>

#include "base/zeroed_array.h"
#include "model/core/estimators.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/jpeg/jpeg_neighbour_prediction.h"
#include "model/specialised/jpeg/jpeg_stream_parser.h"

namespace zarvo {

class JpegCoefficientModel {
public:
    // Inputs added on a call that models JPEG data (none on the others).
    static constexpr int input_count = 1;
    static constexpr int context_count = 19;

    explicit JpegCoefficientModel(ModelContext& context);
    ~JpegCoefficientModel();

    // Once per coded bit: non-zero while JPEG data is being modelled (a scan, and up to the
    // byte boundary after it). Outside an image the parser changes nothing within a byte, so
    // the last seven bits of each byte return at once.
    int contribute(NeuralMixer& mixer) {
        if (context_.state.bit_pos != 0 && parser_.outside()) return parser_.scan_flag();
        return parse_and_model(mixer);
    }

    const JpegDecoderState& decoder() const { return parser_.decoder(); }
    const JpegNeighbourPrediction& prediction() const { return prediction_; }

private:
    struct Modelling;

    int parse_and_model(NeuralMixer& mixer);
    int model(NeuralMixer& mixer);
    // The nineteen context hashes for a code prefix.
    void hash_contexts(int32_t comp, int32_t block_coef, uint32_t code_prefix, uint32_t* h) const;

    ModelContext& context_;
    JpegStreamParser parser_;
    JpegNeighbourPrediction prediction_;
    // The slot table, mixer and refiners, created by the first bit that is modelled.
    std::unique_ptr<Modelling> modelling_;
    // Which of the three bits of a slot comes next; 2 makes the first modelled bit look up.
    int lookup_phase_ = 2;
};

}  // namespace zarvo
