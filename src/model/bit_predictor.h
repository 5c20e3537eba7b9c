// BitPredictor: the one object the coder asks for the probability of the next bit and tells
// each coded bit. It advances the coding state, runs the model ensemble and refines the
// ensemble's output through a chain of four secondary estimators.
#pragma once

#include <memory>

#include "model/core/model_state.h"

namespace zarvo {

class PredictionChain;

class BitPredictor {
public:
    explicit BitPredictor(ModelState& state);
    ~BitPredictor();
    BitPredictor(const BitPredictor&) = delete;
    BitPredictor& operator=(const BitPredictor&) = delete;

    // 12-bit probability (0..4095) that the next bit is 1.
    int probability() const { return probability_; }

    // Called once after every coded bit, once the coder has stored it in ModelState::bit.
    void learn();

private:
    ModelState& state_;
    int probability_ = 2048;
    // Created by the first learn(), so that level 0, which never learns, allocates no table.
    std::unique_ptr<PredictionChain> chain_;
};

}  // namespace zarvo
