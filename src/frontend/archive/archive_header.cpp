#include "frontend/archive/archive_header.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "base/crc32c.h"
#include "base/fatal.h"
#include "base/stream_bytes.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

constexpr size_t magic_length = sizeof(header_magic) - 1;
// Zero bytes after the header copy, so that parsing always meets a terminator.
constexpr int32_t copy_padding = 4;
// A line or header this long is no archive of ours; the limit keeps array sizes in range.
constexpr int32_t max_header_bytes = 1 << 30;
// No first line zarvo writes comes near this ("zarvo -5 record" is 15 bytes); read no further in
// something that is not an archive.
constexpr int32_t max_first_line_length = 64;

}  // namespace

const char* HeaderLineReader::read_header_line(std::FILE* file) {
    line_.resize(0);
    int c;
    while ((c = read_byte(file)) != EOF && c != header_end && c != '\n') {
        if (c == '\r') continue;
        // Room is left for the terminator.
        if (line_.size() >= max_header_bytes - 1) fatal("Archive header line too long");
        line_.push_back(static_cast<char>(c));
    }
    line_.push_back('\0');
    if (c == EOF || c == header_end) return nullptr;
    return line_.data();
}

bool parse_stored_size(const char* text, int32_t& size) {
    if (text[0] < '0' || text[0] > '9' || (text[0] == '0' && text[1] != '\t')) return false;
    int64_t value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        if (value > INT32_MAX) return false;
    }
    if (*c != '\t') return false;
    size = static_cast<int32_t>(value);
    return true;
}

namespace {

// The header's bytes, with its terminating zero after the 0x1A.
Text header_text(int level, std::span<const HeaderEntry> entries, bool with_record) {
    Text text = make_text();
    char field[24];
    std::snprintf(field, sizeof field, "%d", level);
    append_text(text, header_magic);
    append_text(text, field);
    if (with_record) append_text(text, record_marker);
    append_text(text, "\r\n");
    for (const HeaderEntry& entry : entries) {
        std::snprintf(field, sizeof field, "%" PRId64 "\t", entry.size);
        append_text(text, field);
        append_text(text, entry.name);
        append_text(text, "\r\n");
    }
    const char end[] = {header_end, '\0'};
    append_text(text, end);
    return text;
}

}  // namespace

WrittenHeader write_archive_header(std::FILE* archive, const char* archive_name, int level,
                                   std::span<const HeaderEntry> entries, bool with_record) {
    for (const HeaderEntry& entry : entries) {
        if (entry.size < 0 || entry.size > max_listed_size) {
            warn("%s: a size of %" PRId64 " bytes cannot be listed in the header\n", printable_name(entry.name).data(),
                 entry.size);
            fatal();
        }
    }
    const Text text = header_text(level, entries, with_record);
    const auto length = static_cast<size_t>(text.size() - 1);
    errno = 0;
    if (std::fwrite(text.data(), 1, length, archive) != length || std::fflush(archive) != 0 || std::ferror(archive)) {
        report_write_error(archive_name, errno);
        fatal();
    }
    return WrittenHeader{crc32c(reinterpret_cast<const uint8_t*>(text.data()), length), static_cast<int64_t>(length)};
}

namespace {

[[noreturn]] void not_an_archive(const char* archive_name) {
    warn("%s: not a %s file\n", printable_name(archive_name).data(), "zarvo");
    fatal();
}

// The first line after its magic, without its line end: null when it is longer than any first
// line zarvo writes could be, or ends without a line feed.
const char* rest_of_first_line(std::FILE* archive, Text& line) {
    line.resize(0);
    // Its CR included, which the count below drops.
    const size_t most = max_first_line_length - magic_length + 1;
    size_t read = 0;
    for (int c; (c = read_byte(archive)) != '\n';) {
        if (c == EOF || c == header_end || ++read > most) return nullptr;
        if (c != '\r') line.push_back(static_cast<char>(c));
    }
    line.push_back('\0');
    return line.data();
}

}  // namespace

HeaderSummary read_header_summary(std::FILE* archive, const char* archive_name, HeaderLineReader& reader) {
    // Anything that does not begin with the magic is turned away before more of it is read.
    for (size_t i = 0; i < magic_length; ++i) {
        if (read_byte(archive) != static_cast<unsigned char>(header_magic[i])) not_an_archive(archive_name);
    }
    Text line = make_text();
    const char* rest = rest_of_first_line(archive, line);
    if (rest == nullptr) not_an_archive(archive_name);
    HeaderSummary summary;
    const int level = rest[0] - '0';
    const bool digit = level >= min_level && level <= max_level;
    summary.level = digit ? level : default_level;
    summary.record_marker = digit && std::strcmp(rest + 1, record_marker) == 0;
    int64_t count = 0;
    while (reader.read_header_line(archive) != nullptr) ++count;
    if (count > INT32_MAX) fatal("Archive header too long");
    summary.file_count = static_cast<int32_t>(count);
    return summary;
}

