// ArithmeticCoder: the carry-less 32-bit binary arithmetic coder of the archive's coded data.
// At level 0 it stores and reads bytes unchanged. In Compress mode decode_byte() reads raw
// bytes from a separate verify file, so the transform decoder can check a transformed segment
// without touching the models.
//
// The coder knows its predictor only by two calls, probability() and learn(bit), and is a
// template over it: tests drive it with fixed probabilities, and the archiver's ArithmeticCoder
// owns the run's BitPredictor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>

namespace zarvo {

enum class CoderMode { Compress = 0, Decompress = 1 };

// Where the coder reads coded data: at most `length` bytes from the file's current position.
// What follows them (an integrity record, or bytes that do not belong to the archive) reads
// like the end of the file. A plain file pointer means the rest of the file.
struct CodedInput {
    CodedInput(std::FILE* file) : file(file) {}  // implicit: the usual case
    CodedInput(std::FILE* file, int64_t length) : file(file), length(length) {}
    std::FILE* file;
    int64_t length = INT64_MAX;
};

template <typename Predictor>
class BasicArithmeticCoder {
public:
    // Reads past the end of the archive that decoding an intact archive to its last listed byte
    // needs at levels 1 to 9: the flush byte leaves three bytes of the decoder's window unread.
    static constexpr int64_t intact_reads_past_end = 3;

    // In Decompress mode above level 0 this reads the first four bytes of the coded data. The
    // predictor is built from the remaining arguments.
    template <typename... PredictorArgs>
    BasicArithmeticCoder(CoderMode mode, CodedInput archive, int level, PredictorArgs&&... predictor_args)
        : predictor_(std::forward<PredictorArgs>(predictor_args)...),
          level_(level),
          mode_(mode),
          archive_(archive.file),
          readable_(archive.length) {
        if (level_ > 0 && mode_ == CoderMode::Decompress) {
            for (int i = 0; i < 4; ++i) code_value_ = (code_value_ << 8) + (next_archive_byte() & 255);
        }
    }

    // Codes `bit` (Compress) or decodes one bit (Decompress, the argument is ignored).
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
            if (mode_ == CoderMode::Compress) std::putc(static_cast<int>(range_high_ >> 24), archive_);
            range_low_ <<= 8;
            range_high_ = (range_high_ << 8) + 255;
            if (mode_ == CoderMode::Decompress) code_value_ = (code_value_ << 8) + (next_archive_byte() & 255);
        }
        return bit;
    }

    void encode_byte(int c) {
        if (level_ == 0) {
            std::putc(c & 255, archive_);
            return;
        }
        for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
    }

    // 0..255, or EOF (-1) when a raw read meets the end of its source.
    int decode_byte() {
        if (mode_ == CoderMode::Compress) return verify_file_ != nullptr ? std::getc(verify_file_) : EOF;
        if (level_ == 0) return next_archive_byte();
        int c = 0;
        for (int i = 0; i < 8; ++i) c = 2 * c + code_bit();
        return c;
    }

    // The one flush byte (Compress mode, levels 1 to 9): later reads past the end give 255,
    // which keeps the decoder inside the final interval.
    void finish() {
        if (mode_ == CoderMode::Compress && level_ > 0) {
            std::putc(static_cast<int>(range_low_ >> 24), archive_);
        }
    }

    void set_verify_file(std::FILE* file) { verify_file_ = file; }

    CoderMode mode() const { return mode_; }
    const Predictor& predictor() const { return predictor_; }
    uint32_t range_low() const { return range_low_; }
    uint32_t range_high() const { return range_high_; }
    // Archive reads that met the end of the coded data: each stood in as the byte 255 (coded
    // levels) or returned EOF (level 0). An intact archive needs exactly three at the coded levels.
    int64_t reads_past_end() const { return reads_past_end_; }

    // Whether decoding has read further past the end of the coded data than it ever does in an
    // intact archive: every byte decoded from here on is invented.
    bool read_past_intact_end() const { return reads_past_end_ > intact_reads_past_end_at_level(); }

    // Once the last listed byte is decoded: 0 for intact coded data, the number of bytes that
    // decoding did not use when there are more, and minus the bytes it missed when fewer.
    int64_t coded_bytes_left_over() const { return readable_ + intact_reads_past_end_at_level() - reads_past_end_; }

private:
    int64_t intact_reads_past_end_at_level() const { return level_ > 0 ? intact_reads_past_end : 0; }

    int next_archive_byte() {
        if (readable_ <= 0) {
            ++reads_past_end_;
            return EOF;
        }
        const int c = std::getc(archive_);
        if (c == EOF) {
            // The file is shorter than it was said to be: its end is the end of the coded data.
            readable_ = 0;
            ++reads_past_end_;
        } else {
            --readable_;
        }
        return c;
    }

    Predictor predictor_;
    int level_;
    CoderMode mode_;
    std::FILE* archive_;
    uint32_t range_low_ = 0;
    uint32_t range_high_ = 0xFFFFFFFF;
    uint32_t code_value_ = 0;
    std::FILE* verify_file_ = nullptr;
    int64_t readable_;  // coded bytes not yet read
    int64_t reads_past_end_ = 0;
};

}  // namespace zarvo
