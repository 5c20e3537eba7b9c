// Layout of the record, all numbers big-endian like the block stream's lengths. Version 1:
//
//   offset   size  field
//   0        4     lead-in, FF FF FF FF
//   4        1     version, 1
//   5        8     length of the coded data
//   13       4     CRC-32C of the header
//   17       4     number of entries N
//   21       5N    per entry: CRC-32C of its content (4), flags (1)
//   21+5N    4     length of the record, 37 + 5N
//   25+5N    4     CRC-32C of the record's bytes before this field
//   29+5N    8     magic number "zarvorec"
//
// Version 2 keeps every field of version 1 where it was up to the entries, which grow, and adds
// the folders before the same trailer:
//
//   21       19N   per entry: CRC-32C (4), flags (1), permissions (2), modification time in
//                  seconds since 1970 (8, two's complement) and nanoseconds (4)
//   21+19N   4     number of folders F
//   25+19N         per folder: permissions (2), seconds (8), nanoseconds (4), the number of
//                  entries before it in the walk (4), the length of its name (4), the name
//   then     16    length of the record, CRC-32C, magic number, as in version 1
#include "frontend/archive/integrity_record.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/crc32c.h"
#include "base/fatal.h"

namespace zarvo {

namespace {

constexpr uint8_t lead_in_byte = 0xFF;
constexpr int lead_in_length = 4;
constexpr int fixed_fields_length = 21;  // lead-in to entry count
constexpr int v1_entry_length = 5;       // checksum, flags
constexpr int attributes_length = 14;    // permissions, seconds, nanoseconds
constexpr int v2_entry_length = v1_entry_length + attributes_length;
constexpr int folder_count_length = 4;
constexpr int folder_fixed_length = attributes_length + 8;  // and position, name length
constexpr int trailer_length = record_trailer_length;       // record length, record checksum, magic
constexpr uint8_t magic[8] = {'z', 'a', 'r', 'v', 'o', 'r', 'e', 'c'};
constexpr uint8_t v1_flags = entry_filler;
constexpr uint8_t v2_flags = entry_filler | entry_link;
constexpr uint16_t permission_bits = 07777;
constexpr uint32_t nanoseconds_per_second = 1000000000;

static_assert(fixed_fields_length + trailer_length == min_record_length);
static_assert(record_length_lower_bound(1) - record_length_lower_bound(0) == v1_entry_length);
static_assert(v2_entry_length >= v1_entry_length, "the lower bound of a record's length holds for version 2");

int entry_length_of(int version) { return version >= 2 ? v2_entry_length : v1_entry_length; }

int64_t record_length_for(const IntegrityRecord& record) {
    int64_t length = min_record_length + int64_t{entry_length_of(record.version)} * record.file_count();
    if (record.holds_attributes()) {
        length += folder_count_length;
        for (int32_t i = 0; i < record.folders.count(); ++i)
            length += folder_fixed_length + record.folders.name_length(i);
    }
    return length;
}

class Writer {
public:
    explicit Writer(int64_t length) : bytes_(static_cast<int32_t>(length)) {}
    void put(uint8_t byte) { bytes_[at_++] = byte; }
    void put_be(uint64_t value, int size) {
        zarvo::put_be(value, size, [this](uint8_t byte) { put(byte); });
    }
    void put_attributes(const EntryAttributes& attributes) {
        put_be(attributes.permissions, 2);
        put_be(static_cast<uint64_t>(attributes.modified.seconds), 8);
        put_be(attributes.modified.nanoseconds, 4);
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

// Reads fields in order from the bytes of one record; every read checks that the field lies
// before `end`, so a length or count in a damaged record cannot lead outside it.
class Reader {
public:
    Reader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
    bool has(int64_t count) const { return count >= 0 && count <= end_ - at_; }
    uint64_t take_be(int size) {
        const uint64_t value = get_be(at_, size);
        at_ += size;
        return value;
    }
    // False for bits or nanoseconds that no writer produces.
    bool take_attributes(EntryAttributes& attributes) {
        const uint64_t permissions = take_be(2);
        attributes.modified.seconds = static_cast<int64_t>(take_be(8));
        const uint64_t nanoseconds = take_be(4);
        attributes.permissions = static_cast<uint16_t>(permissions);
        attributes.modified.nanoseconds = static_cast<uint32_t>(nanoseconds);
        return (permissions & ~uint64_t{permission_bits}) == 0 && nanoseconds < nanoseconds_per_second;
    }
    const uint8_t* at() const { return at_; }
    void skip(int64_t count) { at_ += count; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

bool parse_folders(Reader& fields, int32_t entry_count, FolderList& folders) {
    if (!fields.has(folder_count_length)) return false;
    const uint64_t count = fields.take_be(folder_count_length);
    for (uint64_t k = 0; k < count; ++k) {
        if (!fields.has(folder_fixed_length)) return false;
        EntryAttributes attributes;
        if (!fields.take_attributes(attributes)) return false;
        const uint64_t position = fields.take_be(4);
        const uint64_t name_length = fields.take_be(4);
        if (position > static_cast<uint64_t>(entry_count) || name_length == 0 ||
            !fields.has(static_cast<int64_t>(name_length))) {
            return false;
        }
        const char* name = reinterpret_cast<const char*>(fields.at());
        // A zero byte would end the name early: no writer stores one.
        if (std::memchr(name, '\0', name_length) != nullptr) return false;
        folders.add(name, static_cast<int32_t>(name_length), attributes, static_cast<int32_t>(position));
        fields.skip(static_cast<int64_t>(name_length));
    }
    return true;
}

}  // namespace

bool IntegrityRecord::content_matches(int32_t index, uint32_t crc) const { return content_crcs[index] == crc; }

bool IntegrityRecord::header_matches(uint32_t crc) const { return header_crc == crc; }

ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record) {
    const int32_t count = record.file_count();
    const int64_t length = record_length_for(record);
    if (length > INT32_MAX) fatal("Too many folders for the integrity record");
    Writer out(length);
    for (int k = 0; k < lead_in_length; ++k) out.put(lead_in_byte);
    out.put(static_cast<uint8_t>(record.version));
    out.put_be(static_cast<uint64_t>(record.coded_length), 8);
    out.put_be(record.header_crc, 4);
    out.put_be(static_cast<uint32_t>(count), 4);
    for (int32_t i = 0; i < count; ++i) {
        out.put_be(record.content_crcs[i], 4);
        out.put(record.flags[i]);
        if (record.holds_attributes()) out.put_attributes(record.attributes[i]);
    }
    if (record.holds_attributes()) {
        const FolderList& folders = record.folders;
        out.put_be(static_cast<uint32_t>(folders.count()), 4);
        for (int32_t i = 0; i < folders.count(); ++i) {
            out.put_attributes(folders.attributes(i));
            out.put_be(static_cast<uint32_t>(folders.position(i)), 4);
            out.put_be(static_cast<uint32_t>(folders.name_length(i)), 4);
            const char* name = folders.name(i);
            for (int32_t k = 0; k < folders.name_length(i); ++k) out.put(static_cast<uint8_t>(name[k]));
        }
    }
    out.put_be(static_cast<uint64_t>(length), 4);
    out.put_be(crc32c(out.bytes().data(), static_cast<size_t>(out.at())), 4);
    for (uint8_t byte : magic) out.put(byte);
    return std::move(out.bytes());
}

bool is_record_trailer(const uint8_t* trailer, int64_t& length) {
    if (std::memcmp(trailer + 8, magic, sizeof(magic)) != 0) return false;
    length = static_cast<int64_t>(get_be(trailer, 4));
    return true;
}

bool read_record_frame(const uint8_t* bytes, int64_t length, RecordFrame& frame) {
    if (length < min_record_length) return false;
    for (int k = 0; k < lead_in_length; ++k) {
        if (bytes[k] != lead_in_byte) return false;
    }
    frame.checked_length = length - 12;
    if (static_cast<int64_t>(get_be(bytes + frame.checked_length - 4, 4)) != length) return false;
    frame.own_crc = static_cast<uint32_t>(get_be(bytes + frame.checked_length, 4));
    frame.version = bytes[4];
    if (frame.version != 1 && frame.version != 2) return false;
    const uint64_t coded_length = get_be(bytes + 5, 8);
    frame.entry_count = static_cast<int64_t>(get_be(bytes + 17, 4));
    const int64_t entries_end = fixed_fields_length + entry_length_of(frame.version) * frame.entry_count;
    if (coded_length > static_cast<uint64_t>(INT64_MAX) || entries_end > length - trailer_length) return false;
    // Version 1 holds the entries and nothing else.
    if (frame.version == 1 && entries_end != length - trailer_length) return false;
    frame.coded_length = static_cast<int64_t>(coded_length);
    frame.header_crc = static_cast<uint32_t>(get_be(bytes + 13, 4));
    return true;
}

bool parse_record(const uint8_t* bytes, int64_t length, IntegrityRecord& record) {
    RecordFrame frame;
    if (!read_record_frame(bytes, length, frame)) return false;
    if (frame.own_crc != crc32c(bytes, static_cast<size_t>(frame.checked_length))) return false;
    return parse_record_layout(bytes, length, frame, record);
}

bool parse_record_layout(const uint8_t* bytes, int64_t length, const RecordFrame& frame, IntegrityRecord& record) {
    const int version = frame.version;
    record.version = version;
    record.coded_length = frame.coded_length;
    record.header_crc = frame.header_crc;
    const int32_t count = static_cast<int32_t>(frame.entry_count);
    record.content_crcs = ZeroedArray<uint32_t>(count);
    record.flags = ZeroedArray<uint8_t>(count);
    if (record.holds_attributes()) record.attributes = ZeroedArray<EntryAttributes>(count);
    const uint8_t known_flags = version >= 2 ? v2_flags : v1_flags;
    Reader fields(bytes + fixed_fields_length, bytes + length - trailer_length);
    for (int32_t i = 0; i < count; ++i) {
        record.content_crcs[i] = static_cast<uint32_t>(fields.take_be(4));
        record.flags[i] = static_cast<uint8_t>(fields.take_be(1));
        if ((record.flags[i] & ~known_flags) != 0) return false;
        if (record.holds_attributes() && !fields.take_attributes(record.attributes[i])) return false;
    }
    if (record.holds_attributes() && !parse_folders(fields, count, record.folders)) return false;
    // Every byte up to the trailer is accounted for.
    return fields.at() == bytes + length - trailer_length;
}

}  // namespace zarvo
