// The archive's text header: "zarvo -<level>" CR LF, one line "<size> TAB <name>" CR LF per
// stored file, then 0x1A, so that typing an archive to a console shows its list and stops. An
// archive with an integrity record has the record's marker after the level digit.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>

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

// A size field as stored: digits only, without a leading zero, at most 2^31 - 1, and followed by
// TAB. False for anything else.
bool parse_stored_size(const char* text, int32_t& size);

// The largest size a list line holds: the field is a signed 32-bit number.
inline constexpr int64_t max_listed_size = INT32_MAX;

// What the list line of one entry says.
struct HeaderEntry {
    const char* name;  // stored name, free of TAB, CR, LF and 0x1A
    int64_t size;
};

struct WrittenHeader {
    uint32_t crc = 0;    // CRC-32C of the header's bytes
    int64_t length = 0;  // through the 0x1A: where the coded data begins
};

// Writes the whole header in one go, with the record marker when `with_record`, and leaves the
// archive at its end. An entry larger than max_listed_size ends the run before anything is
// written (the listing leaves such files out); so does a failed write, naming the archive.
WrittenHeader write_archive_header(std::FILE* archive, const char* archive_name, int level,
                                   std::span<const HeaderEntry> entries, bool with_record);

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

// The header of a later member of an archive, from its `length` bytes through its 0x1A: it
// begins with `first_line` (the first member's, without its line end) and holds list lines
// under the same rules. False when it does not.
bool parse_member_header(const uint8_t* bytes, int64_t length, const char* first_line, StoredFiles& stored);

}  // namespace zarvo
