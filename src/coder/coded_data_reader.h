// CodedDataReader: where a decoder reads the coded data of an archive, at most `length` bytes from
// the file's current position. What follows them (an integrity record, or bytes that do not
// belong to the archive) reads like the end of the file, and every read there is counted: how far
// decoding went past the end tells an intact archive from a cut one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/stream_bytes.h"

namespace zarvo {

// The coded data: a file positioned at its first byte, and its length. A plain file pointer
// means the rest of the file.
struct CodedInput {
    CodedInput(std::FILE* file) : file(file) {}  // implicit: the usual case
    CodedInput(std::FILE* file, int64_t length) : file(file), length(length) {}
    std::FILE* file;
    int64_t length = INT64_MAX;
};

class CodedDataReader {
public:
    explicit CodedDataReader(CodedInput input) : file_(input.file), unread_(input.length) {}

    // 0..255, or EOF at and past the end of the coded data.
    int next_byte() {
        ++reads_;
        if (unread_ <= 0) {
            ++reads_past_end_;
            return EOF;
        }
        const int c = read_byte(file_);
        if (c == EOF) {
            // The file is shorter than it was said to be: its end is the end of the coded data.
            unread_ = 0;
            ++reads_past_end_;
        } else {
            --unread_;
        }
        return c;
    }

    // Reads that met the end of the coded data.
    int64_t reads_past_end() const { return reads_past_end_; }
    // Bytes of the coded data not read yet.
    int64_t unread() const { return unread_; }
    // Every read so far, those past the end included: one more than the offset of the furthest
    // byte of the coded data that decoding has depended on.
    int64_t reads() const { return reads_; }

private:
    std::FILE* file_;
    int64_t unread_;
    int64_t reads_past_end_ = 0;
    int64_t reads_ = 0;
};

}  // namespace zarvo
