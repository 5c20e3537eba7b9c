// Compression of one listed file: cut into segments, each rewritten as a transformed block
// stream in a temporary file, decoded again and compared with the input before it is coded.
// A segment that does not come back exactly is coded as one Plain block of its bytes instead,
// so the archive always decodes to the input.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/coding_session.h"

namespace zarvo {

// 4 MiB << level, 64-bit because level 9 gives 2 GiB.
inline int64_t segment_size_for_level(int level) { return int64_t{0x400000} << level; }

// Codes exactly `size` bytes (the size listed in the header) of the file at `path` through the
// session's coder, which writes to `archive`, and prints the file's report line. Returns false
// when the file changed size since it was listed (reported on standard error); the archive
// still holds exactly `size` bytes for it. A file that cannot be opened ends the run.
bool compress_file(const char* path, int32_t size, CodingSession& session, std::FILE* archive);

}  // namespace zarvo
