#include "model/bit_predictor.h"

namespace zarvo {

// Placeholder until the model ensemble lands: the state advances, the probability stays even.
class PredictionChain {};

BitPredictor::BitPredictor(ModelState& state) : state_(state) {}

BitPredictor::~BitPredictor() = default;

void BitPredictor::learn() {
    state_.advance();
}

}  // namespace zarvo
