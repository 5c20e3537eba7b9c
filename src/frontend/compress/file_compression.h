// Compression of one listed file: opened (or found gone) and coded by the codec's segment coder,
// with its report line and the warnings about a file that changed since it was listed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/segment_coder.h"
#include "frontend/report/progress.h"

namespace zarvo {

struct CompressedFile {
    bool as_listed = true;     // false when it changed size or could not be read (reported on stderr)
    bool read_in_full = true;  // false when it vanished or shrank: the archive holds filler bytes
    uint32_t crc = 0;          // CRC-32C of the bytes the archive holds for it
};

// Codes exactly `size` bytes (the size listed in the header) of the file at `path` through the
// run's segment coder, whose session writes to `archive`, and prints the file's report line. The
// archive holds exactly `size` bytes for it whatever happened to the file since it was listed:
// bytes it no longer has, or all of them when it cannot be opened any more, are stored as 255.
// Unless `follow_link`, a link now at `path` is not followed: the file is then taken as gone.
CompressedFile compress_file(const char* path, int32_t size, bool follow_link, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress);

// Codes the target of the symbolic link at `path`, as listed, like the content of a file.
CompressedFile compress_link(const char* path, const char* target, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress);

}  // namespace zarvo
