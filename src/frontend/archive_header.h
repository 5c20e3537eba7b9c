// The archive's text header: "zarvo -<level>" CR LF, one line "<size> TAB <name>" CR LF per
// stored file, then 0x1A, so that typing an archive to a console shows its list and stops.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "base/zeroed_array.h"

namespace zarvo {

inline constexpr char header_magic[] = "zarvo -";
inline constexpr char header_end = 0x1A;

class HeaderLineReader {
public:
    HeaderLineReader() : line_(make_text()) {}
    // One line without its CRs; null when the read stopped at end of file or at 0x1A, even if
    // bytes came before it.
    const char* read_header_line(std::FILE* file);

private:
    Text line_;  // reused for every line of the run
};

// A size field: the decimal number at the start of `text`, 0 when there is none.
int32_t parse_size(const char* text);

// Writes the whole header in one go; a failed write ends the run, naming the archive.
void write_header(std::FILE* archive, const char* archive_name, int level, const Text& file_list);

// The sizes of the `count` files of the header just written, read back from the archive, which
// is left positioned at its end, where the coded data begins.
ZeroedArray<int32_t> read_back_sizes(std::FILE* archive, int32_t count, HeaderLineReader& reader);

struct HeaderSummary {
    int level = 5;
    int32_t file_count = 0;
};

// Checks the magic line and counts the list lines; a file that is not an archive ends the run.
HeaderSummary read_header_summary(std::FILE* archive, const char* archive_name, HeaderLineReader& reader);

struct StoredFiles {
    ZeroedArray<char> header_copy;  // the names point into it
    ZeroedArray<const char*> names;
    ZeroedArray<int32_t> sizes;
};

// Called right after read_header_summary. Parses names and sizes from a copy of the header and
// leaves the archive at the first byte of the coded data; a broken list line ends the run.
StoredFiles parse_header(std::FILE* archive, const char* archive_name, int32_t file_count);

}  // namespace zarvo
