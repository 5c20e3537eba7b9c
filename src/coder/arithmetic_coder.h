// ArithmeticCoder: the carry-less 32-bit binary arithmetic coder of the archive's coded data. It
// codes bits and bytes and nothing else: an encoder writes the bytes it shifts out to its
// archive, a decoder takes them from a CodedDataReader, and neither knows of levels, segments or
// verification.
//
// The coder knows its predictor only by two calls, probability() and learn(bit), and is a
// template over it: tests drive it with fixed probabilities, and the archiver's ArithmeticCoder
// owns the run's BitPredictor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/stream_bytes.h"
#include "coder/coded_data_reader.h"

namespace zarvo {

enum class CoderMode { Compress = 0, Decompress = 1 };

template <typename Predictor>
class BasicArithmeticCoder {
public:
    // Reads past the end of the coded data that decoding an intact stream to its last bit needs:
    // the flush byte leaves three bytes of the decoder's 4-byte window unread.
    static constexpr int64_t intact_reads_past_end = 3;

    // An encoder: writes the coded bytes to `archive`. The predictor is built from the remaining
    // arguments.
    template <typename... PredictorArgs>
    explicit BasicArithmeticCoder(std::FILE* archive, PredictorArgs&&... predictor_args)
        : predictor_(std::forward<PredictorArgs>(predictor_args)...), mode_(CoderMode::Compress), archive_(archive) {}

    // A decoder of what `coded` reads; it reads the first four bytes at once.
    template <typename... PredictorArgs>
    explicit BasicArithmeticCoder(CodedDataReader& coded, PredictorArgs&&... predictor_args)
        : predictor_(std::forward<PredictorArgs>(predictor_args)...), mode_(CoderMode::Decompress), coded_(&coded) {
        for (int i = 0; i < 4; ++i) code_value_ = (code_value_ << 8) + next_coded_byte();
    }

    // Codes `bit` (an encoder) or decodes one bit (a decoder, the argument is ignored).
    int code_bit(int bit = 0) {
        int p = predictor_.probability();
        if (p < 2048) ++p;
        const uint32_t range = range_high_ - range_low_;
        const uint32_t p32 = static_cast<uint32_t>(p);
        const uint32_t xmid = range_low_ + (range >> 12) * p32 + (((range & 0xFFF) * p32) >> 12);
        if (mode_ == CoderMode::Decompress) bit = code_value_ <= xmid ? 1 : 0;
        if (bit) {
            range_high_ = xmid;
        } else {
            range_low_ = xmid + 1;
        }
        predictor_.learn(bit);
        while (((range_low_ ^ range_high_) & 0xFF000000u) == 0) {
            if (mode_ == CoderMode::Compress) write_byte(static_cast<int>(range_high_ >> 24), archive_);
            range_low_ <<= 8;
            range_high_ = (range_high_ << 8) + 255;
            if (mode_ == CoderMode::Decompress) code_value_ = (code_value_ << 8) + next_coded_byte();
        }
        return bit;
    }

    // The 8 bits of c, most significant first.
    void encode_byte(int c) {
        for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
    }

    int decode_byte() {
        int c = 0;
        for (int i = 0; i < 8; ++i) c = 2 * c + code_bit();
        return c;
    }

    // The one flush byte of an encoder: later reads past the end give 255, which keeps the
    // decoder inside the final interval.
    void finish() {
        if (mode_ == CoderMode::Compress) write_byte(static_cast<int>(range_low_ >> 24), archive_);
    }

    const Predictor& predictor() const { return predictor_; }
    uint32_t range_low() const { return range_low_; }
    uint32_t range_high() const { return range_high_; }

private:
    // Past the end of the coded data every byte reads as 255.
    uint32_t next_coded_byte() { return static_cast<uint32_t>(coded_->next_byte() & 255); }

    Predictor predictor_;
    CoderMode mode_;
    std::FILE* archive_ = nullptr;      // an encoder's
    CodedDataReader* coded_ = nullptr;  // a decoder's
    uint32_t range_low_ = 0;
    uint32_t range_high_ = 0xFFFFFFFF;
    uint32_t code_value_ = 0;
};

}  // namespace zarvo
