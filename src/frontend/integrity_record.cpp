// Layout of the record, all numbers big-endian like the block stream's lengths:
//
//   offset   size  field
//   0        4     lead-in, FF FF FF FF
//   4        1     version, 1
//   5        8     length of the coded data
//   13       4     CRC-32C of the header
//   17       4     number of files N
//   21       5N    per file: CRC-32C of its content (4), flags (1)
//   21+5N    4     length of the record, 37 + 5N
//   25+5N    4     CRC-32C of the record's bytes before this field
//   29+5N    8     magic number "zarvorec"
#include "frontend/integrity_record.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/crc32c.h"

namespace zarvo {

namespace {

constexpr uint8_t lead_in_byte = 0xFF;
constexpr int lead_in_length = 4;
constexpr uint8_t version = 1;
constexpr int fixed_fields_length = 21;  // lead-in to file count
constexpr int entry_length = 5;
constexpr int trailer_length = 16;  // record length, record checksum, magic
constexpr uint8_t magic[8] = {'z', 'a', 'r', 'v', 'o', 'r', 'e', 'c'};
constexpr uint8_t known_flags = entry_filler;
// How far before the end of the file a record is looked for when bytes were added after it.
constexpr int64_t search_window = int64_t{1} << 20;

static_assert(fixed_fields_length + trailer_length == min_record_length);

class Writer {
public:
    explicit Writer(int64_t length) : bytes_(static_cast<int32_t>(length)) {}
    void put(uint8_t byte) { bytes_[at_++] = byte; }
    void put_be(uint64_t value, int size) {
        zarvo::put_be(value, size, [this](uint8_t byte) { put(byte); });
    }
    int32_t at() const { return at_; }
    ZeroedArray<uint8_t>& bytes() { return bytes_; }

private:
    ZeroedArray<uint8_t> bytes_;
    int32_t at_ = 0;
};

uint64_t get_be(const uint8_t* bytes, int size) {
    return zarvo::get_be(size, [&bytes] { return *bytes++; });
}

int64_t record_length_for(int64_t file_count) { return min_record_length + entry_length * file_count; }

// `bytes` holds exactly one record's `length` bytes. False when anything is wrong with it.
bool parse_record(const uint8_t* bytes, int64_t length, IntegrityRecord& record) {
    if (length < min_record_length) return false;
    for (int k = 0; k < lead_in_length; ++k) {
        if (bytes[k] != lead_in_byte) return false;
    }
    const int64_t checked = length - 12;
    if (get_be(bytes + checked, 4) != crc32c(bytes, static_cast<size_t>(checked))) return false;
    if (bytes[4] != version) return false;
    const uint64_t coded_length = get_be(bytes + 5, 8);
    const int64_t file_count = static_cast<int64_t>(get_be(bytes + 17, 4));
    if (coded_length > static_cast<uint64_t>(INT64_MAX) || record_length_for(file_count) != length ||
        static_cast<int64_t>(get_be(bytes + checked - 4, 4)) != length) {
        return false;
    }
    record.coded_length = static_cast<int64_t>(coded_length);
    record.header_crc = static_cast<uint32_t>(get_be(bytes + 13, 4));
    record.content_crcs = ZeroedArray<uint32_t>(static_cast<int32_t>(file_count));
    record.flags = ZeroedArray<uint8_t>(static_cast<int32_t>(file_count));
    for (int64_t i = 0; i < file_count; ++i) {
        const uint8_t* entry = bytes + fixed_fields_length + entry_length * i;
        record.content_crcs[static_cast<int32_t>(i)] = static_cast<uint32_t>(get_be(entry, 4));
        record.flags[static_cast<int32_t>(i)] = entry[4];
        if ((entry[4] & ~known_flags) != 0) return false;
    }
    return true;
}

bool read_at(std::FILE* archive, int64_t offset, uint8_t* into, int64_t length) {
    return fseeko(archive, offset, SEEK_SET) == 0 &&
           std::fread(into, 1, static_cast<size_t>(length), archive) == static_cast<size_t>(length);
}

bool is_magic(const uint8_t* bytes) { return std::memcmp(bytes, magic, sizeof(magic)) == 0; }

// The record whose trailer ends the file.
RecordSearch record_at_end(std::FILE* archive, int64_t archive_size, int64_t header_length) {
    RecordSearch search;
    uint8_t trailer[trailer_length];
    if (archive_size - header_length < trailer_length ||
        !read_at(archive, archive_size - trailer_length, trailer, trailer_length) || !is_magic(trailer + 8)) {
        return search;
    }
    search.state = RecordState::Damaged;
    const int64_t length = static_cast<int64_t>(get_be(trailer, 4));
    // The header holds at least four bytes per file, so a sound record is never near 2^31.
    if (length < min_record_length || length > archive_size - header_length || length > INT32_MAX) return search;
    ZeroedArray<uint8_t> bytes(static_cast<int32_t>(length));
    if (!read_at(archive, archive_size - length, bytes.data(), length)) return search;
    if (parse_record(bytes.data(), length, search.record)) {
        search.state = RecordState::Found;
        search.start = archive_size - length;
    }
    return search;
}

bool belongs_to(const IntegrityRecord& record, int64_t start, int64_t header_length, uint32_t header_crc) {
    return header_length + record.coded_length == start && record.header_matches(header_crc);
}

// A record followed by other bytes: the last one in the window that is sound and belongs to the
// header.
RecordSearch record_before_end(std::FILE* archive, int64_t archive_size, int64_t header_length, uint32_t header_crc) {
    RecordSearch search;
    const int64_t window = archive_size - header_length < search_window ? archive_size - header_length : search_window;
    if (window <= min_record_length) return search;
    const int64_t window_start = archive_size - window;
    ZeroedArray<uint8_t> tail(static_cast<int32_t>(window));
    if (!read_at(archive, window_start, tail.data(), window)) return search;
    for (int64_t end = window - 1; end >= min_record_length; --end) {
        if (!is_magic(tail.data() + end - sizeof(magic))) continue;
        const int64_t length = static_cast<int64_t>(get_be(tail.data() + end - trailer_length, 4));
        if (length < min_record_length || length > end) continue;
        IntegrityRecord record;
        const int64_t start = window_start + end - length;
        if (parse_record(tail.data() + end - length, length, record) &&
            belongs_to(record, start, header_length, header_crc)) {
            search.state = RecordState::Found;
            search.record = std::move(record);
            search.start = start;
            search.trailing = window - end;
            return search;
        }
    }
    return search;
}

}  // namespace

bool IntegrityRecord::content_matches(int32_t index, uint32_t crc) const { return content_crcs[index] == crc; }

bool IntegrityRecord::header_matches(uint32_t crc) const { return header_crc == crc; }

ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record) {
    const int32_t count = record.file_count();
    Writer out(record_length_for(count));
    for (int k = 0; k < lead_in_length; ++k) out.put(lead_in_byte);
    out.put(version);
    out.put_be(static_cast<uint64_t>(record.coded_length), 8);
    out.put_be(record.header_crc, 4);
    out.put_be(static_cast<uint32_t>(count), 4);
    for (int32_t i = 0; i < count; ++i) {
        out.put_be(record.content_crcs[i], 4);
        out.put(record.flags[i]);
    }
    out.put_be(static_cast<uint64_t>(record_length_for(count)), 4);
    out.put_be(crc32c(out.bytes().data(), static_cast<size_t>(out.at())), 4);
    for (uint8_t byte : magic) out.put(byte);
    return std::move(out.bytes());
}

RecordSearch find_record(std::FILE* archive, int64_t archive_size, int64_t header_length, uint32_t header_crc) {
    RecordSearch at_end = record_at_end(archive, archive_size, header_length);
    if (at_end.state == RecordState::Found && belongs_to(at_end.record, at_end.start, header_length, header_crc)) {
        return at_end;
    }
    RecordSearch before = record_before_end(archive, archive_size, header_length, header_crc);
    return before.state == RecordState::Found ? std::move(before) : std::move(at_end);
}

}  // namespace zarvo
