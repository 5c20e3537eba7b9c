// Everything one archiving run codes with: the coding state, the run's one coder (or, at level
// 0, the stored stream) and extraction's transform decoder; a compression's transform checks have
// a decoder of their own (codec/segment_coder.h). Owning them here, not in globals, lets sessions
// run side by side in one process, also in several threads.
#pragma once

#include <cstdio>
#include <optional>

#include "base/byte_source.h"
#include "base/stream_bytes.h"
#include "codec/archive_coder.h"
#include "coder/coded_data_reader.h"
#include "model/core/kernel_set.h"
#include "model/core/model_context.h"
#include "model/core/model_state.h"
#include "transform/block_stream.h"

namespace zarvo {

// What the caller decides for a session: the kernel set (null: the best this processor has),
// where the models' messages go (null: nowhere) and a file that receives the probability of every
// coded bit (null: none). The session reads no environment and prints nothing of its own.
struct CodingSetup {
    const KernelSet* kernels = nullptr;
    MessageSink* messages = nullptr;
    std::FILE* trace = nullptr;
};

// One archiving run's coding: at levels 1 to 9 the coder, at level 0 the stored bytes of the
// transformed stream, which are then the coded data. A compression codes each byte of the stream
// into the archive; an extraction restores file bytes through the transform decoder, which reads
// the stream from the coder or, at level 0, from the archive. The session also answers for the
// end of the coded data: how far decoding read past it, against what an intact archive needs.
class CodingSession {
public:
    explicit CodingSession(int level, const CodingSetup& setup = {}) : setup_(setup), state_(level) {}
    CodingSession(const CodingSession&) = delete;
    CodingSession& operator=(const CodingSession&) = delete;

    int level() const { return state_.level; }

    // Sizes the history for the level and binds the session to the archive, which must be at the
    // first byte of the coded data (a decoder above level 0 reads four bytes of it at once).
    void start(CoderMode mode, CodedInput archive) {
        state_.history.resize(history_size_for_level(state_.level));
        const KernelSet& kernels = setup_.kernels != nullptr ? *setup_.kernels : best_kernel_set();
        if (mode == CoderMode::Compress) {
            archive_ = archive.file;
            if (state_.level > 0) coder_.emplace(archive_, state_, kernels, setup_.messages, setup_.trace);
        } else {
            coded_.emplace(archive);
            if (state_.level > 0) coder_.emplace(*coded_, state_, kernels, setup_.messages, setup_.trace);
        }
    }

    // Compression: the next byte of the transformed stream into the archive.
    void encode_byte(int c) {
        if (coder_) {
            coder_->encode_byte(c);
        } else {
            write_byte(c & 255, archive_);
        }
    }
    // After the last file: the coder's one flush byte; nothing at level 0.
    void finish() {
        if (coder_) coder_->finish();
    }

    // Extraction: the next restored byte of the file being decoded.
    int transform_decode() { return decoder_.transform_decode(stream_); }
    TransformDecoder& decoder() { return decoder_; }
    // The next byte of the transformed stream itself, as decoded from the coded data (or read as
    // stored at level 0), past the transform decoder: for a stream decoded whole rather than file
    // by file. Not to be mixed with transform_decode().
    int decode_stream_byte() { return stream_.next_byte(); }

    // Extraction: whether decoding has read further past the end of the coded data than an intact
    // archive ever does (none at level 0; at the coded levels the coder's flush leaves three
    // bytes of its window to read there): every byte decoded from here on is invented.
    bool read_past_intact_end() const { return coded_->reads_past_end() > intact_reads_past_end(); }
    // Once the last listed byte is decoded: 0 for intact coded data, the number of bytes that
    // decoding did not use when there are more, and minus the bytes it missed when fewer.
    int64_t coded_bytes_left_over() const {
        return coded_->unread() + intact_reads_past_end() - coded_->reads_past_end();
    }
    // Extraction: every read of the coded data so far, past its end included.
    int64_t coded_reads() const { return coded_->reads(); }

private:
    // The transformed stream as the transform decoder reads it.
    class StreamSource final : public ByteSource {
    public:
        explicit StreamSource(CodingSession& session) : session_(session) {}
        int next_byte() override {
            return session_.coder_ ? session_.coder_->decode_byte() : session_.coded_->next_byte();
        }
        bool beyond_coded_data() const override { return session_.read_past_intact_end(); }

    private:
        CodingSession& session_;
    };

    int64_t intact_reads_past_end() const { return state_.level > 0 ? ArithmeticCoder::intact_reads_past_end : 0; }

    CodingSetup setup_;
    ModelState state_;                      // declared before the coder, which refers to it until its own end
    std::FILE* archive_ = nullptr;          // a compression's
    std::optional<CodedDataReader> coded_;  // an extraction's
    std::optional<ArithmeticCoder> coder_;  // above level 0
    StreamSource stream_{*this};
    TransformDecoder decoder_;
};

}  // namespace zarvo
