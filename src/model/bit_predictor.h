// BitPredictor: the one object the coder asks for the probability of the next bit and tells
// each coded bit. It advances the coding state, runs the model ensemble and refines the
// ensemble's output through a chain of four secondary estimators.
#pragma once

#include <cstdio>
#include <memory>

#include "model/core/kernel_set.h"
#include "model/core/model_context.h"
#include "model/core/model_state.h"

namespace zarvo {

class PredictionChain;

class BitPredictor {
public:
    // Every kernel set gives the same probabilities; the caller chooses one (the fastest this
    // processor offers, or in tests the scalar reference). The models' messages go to `messages`
    // (dropped without one). With a trace file, the probability of
    // every coded bit is appended to it as a little-endian 16-bit value, for finding the first bit
    // where two implementations part.
    explicit BitPredictor(ModelState& state, const KernelSet& kernels, MessageSink* messages = nullptr,
                          std::FILE* trace = nullptr);
    ~BitPredictor();
    BitPredictor(const BitPredictor&) = delete;
    BitPredictor& operator=(const BitPredictor&) = delete;

    // 12-bit probability (0..4095) that the next bit is 1.
    int probability() const { return probability_; }

    // Called once after every coded bit with that bit.
    void learn(int bit);

private:
    ModelState& state_;
    const KernelSet& kernels_;
    MessageSink* messages_;
    std::FILE* trace_;
    int probability_ = 2048;
    // Created by the first learn(), so that level 0, which never learns, allocates no table.
    std::unique_ptr<PredictionChain> chain_;
};

}  // namespace zarvo
