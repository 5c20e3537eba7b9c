// The archive's text header: "zarvo -<level>" CR LF, one line "<size> TAB <name>" CR LF per
// stored file, then 0x1A, so that typing an archive to a console shows its list and stops. An
// archive with an integrity record has the record's marker after the level digit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/level.h"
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

// A size field as stored: digits only, without a leading zero, at most 2^31 - 1, and followed by
// TAB. False for anything else.
bool parse_stored_size(const char* text, int32_t& size);

// Writes the whole header in one go, with the record marker when `with_record`; a failed write
// ends the run, naming the archive. Returns the CRC-32C of the header's bytes.
uint32_t write_header(std::FILE* archive, const char* archive_name, int level, const Text& file_list, bool with_record);

// The sizes of the `count` files of the header just written, read back from the archive, which
// is left positioned at its end, where the coded data begins.
ZeroedArray<int32_t> read_back_sizes(std::FILE* archive, int32_t count, HeaderLineReader& reader);

struct HeaderSummary {
    int level = default_level;
    int32_t file_count = 0;
    bool record_marker = false;  // the first line announces an integrity record
};

// Checks the magic line and counts the list lines; a file that is not an archive ends the run.
HeaderSummary read_header_summary(std::FILE* archive, const char* archive_name, HeaderLineReader& reader);

struct StoredFiles {
    ZeroedArray<char> header_copy;  // the names point into it
    ZeroedArray<const char*> names;
    ZeroedArray<int32_t> sizes;
    int64_t header_length = 0;  // through the 0x1A: where the coded data begins
    uint32_t header_crc = 0;    // of those bytes
};

// Called right after read_header_summary. Parses names and sizes from a copy of the header and
// leaves the archive at the first byte of the coded data; a broken list line, or a size that is
// not a plain decimal number, ends the run.
StoredFiles parse_header(std::FILE* archive, const char* archive_name, int32_t file_count);

}  // namespace zarvo
