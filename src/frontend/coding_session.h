// Everything one archiving run codes with: the coding state, the run's one coder and the
// transform decoder. Owning them here, not in globals, lets a compression and an extraction
// run side by side in one process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "frontend/kernel_choice.h"
#include "model/archive_coder.h"
#include "model/core/model_state.h"
#include "transform/block_stream.h"
#include "transform/byte_source.h"

namespace zarvo {

// The image models' messages belong to the report line of the file being coded.
class StandardOutputSink final : public MessageSink {
public:
    void message(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
};

// The transform decoder reads the coder: decoded archive bytes in Decompress mode, the raw
// stream of the segment being verified in Compress mode.
class CoderByteSource final : public ByteSource {
public:
    explicit CoderByteSource(ArithmeticCoder& coder) : coder_(coder) {}
    int next_byte() override { return coder_.decode_byte(); }
    bool beyond_coded_data() const override { return coder_.reads_past_end() > ArithmeticCoder::intact_reads_past_end; }

private:
    ArithmeticCoder& coder_;
};

class CodingSession {
public:
    explicit CodingSession(int level) : state_(level) {}
    ~CodingSession() {
        if (trace_ != nullptr) std::fclose(trace_);
    }
    CodingSession(const CodingSession&) = delete;
    CodingSession& operator=(const CodingSession&) = delete;

    int level() const { return state_.level; }

    // Sizes the history for the level and binds the coder to the archive, which must be at the
    // first byte of the coded data (in Decompress mode above level 0 this reads four bytes).
    void start(CoderMode mode, CodedInput archive) {
        state_.history.resize(history_size_for_level(state_.level));
        open_trace();
        coder_.emplace(mode, archive, state_, chosen_kernel_set(), &messages_, trace_);
        source_.emplace(*coder_);
    }

    ArithmeticCoder& coder() { return *coder_; }
    TransformDecoder& decoder() { return decoder_; }
    // The next restored byte of the file being coded or decoded.
    int transform_decode() { return decoder_.transform_decode(*source_); }

private:
    // A developer's hook, silent unless asked for: with ZARVO_PROBABILITY_TRACE naming a file, the
    // probability of every coded bit is written to it (little-endian 16-bit values).
    void open_trace() {
        const char* path = std::getenv("ZARVO_PROBABILITY_TRACE");
        if (path != nullptr && *path != '\0' && trace_ == nullptr) trace_ = std::fopen(path, "wb");
    }

    StandardOutputSink messages_;
    std::FILE* trace_ = nullptr;
    ModelState state_;  // declared first: the coder refers to it until its own end
    std::optional<ArithmeticCoder> coder_;
    std::optional<CoderByteSource> source_;
    TransformDecoder decoder_;
};

}  // namespace zarvo
