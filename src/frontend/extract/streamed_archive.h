// An archive read once, from a stream (standard input), a member at a time: each member's header
// and record are found reading forward, and its coded data is held in memory until it is decoded
// as an archive of that member alone. So a stream of any length is read in the memory of one
// member, and what it holds comes out in order as it is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/text.h"
#include "frontend/archive/member_search.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/platform/file_handle.h"

namespace zarvo {

class StreamedArchive {
public:
    // Reads the first line from `descriptor`: what is not an archive ends the run. An archive
    // without the integrity record is refused, as nothing then says where its data end.
    StreamedArchive(const char* name, int descriptor);
    ~StreamedArchive();
    StreamedArchive(const StreamedArchive&) = delete;
    StreamedArchive& operator=(const StreamedArchive&) = delete;

    const char* name() const { return name_; }
    int level() const { return level_; }

    // The next member, as an archive of its own; null after the last one, or where the stream
    // ends early or is damaged (reported on standard error: then complete() is false).
    std::unique_ptr<OpenedArchive> next();
    // Whether the stream held every member of the chain, each sound, and nothing after them.
    bool complete() const { return complete_; }
    // Bytes read so far.
    int64_t offset() const { return reader_ != nullptr ? reader_->offset() : 0; }

private:
    static ssize_t read(void* cookie, char* bytes, size_t length);

    const char* name_;
    int descriptor_;
    Text first_line_;
    int level_ = 0;
    // The first line, read to learn the level, is given to the member reader again.
    ZeroedArray<uint8_t> replayed_;
    int32_t replay_at_ = 0;
    FileHandle stream_;
    std::unique_ptr<ForwardMemberReader> reader_;
    int64_t members_ = 0;
    uint32_t previous_record_crc_ = 0;
    bool last_seen_ = false;
    bool complete_ = true;
};

}  // namespace zarvo
