/*
 * Writes an archive's text header and reads it back in two passes. The first pass checks the magic
 * and counts lines, which leaves the stream just past 0x1A; the second takes that position as the
 * header's length, loads the whole header and cuts it into names and sizes in place. The passes
 * must therefore run in that order with no read or seek between them. Errors end the run through
 * fatal().
 */
#include "frontend/archive_header.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "frontend/messages.h"

namespace zarvo {

namespace {

constexpr size_t magic_length = sizeof(header_magic) - 1;
// Zero bytes after the header copy, so that parsing always meets a terminator.
constexpr int32_t copy_padding = 4;
// A line or header this long is no archive of ours; the limit keeps array sizes in range.
constexpr int32_t max_header_bytes = 1 << 30;

}  // namespace

// The returned pointer lasts only until the next call, which refills the same buffer.
const char* HeaderLineReader::read_header_line(std::FILE* file) {
    line_.resize(0);
    int c;
    while ((c = std::getc(file)) != EOF && c != header_end && c != '\n') {
        if (c == '\r') continue;
        // Room is left for the terminator.
        if (line_.size() >= max_header_bytes - 1) fatal("Archive header line too long");
        line_.push_back(static_cast<char>(c));
    }
    line_.push_back('\0');
    if (c == EOF || c == header_end) return nullptr;
    return line_.data();
}

// Parsing stops at the first non-digit, so a whole list line can be passed: "12", TAB, "a.txt"
// gives 12.
int32_t parse_size(const char* text) {
    // The field is a signed 32-bit value; a larger number wraps as the format's readers always did.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// `file_list` must already end each of its lines with CR LF, since 0x1A follows it directly.
void write_header(std::FILE* archive, const char* archive_name, int level, const Text& file_list) {
    errno = 0;
    const int written = std::fprintf(archive, "%s%d\r\n%s%c", header_magic, level, c_str(file_list), header_end);
    // Flushing here makes a failure of the buffered write show now, while errno still tells its
    // cause.
    if (written < 0 || std::fflush(archive) != 0 || std::ferror(archive)) {
        report_write_error(archive_name, errno);
        fatal();
    }
}

ZeroedArray<int32_t> read_back_sizes(std::FILE* archive, int32_t count, HeaderLineReader& reader) {
    ZeroedArray<int32_t> sizes(count);
    std::rewind(archive);
    // Skips the magic line, so that the next line read belongs to file 0.
    reader.read_header_line(archive);
    for (int32_t i = 0; i < count; ++i) {
        const char* line = reader.read_header_line(archive);
        // A line that cannot be read counts as size 0.
        sizes[i] = line != nullptr ? parse_size(line) : 0;
    }
    // A stream open for both reading and writing needs a reposition between a read and the next
    // write.
    std::fseek(archive, 0, SEEK_END);
    return sizes;
}

HeaderSummary read_header_summary(std::FILE* archive, const char* archive_name, HeaderLineReader& reader) {
    const char* first = reader.read_header_line(archive);
    if (first == nullptr || std::strncmp(first, header_magic, magic_length) != 0) {
        std::printf("%s: not a %s file\n", printable_name(archive_name).data(), "zarvo");
        fatal();
    }
    HeaderSummary summary;
    // The digit follows the 7 magic bytes: "zarvo -9" gives 9, while any other character there
    // falls back to 5.
    const int level = first[magic_length] - '0';
    summary.level = level >= 0 && level <= 9 ? level : 5;
    // Counted in 64 bits so that the range check below comes before any narrowing.
    int64_t count = 0;
    while (reader.read_header_line(archive) != nullptr) ++count;
    if (count > INT32_MAX) fatal("Archive header too long");
    summary.file_count = static_cast<int32_t>(count);
    return summary;
}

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
    stored.names = ZeroedArray<const char*>(file_count);
    stored.sizes = ZeroedArray<int32_t>(file_count);
    char* const copy = stored.header_copy.data();
    char* p = copy;
    while (*p != '\r' && *p != '\0') ++p;
    // From here each pass starts with `p` on the LF before its line, hence the `p + 1` for the
    // size.
    ++p;
    for (int32_t i = 0; i < file_count; ++i) {
        stored.sizes[i] = parse_size(p + 1);
        while (*p != '\t' && *p != '\0') ++p;
        stored.names[i] = p + 1;
        while (*p != '\r' && *p != '\0') ++p;
        // A zero before the CR means that the header ended early or holds a zero byte.
        if (*p == '\0') {
            std::printf("%s: header corrupted at %d\n", printable_name(archive_name).data(), static_cast<int>(p - copy));
            fatal();
        }
        *p = '\0';
        ++p;
    }
    return stored;
}

}  // namespace zarvo
