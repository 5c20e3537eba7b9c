// The compression side of the codec: a file's bytes into a session's coded data. Each file is cut
// into segments; each segment is rewritten as a transformed block stream in a temporary file,
// which is decoded again and compared with the input before it is coded. A segment that does not
// come back exactly is coded as one Plain block of its bytes instead, so the coded data always
// decodes to the input.
//
// The check has a transform decoder of its own, which lives as long as the run: its state carries
// from segment to segment and from file to file as a decoder's does at extraction, and it is
// brought back to a block boundary only after a failed check. The caller learns of progress and
// of failed checks through its FileCodingEvents; nothing here prints.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/crc32c.h"
#include "codec/coding_session.h"
#include "transform/block_stream.h"

namespace zarvo {

// A segment whose transformed stream did not decode back to it.
struct TransformFailure {
    int64_t position;  // in the file: of the first byte that differed, or the segment's end when
                       // the stream held more than the segment
    int input;         // that byte of the file, -1 for its end
    int decoded;       // what the stream gave there, -1 for its end
};

// What the caller of SegmentCoder::code_file hears while a file is coded.
class FileCodingEvents {
public:
    // Bytes between two calls of progress().
    static constexpr int64_t progress_interval = 16384;

    // Before the next byte is coded, whenever the count of the file's stream bytes coded so far
    // is a positive multiple of progress_interval (each segment counts from its offset in the
    // file; a transformed segment's count includes its block headers).
    virtual void progress(int64_t done) = 0;
    // A failed check: the segment is then coded as one Plain block.
    virtual void transform_failed(const TransformFailure& failure) = 0;

protected:
    ~FileCodingEvents() = default;
};

// No temporary file could be made for a segment's transformed stream.
class TemporaryFileError {
public:
    explicit TemporaryFileError(int error) : error_(error) {}
    int error() const { return error_; }  // the errno of the failure

private:
    int error_;
};

// What coding one file gave.
struct CodedFile {
    bool shrank = false;  // a read of its bytes met the end of the file: those missing are coded as 255
    uint32_t crc = 0;     // CRC-32C of the bytes coded for it, as extraction restores them
};

class SegmentCoder {
public:
    // For every file of a compression run, in order; `session` is started in Compress mode.
    explicit SegmentCoder(CodingSession& session) : session_(session) {}
    SegmentCoder(const SegmentCoder&) = delete;
    SegmentCoder& operator=(const SegmentCoder&) = delete;

    // Codes exactly `size` bytes of `input` from its current position, whatever happened to the
    // file since its size was taken: bytes it no longer holds, or all of them when `input` is
    // null (the file could not be opened), are coded as 255. Throws TemporaryFileError.
    CodedFile code_file(std::FILE* input, int32_t size, FileCodingEvents& events);

private:
    CodingSession& session_;
    TransformDecoder check_;  // the checks' own, never the session's
};

}  // namespace zarvo
