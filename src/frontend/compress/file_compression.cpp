#include "frontend/compress/file_compression.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/block_format.h"
#include "base/byte_source.h"
#include "base/crc32c.h"
#include "base/fatal.h"
#include "base/stream_bytes.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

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

// One file's segments, coded in order through the session. Without an input (the file could not
// be opened any more) every segment is filler.
class SegmentCoder {
public:
    SegmentCoder(std::FILE* input, CodingSession& session, Progress& progress)
        : input_(input), session_(session), progress_(progress) {}

    void code_segment(int32_t n, int64_t offset);
    // Whether a read of the listed bytes met the end of the file.
    bool shrank() const { return shrank_; }
    // Of the bytes coded so far, as extraction restores them.
    uint32_t crc() const { return crc_.value(); }

private:
    bool verify(std::FILE* temporary, int32_t n, int64_t offset);
    void code_temporary(std::FILE* temporary, int64_t offset);
    void code_plain(int64_t segment_start, int32_t n, int64_t offset);
    int read_input() {
        const int c = input_ != nullptr ? read_byte(input_) : EOF;
        if (c == EOF) shrank_ = true;
        return c;
    }

    std::FILE* input_;
    CodingSession& session_;
    Progress& progress_;
    bool shrank_ = false;
    Crc32c crc_;
};

void SegmentCoder::code_segment(int32_t n, int64_t offset) {
    if (input_ == nullptr) {
        code_plain(0, n, offset);
        return;
    }
    const int64_t segment_start = ftello(input_);
    // Bytes the file no longer has are not handed to the transform: the segment goes in plainly.
    if (platform::current_size(input_) - segment_start < n) {
        shrank_ = true;
        code_plain(segment_start, n, offset);
        return;
    }
    FileHandle temporary(std::tmpfile());
    if (temporary == nullptr) {
        std::fflush(stdout);
        std::perror("tmpfile");
        fatal();
    }
    transform_encode(input_, temporary.get(), n);
    std::rewind(temporary.get());
    fseeko(input_, segment_start, SEEK_SET);
    if (verify(temporary.get(), n, offset)) {
        code_temporary(temporary.get(), offset);
    } else {
        // The decoder stopped inside a block; back to a boundary, so that only this segment
        // is stored plainly.
        session_.decoder().reset();
        code_plain(segment_start, n, offset);
    }
}

bool SegmentCoder::verify(std::FILE* temporary, int32_t n, int64_t offset) {
    int32_t j = 0;
    int input_byte = 0;
    int decoded = 0;
    Crc32c crc = crc_;
    // The same decoder that extraction uses, reading the temporary file instead of the archive.
    TemporaryFileSource stream(temporary);
    for (; j < n; ++j) {
        decoded = session_.decoder().transform_decode(stream);
        input_byte = read_input();
        // End of input is never a match: the stream must not decode to fewer bytes than listed.
        if (input_byte != decoded || input_byte == EOF) break;
        crc.update(static_cast<uint8_t>(input_byte));
    }
    if (j == n && stream.next_byte() == EOF) {
        crc_ = crc;
        return true;
    }
    std::printf("Transform fails at %ld, input=%d decoded=%d, skipping...\n", static_cast<long>(offset + j), input_byte,
                decoded);
    return false;
}

void SegmentCoder::code_temporary(std::FILE* temporary, int64_t offset) {
    std::rewind(temporary);
    int64_t coded = 0;
    for (int c; (c = read_byte(temporary)) != EOF; ++coded) {
        progress_.show(offset + coded);
        session_.encode_byte(c);
    }
}

void SegmentCoder::code_plain(int64_t segment_start, int32_t n, int64_t offset) {
    write_block_header(BlockType::Plain, static_cast<uint32_t>(n), [this](uint8_t b) { session_.encode_byte(b); });
    if (input_ != nullptr) fseeko(input_, segment_start, SEEK_SET);
    // A byte missing at the end of a shrunken file is coded as the EOF value, which stores 255.
    for (int32_t k = 0; k < n; ++k) {
        progress_.show(offset + k);
        const int c = read_input();
        session_.encode_byte(c);
        crc_.update(static_cast<uint8_t>(c & 255));
    }
}

bool report_size_change(const char* path, int32_t size, int64_t now, bool shrank) {
    if (shrank || now < size) {
        warn("%s: file shrank to %" PRId64 " bytes while being compressed; the missing bytes are stored as 255\n",
             printable_name(path).data(), now);
        return false;
    }
    if (now > size) {
        warn("%s: file grew to %" PRId64 " bytes while being compressed; only the first %ld are stored\n",
             printable_name(path).data(), now, static_cast<long>(size));
        return false;
    }
    return true;
}

// Codes `size` bytes of `input` (null when it could not be opened: its bytes are filler) and
// prints the report line of `path`.
CompressedFile compress_input(std::FILE* input, const char* path, int32_t size, CodingSession& session,
                              std::FILE* archive, Progress& progress) {
    const long start = std::ftell(archive);
    std::printf("%s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    progress.begin_file(size);
    const int64_t segment_size = segment_size_for_level(session.level());
    SegmentCoder segments(input, session, progress);
    int64_t offset = 0;
    for (int32_t remaining = size; remaining > 0;) {
        const int32_t n = static_cast<int32_t>(remaining < segment_size ? remaining : segment_size);
        segments.code_segment(n, offset);
        remaining -= n;
        offset += segment_size;
    }
    progress.end_file();
    CompressedFile result;
    result.crc = segments.crc();
    if (input == nullptr) {
        std::printf("%-12ld\n", std::ftell(archive) - start);
        result.as_listed = false;
        result.read_in_full = size == 0;
        return result;
    }
    const int64_t now = platform::current_size(input);
    std::printf("%-12ld\n", std::ftell(archive) - start);
    result.as_listed = report_size_change(path, size, now, segments.shrank());
    result.read_in_full = !segments.shrank();
    return result;
}

}  // namespace

CompressedFile compress_file(const char* path, int32_t size, bool follow_link, CodingSession& session,
                             std::FILE* archive, Progress& progress) {
    int error = 0;
    FileHandle input(platform::open_regular_file(path, error, follow_link));
    if (input == nullptr) {
        // Listed, then gone or replaced: its place in the archive is kept, as for a file that shrank.
        if (error != 0) {
            warn("%s: cannot be read (%s); its %ld listed bytes are stored as 255\n", printable_name(path).data(),
                 std::strerror(error), static_cast<long>(size));
        } else {
            warn("%s: not a regular file any more; its %ld listed bytes are stored as 255\n",
                 printable_name(path).data(), static_cast<long>(size));
        }
    }
    return compress_input(input.get(), path, size, session, archive, progress);
}

CompressedFile compress_link(const char* path, const char* target, CodingSession& session, std::FILE* archive,
                             Progress& progress) {
    // The target goes through the same coding as a file's content, from a file of its own.
    FileHandle input(std::tmpfile());
    const size_t length = std::strlen(target);
    if (input == nullptr || std::fwrite(target, 1, length, input.get()) != length || std::fflush(input.get()) != 0) {
        std::fflush(stdout);
        std::perror("tmpfile");
        fatal();
    }
    std::rewind(input.get());
    return compress_input(input.get(), path, static_cast<int32_t>(length), session, archive, progress);
}

}  // namespace zarvo
