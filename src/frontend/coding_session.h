// Everything one archiving run codes with: the coding state, the run's one coder and the
// transform decoder. Owning them here, not in globals, lets a compression and an extraction
// run side by side in one process.
#pragma once

#include <cstdio>
#include <optional>

#include "coder/arithmetic_coder.h"
#include "model/core/model_state.h"
#include "transform/block_stream.h"

namespace zarvo {

class CodingSession {
public:
    explicit CodingSession(int level) { state_.level = level; }
    CodingSession(const CodingSession&) = delete;
    CodingSession& operator=(const CodingSession&) = delete;

    int level() const { return state_.level; }

    // Sizes the history for the level and binds the coder to the archive, which must be at the
    // first byte of the coded data (in Decompress mode above level 0 this reads four bytes).
    void start(CoderMode mode, std::FILE* archive) {
        state_.history.resize(history_size_for_level(state_.level));
        coder_.emplace(mode, archive, state_);
    }

    ArithmeticCoder& coder() { return *coder_; }
    TransformDecoder& decoder() { return decoder_; }

private:
    ModelState state_;  // declared first: the coder refers to it until its own end
    std::optional<ArithmeticCoder> coder_;
    TransformDecoder decoder_;
};

}  // namespace zarvo