namespace {

// Parses the list of `file_count` lines of the header copy in `stored` (header_length bytes,
// followed by zero bytes). False when a line breaks the rules, with `bad` where.
bool parse_list(StoredFiles& stored, int32_t file_count, const char*& bad) {
    const int64_t header_length = stored.header_length;
    stored.header_crc =
        crc32c(reinterpret_cast<const uint8_t*>(stored.header_copy.data()), static_cast<size_t>(header_length));
    stored.names = ZeroedArray<const char*>(file_count);
    stored.sizes = ZeroedArray<int32_t>(file_count);
    char* const copy = stored.header_copy.data();
    // The bytes the lines must account for: up to the end mark, or the file's end without one.
    const char* const lines_end = copy + header_length - (header_length > 0 && copy[header_length - 1] == header_end);
    // One rule for every line, the one the count above follows too: it ends with CR LF, and
    // holds no other CR or LF; a name holds no TAB either. So the lines parsed here are the
    // lines counted, and no name holds a byte that creation refuses.
    auto line_end = [&](char* from, bool is_name) -> char* {
        char* at = from;
        while (*at != '\r' && *at != '\n' && *at != '\0' && *at != header_end && !(is_name && *at == '\t')) ++at;
        if (at[0] != '\r' || at[1] != '\n') {
            bad = at;
            return nullptr;
        }
        return at;
    };
    char* p = line_end(copy, false);
    if (p == nullptr) return false;
    p += 2;
    for (int32_t i = 0; i < file_count; ++i) {
        // A size that no writer produces is damage, and a wrong size would spoil every file after it.
        if (!parse_stored_size(p, stored.sizes[i])) {
            bad = p;
            return false;
        }
        char* const name = std::strchr(p, '\t') + 1;
        char* const end = line_end(name, true);
        if (end == nullptr) return false;
        *end = '\0';
        stored.names[i] = name;
        p = end + 2;
    }
    // Bytes that no list line accounts for (a line feed that was changed, a line cut off) would
    // hide a file: the header is damaged.
    bad = p;
    return p == lines_end;
}

}  // namespace

StoredFiles parse_header(std::FILE* archive, const char* archive_name, int32_t file_count) {
    const long length = std::ftell(archive);
    if (length < 0 || length > max_header_bytes) fatal("Archive header too long");
    const int32_t header_length = static_cast<int32_t>(length);
    StoredFiles stored;
    stored.header_copy = ZeroedArray<char>(header_length + copy_padding);
    std::rewind(archive);
    if (std::fread(stored.header_copy.data(), 1, static_cast<size_t>(header_length), archive) !=
        static_cast<size_t>(header_length)) {
        warn("%s: cannot read the header\n", printable_name(archive_name).data());
        fatal();
    }
    stored.header_length = header_length;
    const char* bad = nullptr;
    if (!parse_list(stored, file_count, bad)) {
        warn("%s: header corrupted at %d\n", printable_name(archive_name).data(),
             static_cast<int>(bad - stored.header_copy.data()));
        fatal();
    }
    return stored;
}

bool parse_member_header(const uint8_t* bytes, int64_t length, const char* first_line, StoredFiles& stored) {
    const size_t first = std::strlen(first_line);
    if (length > max_header_bytes || length < static_cast<int64_t>(first) + 3 || bytes[length - 1] != header_end ||
        std::memcmp(bytes, first_line, first) != 0 || bytes[first] != '\r' || bytes[first + 1] != '\n') {
        return false;
    }
    stored = StoredFiles();
    stored.header_length = length;
    stored.header_copy = ZeroedArray<char>(static_cast<int32_t>(length) + copy_padding);
    std::memcpy(stored.header_copy.data(), bytes, static_cast<size_t>(length));
    int64_t lines = 0;
    for (int64_t i = static_cast<int64_t>(first) + 2; i + 1 < length; ++i) lines += bytes[i] == '\n';
    const char* bad = nullptr;
    return lines <= INT32_MAX && parse_list(stored, static_cast<int32_t>(lines), bad);
}

}  // namespace zarvo
