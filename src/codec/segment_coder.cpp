#include "codec/segment_coder.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/block_format.h"
#include "base/byte_source.h"
#include "base/level.h"
#include "base/stream_bytes.h"

namespace zarvo {

namespace {

// The temporary file of a segment, read back by the transform decoder that checks it. Past its
// end every read gives -1, which no input byte equals.
class TemporaryFileSource final : public ByteSource {
public:
    explicit TemporaryFileSource(std::FILE* file) : file_(file) {}
    int next_byte() override {
        const int c = read_byte(file_);
        if (c == EOF) met_end_ = true;
        return c;
    }
    bool beyond_coded_data() const override { return met_end_; }

private:
    std::FILE* file_;
    bool met_end_ = false;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TemporaryFile = std::unique_ptr<std::FILE, FileCloser>;

// The bytes the file holds from `position` on, now; the stream is left at `position`.
int64_t bytes_from(std::FILE* input, int64_t position) {
    if (fseeko(input, 0, SEEK_END) != 0) return -1;
    const int64_t end = ftello(input);
    fseeko(input, position, SEEK_SET);
    return end - position;
}

// One file's segments, coded in order through the session. Without an input (the file could not
// be opened any more) every segment is filler.
class FileSegments {
public:
    FileSegments(std::FILE* input, CodingSession& session, TransformDecoder& check, FileCodingEvents& events)
        : input_(input), session_(session), check_(check), events_(events) {}

    void code_segment(int32_t n, int64_t offset);
    CodedFile result() const { return CodedFile{shrank_, crc_.value()}; }

private:
    bool verify(std::FILE* temporary, int32_t n, int64_t offset);
    void code_temporary(std::FILE* temporary, int64_t offset);
    void code_plain(int64_t segment_start, int32_t n, int64_t offset);
    // Before each byte: a cheap test, the caller's call only now and then.
    void show_progress(int64_t done) {
        if ((done & (FileCodingEvents::progress_interval - 1)) == 0 && done > 0) events_.progress(done);
    }
    int read_input() {
        const int c = input_ != nullptr ? read_byte(input_) : EOF;
        if (c == EOF) shrank_ = true;
        return c;
    }

    std::FILE* input_;
    CodingSession& session_;
    TransformDecoder& check_;
    FileCodingEvents& events_;
    bool shrank_ = false;
    Crc32c crc_;
};

static_assert((FileCodingEvents::progress_interval & (FileCodingEvents::progress_interval - 1)) == 0);

void FileSegments::code_segment(int32_t n, int64_t offset) {
    if (input_ == nullptr) {
        code_plain(0, n, offset);
        return;
    }
    const int64_t segment_start = ftello(input_);
    // Bytes the file no longer has are not handed to the transform: the segment goes in plainly.
    if (bytes_from(input_, segment_start) < n) {
        shrank_ = true;
        code_plain(segment_start, n, offset);
        return;
    }
    const TemporaryFile temporary(std::tmpfile());
    if (temporary == nullptr) throw TemporaryFileError(errno);
    transform_encode(input_, temporary.get(), n);
    std::rewind(temporary.get());
    fseeko(input_, segment_start, SEEK_SET);
    if (verify(temporary.get(), n, offset)) {
        code_temporary(temporary.get(), offset);
    } else {
        // The decoder stopped inside a block; back to a boundary, so that only this segment
        // is stored plainly.
        check_.reset();
        code_plain(segment_start, n, offset);
    }
}

bool FileSegments::verify(std::FILE* temporary, int32_t n, int64_t offset) {
    int32_t j = 0;
    int input_byte = 0;
    int decoded = 0;
    Crc32c crc = crc_;
    TemporaryFileSource stream(temporary);
    for (; j < n; ++j) {
        decoded = check_.transform_decode(stream);
        input_byte = read_input();
        // End of input is never a match: the stream must not decode to fewer bytes than listed.
        if (input_byte != decoded || input_byte == EOF) break;
        crc.update(static_cast<uint8_t>(input_byte));
    }
    if (j == n && stream.next_byte() == EOF) {
        crc_ = crc;
        return true;
    }
    events_.transform_failed(TransformFailure{offset + j, input_byte, decoded});
    return false;
}

void FileSegments::code_temporary(std::FILE* temporary, int64_t offset) {
    std::rewind(temporary);
    int64_t coded = 0;
    for (int c; (c = read_byte(temporary)) != EOF; ++coded) {
        show_progress(offset + coded);
        session_.encode_byte(c);
    }
}

void FileSegments::code_plain(int64_t segment_start, int32_t n, int64_t offset) {
    write_block_header(BlockType::Plain, static_cast<uint32_t>(n), [this](uint8_t b) { session_.encode_byte(b); });
    if (input_ != nullptr) fseeko(input_, segment_start, SEEK_SET);
    // A byte missing at the end of a shrunken file is coded as the EOF value, which stores 255.
    for (int32_t k = 0; k < n; ++k) {
        show_progress(offset + k);
        const int c = read_input();
        session_.encode_byte(c);
        crc_.update(static_cast<uint8_t>(c & 255));
    }
}

}  // namespace

CodedFile SegmentCoder::code_file(std::FILE* input, int32_t size, FileCodingEvents& events) {
    const int64_t segment_size = segment_size_for_level(session_.level());
    FileSegments segments(input, session_, check_, events);
    int64_t offset = 0;
    for (int32_t remaining = size; remaining > 0;) {
        const int32_t n = static_cast<int32_t>(remaining < segment_size ? remaining : segment_size);
        segments.code_segment(n, offset);
        remaining -= n;
        offset += segment_size;
    }
    return segments.result();
}

}  // namespace zarvo
