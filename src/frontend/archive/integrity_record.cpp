// Layout of the record. Fixed-size numbers are big-endian like the block stream's lengths.
// Version 1:
//
//   offset   size  field
//   0        4     lead-in, FF FF FF FF
//   4        1     version, 1
//   5        8     length of the coded data
//   13       4     CRC-32C of the header
//   17       4     number of entries N
//   21       5N    per entry: CRC-32C of its content (4), flags (1: 1 filler)
//   21+5N    4     length of the record, 37 + 5N
//   25+5N    4     CRC-32C of the record's bytes before this field
//   29+5N    8     magic number "zarvorec"
//
// Version 2 keeps every field of version 1 where it was up to the entries, which grow, and adds
// the folders before the same trailer:
//
//   21       19N   per entry: CRC-32C (4), flags (1: 1 filler, 2 symbolic link), permissions
//                  (2), modification time in seconds since 1970 (8, two's complement) and
//                  nanoseconds (4)
//   21+19N   4     number of folders F
//   25+19N         per folder: permissions (2), seconds (8), nanoseconds (4), the number of
//                  entries before it in the walk (4), the length of its name (4), the name
//   then     16    length of the record, CRC-32C, magic number, as in version 1
//
// Version 3 is one member's record. Its fixed fields come first, so that a reader going forward
// knows the record's length and its member's header before it reaches the trailer; the body's
// numbers are varints: unsigned LEB128, canonical (a varint of several bytes does not end in a
// zero byte), at most 10 bytes, each in its field's range. A svarint is a zigzag-mapped varint,
// for signed seconds; "bytes" is a varint length and that many bytes.
//
//   offset   size  field
//   0        4     lead-in, FF FF FF FF
//   4        1     version, 3
//   5        8     length of this member's coded data
//   13       4     CRC-32C of this member's header
//   17       4     number of entries N
//   21       4     length of the record L (the trailer gives it too)
//   25       4     length of this member's header, through its 0x1A
//   29       4     member number, 0 for the first
//   33       4     the record checksum of the previous member's trailer; 0 for member 0
//   37       1     member flags: 1 = the last member of the archive
//   38             owners: varint K; K x {varint uid, varint gid (each < 2^32), bytes user
//                  name, bytes group name (no zero byte; empty where the writer had none)}
//                  entries: N x {
//                    4  CRC-32C of the bytes the archive holds for it (0 for no content)
//                    varint kind | flags << 3
//                       kind: 0 file, 1 symbolic link (content: its target), 2 hard link,
//                             3 FIFO, 4 character device, 5 block device (no content)
//                       flags: 1 filler, 2 changed, 4 torn, 8 continued, 16 continues,
//                              32 holes, 64 true name, 128 extended attributes, 256 target
//                    attributes: varint permissions (<= 07777), svarint seconds, varint
//                       nanoseconds (< 10^9), varint owner (< K)
//                    [kind 2]    bytes: the first name, which holds the content
//                    [kind 4, 5] varint major, varint minor (each < 2^32)
//                    [flag 8]    varint offset of this part in the whole file (> 0)
//                    [flag 32]   varint H (> 0); H x {varint gap after the previous hole's
//                                end or the part's start (> 0 but for the first), varint
//                                length (> 0)}
//                    [flag 64]   bytes: the true name
//                    [flag 128]  varint X (> 0); X x {bytes name, bytes value}, the names in
//                                strictly increasing byte order
//                    [flag 256]  bytes: a symbolic link's target (non-empty, no zero byte), which
//                                its content holds too
//                  }
//                  folders: varint F; F x {varint position (entries before it in the walk,
//                    <= N, never less than the folder before's), bytes name, attributes as
//                    above, varint flags (128 extended attributes), [flag 128] as above}
//   L-16     4     L
//   L-12     4     CRC-32C of bytes 0 to L-13
//   L-8      8     magic number "zarvorec"
//
// Names (a hard link's first name, a true name, a folder's, an attribute's, a target) are
// non-empty and hold no zero byte. Flags by kind: a file may have any of the first eight; a
// symbolic link filler, changed, true name, attributes and target; a hard link a true name; a
// FIFO or device a true name and attributes.
// Changed excludes filler and torn. Anything else is damage: the record is not used.
#include "frontend/archive/integrity_record.h"

#include <cstring>

#include "base/big_endian.h"
#include "base/checks.h"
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
// The flags of versions 1 and 2.
constexpr uint8_t v2_filler_flag = 1;
constexpr uint8_t v2_link_flag = 2;
constexpr uint16_t permission_bits = 07777;
constexpr uint32_t nanoseconds_per_second = 1000000000;

// Version 3's fixed fields.
constexpr int v3_record_length_at = 21;
constexpr int v3_header_length_at = 25;
constexpr int v3_member_number_at = 29;
constexpr int v3_previous_crc_at = 33;
constexpr int v3_member_flags_at = 37;
constexpr int v3_fixed_length = 38;
// The least an entry takes: checksum, kind and flags, permissions, seconds, nanoseconds, owner.
constexpr int v3_min_entry_length = 9;
// No owners and no folders.
constexpr int v3_min_body_length = 2;
constexpr int max_varint_length = 10;
constexpr int kind_shift = 3;
constexpr uint64_t all_flags = 0x1FF;  // the eight and the target
constexpr uint64_t max_kind_and_flags = uint64_t{recorded_kind_count - 1} | all_flags << kind_shift;
constexpr uint64_t max_32_bits = UINT32_MAX;
constexpr uint64_t max_offset = INT64_MAX;
constexpr uint8_t folder_flags = entry_xattrs;

// The flags each kind may carry, by kind.
constexpr uint8_t content_state_flags = entry_filler | entry_changed;
constexpr uint8_t flags_of_kind[recorded_kind_count] = {
    0xFF,                                                  // file
    content_state_flags | entry_true_name | entry_xattrs,  // symbolic link
    entry_true_name,                                       // hard link: the rest is the first name's
    entry_true_name | entry_xattrs,                        // FIFO
    entry_true_name | entry_xattrs,                        // character device
    entry_true_name | entry_xattrs,                        // block device
};

static_assert(fixed_fields_length + trailer_length == min_record_length);
static_assert(record_length_lower_bound(1) - record_length_lower_bound(0) == v1_entry_length);
static_assert(v2_entry_length >= v1_entry_length, "the lower bound of a record's length holds for version 2");
static_assert(v3_fixed_length + v3_min_body_length + trailer_length >= min_record_length &&
                  v3_min_entry_length >= v1_entry_length,
              "the lower bound of a record's length holds for version 3");

bool has_device_numbers(RecordedKind kind) {
    return kind == RecordedKind::CharacterDevice || kind == RecordedKind::BlockDevice;
}

// Versions 1 and 2: sized in advance, fixed-size fields.
int entry_length_of(int version) { return version >= 2 ? v2_entry_length : v1_entry_length; }

int64_t fixed_record_length(const IntegrityRecord& record) {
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
    void put(uint8_t byte) { bytes_.push_back(byte); }
    void put_be(uint64_t value, int size) {
        zarvo::put_be(value, size, [this](uint8_t byte) { put(byte); });
    }
    void put_fixed_attributes(const EntryAttributes& attributes) {
        put_be(attributes.permissions, 2);
        put_be(static_cast<uint64_t>(attributes.modified.seconds), 8);
        put_be(attributes.modified.nanoseconds, 4);
    }
    void put_varint(uint64_t value) {
        for (; value >= 0x80; value >>= 7) put(static_cast<uint8_t>(value | 0x80));
        put(static_cast<uint8_t>(value));
    }
    void put_svarint(int64_t value) {
        const uint64_t bits = static_cast<uint64_t>(value);
        put_varint(bits << 1 ^ (value < 0 ? ~uint64_t{0} : 0));
    }
    void put_bytes(const char* bytes, int32_t length) {
        put_varint(static_cast<uint64_t>(length));
        for (int32_t k = 0; k < length; ++k) put(static_cast<uint8_t>(bytes[k]));
    }
    void put_be_at(int32_t at, uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes_[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    }
    int32_t at() const { return bytes_.size(); }
    // The record's length, its checksum and the magic number.
    ZeroedArray<uint8_t> finish() {
        if (int64_t{at()} + trailer_length > INT32_MAX) fatal("Too many entries and folders for the integrity record");
        put_be(static_cast<uint64_t>(at() + trailer_length), 4);
        put_be(crc32c(bytes_.data(), static_cast<size_t>(at())), 4);
        for (uint8_t byte : magic) put(byte);
        return std::move(bytes_);
    }
    // Room for `length` bytes at once, for a record whose length is known in advance.
    void reserve(int64_t length) {
        bytes_ = ZeroedArray<uint8_t>(static_cast<int32_t>(length));
        bytes_.resize(0);
    }

private:
    ZeroedArray<uint8_t> bytes_;
};

uint64_t get_be(const uint8_t* bytes, int size) {
    return zarvo::get_be(size, [&bytes] { return *bytes++; });
}

void put_lead_in(Writer& out, const IntegrityRecord& record) {
    for (int k = 0; k < lead_in_length; ++k) out.put(lead_in_byte);
    out.put(static_cast<uint8_t>(record.version));
    out.put_be(static_cast<uint64_t>(record.coded_length), 8);
    out.put_be(record.header_crc, 4);
    out.put_be(static_cast<uint32_t>(record.file_count()), 4);
}

ZeroedArray<uint8_t> encode_fixed_record(const IntegrityRecord& record) {
    const int64_t length = fixed_record_length(record);
    if (length > INT32_MAX) fatal("Too many folders for the integrity record");
    Writer out;
    out.reserve(length);
    put_lead_in(out, record);
    for (int32_t i = 0; i < record.file_count(); ++i) {
        const RecordedEntry& entry = record.entries[i];
        // Older versions know nothing else.
        ZARVO_CHECK(entry.kind == RecordedKind::File || (record.version >= 2 && record.is_link(i)));
        out.put_be(entry.content_crc, 4);
        out.put(static_cast<uint8_t>(((entry.flags & entry_filler) != 0 ? v2_filler_flag : 0) |
                                     (record.is_link(i) ? v2_link_flag : 0)));
        if (record.holds_attributes()) out.put_fixed_attributes(entry.attributes);
    }
    if (record.holds_attributes()) {
        const FolderList& folders = record.folders;
        out.put_be(static_cast<uint32_t>(folders.count()), 4);
        for (int32_t i = 0; i < folders.count(); ++i) {
            out.put_fixed_attributes(folders.attributes(i));
            out.put_be(static_cast<uint32_t>(folders.position(i)), 4);
            out.put_be(static_cast<uint32_t>(folders.name_length(i)), 4);
            const char* name = folders.name(i);
            for (int32_t k = 0; k < folders.name_length(i); ++k) out.put(static_cast<uint8_t>(name[k]));
        }
    }
    return out.finish();
}

void put_v3_attributes(Writer& out, const EntryAttributes& attributes, uint32_t owner) {
    out.put_varint(attributes.permissions);
    out.put_svarint(attributes.modified.seconds);
    out.put_varint(attributes.modified.nanoseconds);
    out.put_varint(owner);
}

void put_xattrs(Writer& out, const IntegrityRecord& record, ItemRun run) {
    out.put_varint(static_cast<uint64_t>(run.count));
    for (const ExtendedAttribute& attribute : record.xattrs_in(run)) {
        out.put_bytes(record.text(attribute.name), attribute.name.length);
        out.put_bytes(record.text(attribute.value), attribute.value.length);
    }
}

// The entry's flags with those of its optional fields as the fields are.
uint8_t written_flags(const RecordedEntry& entry, const EntryExtras& extras) {
    uint8_t flags = entry.flags & static_cast<uint8_t>(~entry_field_flags);
    if (extras.part_offset > 0) flags |= entry_continued;
    if (extras.holes.count > 0) flags |= entry_holes;
    if (extras.true_name.length > 0) flags |= entry_true_name;
    if (extras.xattrs.count > 0) flags |= entry_xattrs;
    return flags;
}

void put_v3_entry(Writer& out, const IntegrityRecord& record, int32_t index) {
    const RecordedEntry& entry = record.entries[index];
    const EntryExtras& extras = record.extras_of(index);
    const uint8_t flags = written_flags(entry, extras);
    const bool target = entry.kind == RecordedKind::SymbolicLink && extras.link_target.length > 0;
    out.put_be(entry.content_crc, 4);
    out.put_varint(static_cast<uint64_t>(entry.kind) | (uint64_t{flags} | (target ? uint64_t{entry_link_target} : 0))
                                                           << kind_shift);
    put_v3_attributes(out, entry.attributes, entry.owner);
    if (entry.kind == RecordedKind::HardLink) out.put_bytes(record.text(extras.first_name), extras.first_name.length);
    if (has_device_numbers(entry.kind)) {
        out.put_varint(extras.device_major);
        out.put_varint(extras.device_minor);
    }
    if ((flags & entry_continued) != 0) out.put_varint(static_cast<uint64_t>(extras.part_offset));
    if ((flags & entry_holes) != 0) {
        out.put_varint(static_cast<uint64_t>(extras.holes.count));
        int64_t end = 0;  // of the hole before
        for (const Hole& hole : record.holes_in(extras.holes)) {
            out.put_varint(static_cast<uint64_t>(hole.offset - end));
            out.put_varint(static_cast<uint64_t>(hole.length));
            end = hole.offset + hole.length;
        }
    }
    if ((flags & entry_true_name) != 0) out.put_bytes(record.text(extras.true_name), extras.true_name.length);
    if ((flags & entry_xattrs) != 0) put_xattrs(out, record, extras.xattrs);
    if (target) out.put_bytes(record.text(extras.link_target), extras.link_target.length);
}

ZeroedArray<uint8_t> encode_v3_record(const IntegrityRecord& record) {
    Writer out;
    put_lead_in(out, record);
    out.put_be(0, 4);  // the record's length, once it is known
    out.put_be(static_cast<uint64_t>(record.header_length), 4);
    out.put_be(record.member_number, 4);
    out.put_be(record.previous_record_crc, 4);
    out.put(record.last_member ? member_last : 0);
    out.put_varint(static_cast<uint64_t>(record.owners.size()));
    for (int32_t k = 0; k < record.owners.size(); ++k) {
        const RecordedOwner& owner = record.owners[k];
        out.put_varint(owner.uid);
        out.put_varint(owner.gid);
        out.put_bytes(record.text(owner.user), owner.user.length);
        out.put_bytes(record.text(owner.group), owner.group.length);
    }
    for (int32_t i = 0; i < record.file_count(); ++i) put_v3_entry(out, record, i);
    const FolderList& folders = record.folders;
    out.put_varint(static_cast<uint64_t>(folders.count()));
    for (int32_t i = 0; i < folders.count(); ++i) {
        const FolderExtras extras = i < record.folder_extras.size() ? record.folder_extras[i] : FolderExtras{};
        out.put_varint(static_cast<uint64_t>(folders.position(i)));
        out.put_bytes(folders.name(i), folders.name_length(i));
        put_v3_attributes(out, folders.attributes(i), extras.owner);
        out.put_varint(extras.xattrs.count > 0 ? entry_xattrs : 0);
        if (extras.xattrs.count > 0) put_xattrs(out, record, extras.xattrs);
    }
    out.put_be_at(v3_record_length_at, static_cast<uint32_t>(out.at() + trailer_length));
    return out.finish();
}

// Reads the fields of versions 1 and 2 in order; every read checks that the field lies before
// `end`, so a length or count in a damaged record cannot lead outside it.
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

bool parse_fixed_folders(Reader& fields, int32_t entry_count, FolderList& folders) {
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

bool parse_fixed_record(const uint8_t* bytes, int64_t length, IntegrityRecord& record) {
    const uint64_t file_count = get_be(bytes + 17, 4);
    const int entry_length = entry_length_of(record.version);
    const int64_t entries_end = fixed_fields_length + entry_length * static_cast<int64_t>(file_count);
    if (entries_end > length - trailer_length) return false;
    const int32_t count = static_cast<int32_t>(file_count);
    record.entries = ZeroedArray<RecordedEntry>(count);
    const uint8_t known_flags = record.holds_attributes() ? v2_filler_flag | v2_link_flag : v2_filler_flag;
    Reader fields(bytes + fixed_fields_length, bytes + length - trailer_length);
    for (int32_t i = 0; i < count; ++i) {
        RecordedEntry& entry = record.entries[i];
        entry.content_crc = static_cast<uint32_t>(fields.take_be(4));
        const uint8_t flags = static_cast<uint8_t>(fields.take_be(1));
        if ((flags & ~known_flags) != 0) return false;
        entry.flags = (flags & v2_filler_flag) != 0 ? entry_filler : 0;
        entry.kind = (flags & v2_link_flag) != 0 ? RecordedKind::SymbolicLink : RecordedKind::File;
        if (record.holds_attributes() && !fields.take_attributes(entry.attributes)) return false;
    }
    if (record.holds_attributes() && !parse_fixed_folders(fields, count, record.folders)) return false;
    // Every byte up to the trailer is accounted for.
    return fields.at() == bytes + length - trailer_length;
}

// Reads the body of version 3; each read fails rather than go past `end` or take a value that
// no writer produces.
class FieldReader {
public:
    FieldReader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
    int64_t left() const { return end_ - at_; }
    bool at_end() const { return at_ == end_; }

    bool fixed(int size, uint64_t& value) {
        if (left() < size) return false;
        value = get_be(at_, size);
        at_ += size;
        return true;
    }
    bool varint(uint64_t& value) {
        value = 0;
        for (int k = 0; k < max_varint_length; ++k) {
            if (at_ == end_) return false;
            const uint8_t byte = *at_++;
            // The tenth byte holds the 64th bit alone.
            if (k == max_varint_length - 1 && byte > 1) return false;
            value |= uint64_t{byte & 0x7Fu} << (7 * k);
            if ((byte & 0x80) == 0) return k == 0 || byte != 0;
        }
        return false;
    }
    bool varint_at_most(uint64_t most, uint64_t& value) { return varint(value) && value <= most; }
    bool svarint(int64_t& value) {
        uint64_t bits = 0;
        if (!varint(bits)) return false;
        value = static_cast<int64_t>(bits >> 1) ^ -static_cast<int64_t>(bits & 1);
        return true;
    }
    // A run of bytes, left where it is: `bytes` points at it. A name must not be empty nor hold
    // a zero byte.
    bool bytes(const char*& bytes, int32_t& length, bool name) {
        uint64_t count = 0;
        if (!varint(count) || count > static_cast<uint64_t>(left())) return false;
        bytes = reinterpret_cast<const char*>(at_);
        length = static_cast<int32_t>(count);
        at_ += count;
        return !name || (count > 0 && std::memchr(bytes, '\0', count) == nullptr);
    }
    bool pooled(IntegrityRecord& record, PooledBytes& run, bool name) {
        const char* bytes = nullptr;
        int32_t length = 0;
        if (!this->bytes(bytes, length, name)) return false;
        run = record.add_bytes(bytes, length);
        return true;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

constexpr bool name_rule = true;
constexpr bool any_bytes = false;

bool parse_owners(FieldReader& in, IntegrityRecord& record) {
    uint64_t count = 0;
    if (!in.varint(count)) return false;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t uid = 0;
        uint64_t gid = 0;
        RecordedOwner owner;
        // A name with a zero byte is no name a system gives.
        const char* name = nullptr;
        int32_t length = 0;
        if (!in.varint_at_most(max_32_bits, uid) || !in.varint_at_most(max_32_bits, gid)) return false;
        if (!in.bytes(name, length, any_bytes) || std::memchr(name, '\0', static_cast<size_t>(length)) != nullptr) {
            return false;
        }
        owner.user = record.add_bytes(name, length);
        if (!in.bytes(name, length, any_bytes) || std::memchr(name, '\0', static_cast<size_t>(length)) != nullptr) {
            return false;
        }
        owner.group = record.add_bytes(name, length);
        owner.uid = static_cast<uint32_t>(uid);
        owner.gid = static_cast<uint32_t>(gid);
        record.owners.push_back(owner);
    }
    return true;
}

bool parse_attributes(FieldReader& in, const IntegrityRecord& record, EntryAttributes& attributes, uint32_t& owner) {
    uint64_t permissions = 0;
    uint64_t nanoseconds = 0;
    uint64_t index = 0;
    if (!in.varint_at_most(permission_bits, permissions) || !in.svarint(attributes.modified.seconds) ||
        !in.varint_at_most(nanoseconds_per_second - 1, nanoseconds) || !in.varint(index) ||
        index >= static_cast<uint64_t>(record.owners.size())) {
        return false;
    }
    attributes.permissions = static_cast<uint16_t>(permissions);
    attributes.modified.nanoseconds = static_cast<uint32_t>(nanoseconds);
    owner = static_cast<uint32_t>(index);
    attributes.uid = record.owners[owner].uid;
    attributes.gid = record.owners[owner].gid;
    return true;
}

// Whether the name `a` comes strictly before `b` in byte order.
bool comes_before(const char* a, int32_t a_length, const char* b, int32_t b_length) {
    const int order = std::memcmp(a, b, static_cast<size_t>(a_length < b_length ? a_length : b_length));
    return order < 0 || (order == 0 && a_length < b_length);
}

bool parse_xattrs(FieldReader& in, IntegrityRecord& record, ItemRun& run) {
    uint64_t count = 0;
    // Each takes two bytes at least.
    if (!in.varint(count) || count == 0 || count > static_cast<uint64_t>(in.left())) return false;
    run = {record.xattrs.size(), static_cast<int32_t>(count)};
    for (uint64_t k = 0; k < count; ++k) {
        ExtendedAttribute attribute;
        if (!in.pooled(record, attribute.name, name_rule) || !in.pooled(record, attribute.value, any_bytes)) {
            return false;
        }
        if (k > 0) {
            const PooledBytes before = record.xattrs[record.xattrs.size() - 1].name;
            if (!comes_before(record.text(before), before.length, record.text(attribute.name), attribute.name.length)) {
                return false;
            }
        }
        record.xattrs.push_back(attribute);
    }
    return true;
}

bool parse_holes(FieldReader& in, IntegrityRecord& record, ItemRun& run) {
    uint64_t count = 0;
    if (!in.varint(count) || count == 0 || count > static_cast<uint64_t>(in.left())) return false;
    run = {record.holes.size(), static_cast<int32_t>(count)};
    uint64_t end = 0;  // of the hole before, from the part's start
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t gap = 0;
        uint64_t length = 0;
        // Holes that touch are one hole.
        if (!in.varint_at_most(max_offset, gap) || (k > 0 && gap == 0)) return false;
        if (!in.varint_at_most(max_offset, length) || length == 0) return false;
        if (gap > max_offset - end || length > max_offset - end - gap) return false;
        const uint64_t offset = end + gap;
        record.holes.push_back(Hole{static_cast<int64_t>(offset), static_cast<int64_t>(length)});
        end = offset + length;
    }
    return true;
}

bool needs_extras(RecordedKind kind, uint8_t flags, bool target) {
    return kind == RecordedKind::HardLink || has_device_numbers(kind) || (flags & entry_field_flags) != 0 || target;
}

bool parse_entry_fields(FieldReader& in, IntegrityRecord& record, int32_t index, bool target) {
    RecordedEntry& entry = record.entries[index];
    EntryExtras& extras = record.extras_for(index);
    if (entry.kind == RecordedKind::HardLink && !in.pooled(record, extras.first_name, name_rule)) return false;
    if (has_device_numbers(entry.kind)) {
        uint64_t major = 0;
        uint64_t minor = 0;
        if (!in.varint_at_most(max_32_bits, major) || !in.varint_at_most(max_32_bits, minor)) return false;
        extras.device_major = static_cast<uint32_t>(major);
        extras.device_minor = static_cast<uint32_t>(minor);
    }
    if ((entry.flags & entry_continued) != 0) {
        uint64_t offset = 0;
        if (!in.varint_at_most(max_offset, offset) || offset == 0) return false;
        extras.part_offset = static_cast<int64_t>(offset);
    }
    if ((entry.flags & entry_holes) != 0 && !parse_holes(in, record, extras.holes)) return false;
    if ((entry.flags & entry_true_name) != 0 && !in.pooled(record, extras.true_name, name_rule)) return false;
    if ((entry.flags & entry_xattrs) != 0 && !parse_xattrs(in, record, extras.xattrs)) return false;
    return !target || in.pooled(record, extras.link_target, name_rule);
}

bool parse_v3_entry(FieldReader& in, IntegrityRecord& record, int32_t index) {
    RecordedEntry& entry = record.entries[index];
    uint64_t crc = 0;
    uint64_t kind_and_flags = 0;
    if (!in.fixed(4, crc) || !in.varint_at_most(max_kind_and_flags, kind_and_flags)) return false;
    const uint64_t kind = kind_and_flags & ((1u << kind_shift) - 1);
    if (kind >= recorded_kind_count) return false;
    entry.content_crc = static_cast<uint32_t>(crc);
    entry.kind = static_cast<RecordedKind>(kind);
    const uint64_t all = kind_and_flags >> kind_shift;
    const bool target = (all & entry_link_target) != 0;
    entry.flags = static_cast<uint8_t>(all);
    if ((entry.flags & ~flags_of_kind[kind]) != 0 || (target && entry.kind != RecordedKind::SymbolicLink)) return false;
    // Changed, its content is all filler and was never read.
    if ((entry.flags & entry_changed) != 0 && (entry.flags & (entry_filler | entry_torn)) != 0) return false;
    if (!parse_attributes(in, record, entry.attributes, entry.owner)) return false;
    return !needs_extras(entry.kind, entry.flags, target) || parse_entry_fields(in, record, index, target);
}

bool parse_v3_folders(FieldReader& in, IntegrityRecord& record) {
    uint64_t count = 0;
    if (!in.varint(count)) return false;
    uint64_t position_before = 0;
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t position = 0;
        const char* name = nullptr;
        int32_t name_length = 0;
        EntryAttributes attributes;
        FolderExtras extras;
        uint64_t flags = 0;
        // In the walk's order.
        if (!in.varint_at_most(static_cast<uint64_t>(record.file_count()), position) || position < position_before) {
            return false;
        }
        if (!in.bytes(name, name_length, name_rule) || !parse_attributes(in, record, attributes, extras.owner)) {
            return false;
        }
        if (!in.varint_at_most(folder_flags, flags) || (flags & ~uint64_t{folder_flags}) != 0) return false;
        if (flags != 0 && !parse_xattrs(in, record, extras.xattrs)) return false;
        record.folders.add(name, name_length, attributes, static_cast<int32_t>(position));
        record.folder_extras.push_back(extras);
        position_before = position;
    }
    return true;
}

bool parse_v3_record(const uint8_t* bytes, int64_t length, IntegrityRecord& record) {
    const int64_t body_length = length - v3_fixed_length - trailer_length;
    if (body_length < v3_min_body_length) return false;
    const uint64_t file_count = get_be(bytes + 17, 4);
    const uint8_t member_flags = bytes[v3_member_flags_at];
    if (static_cast<int64_t>(get_be(bytes + v3_record_length_at, 4)) != length || (member_flags & ~member_last) != 0 ||
        file_count > static_cast<uint64_t>((body_length - v3_min_body_length) / v3_min_entry_length)) {
        return false;
    }
    record.header_length = static_cast<int64_t>(get_be(bytes + v3_header_length_at, 4));
    record.member_number = static_cast<uint32_t>(get_be(bytes + v3_member_number_at, 4));
    record.previous_record_crc = static_cast<uint32_t>(get_be(bytes + v3_previous_crc_at, 4));
    record.last_member = (member_flags & member_last) != 0;
    const int32_t count = static_cast<int32_t>(file_count);
    record.entries = ZeroedArray<RecordedEntry>(count);
    FieldReader in(bytes + v3_fixed_length, bytes + length - trailer_length);
    if (!parse_owners(in, record)) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!parse_v3_entry(in, record, i)) return false;
    }
    return parse_v3_folders(in, record) && in.at_end();
}

}  // namespace

const EntryExtras& IntegrityRecord::extras_of(int32_t index) const {
    static constexpr EntryExtras none;
    const int32_t at = entries[index].extras;
    return at > 0 ? extras[at - 1] : none;
}

PooledBytes IntegrityRecord::add_bytes(const void* bytes, int32_t length) {
    const PooledBytes run{pool.size(), length};
    const char* from = static_cast<const char*>(bytes);
    for (int32_t k = 0; k < length; ++k) pool.push_back(from[k]);
    pool.push_back('\0');
    return run;
}

uint32_t IntegrityRecord::add_owner(uint32_t uid, uint32_t gid, const char* user, const char* group) {
    RecordedOwner owner{uid, gid, {}, {}};
    owner.user = add_bytes(user, static_cast<int32_t>(std::strlen(user)));
    owner.group = add_bytes(group, static_cast<int32_t>(std::strlen(group)));
    owners.push_back(owner);
    return static_cast<uint32_t>(owners.size() - 1);
}

EntryExtras& IntegrityRecord::extras_for(int32_t index) {
    RecordedEntry& entry = entries[index];
    if (entry.extras == 0) {
        extras.push_back(EntryExtras{});
        entry.extras = extras.size();
    }
    return extras[entry.extras - 1];
}

ItemRun IntegrityRecord::add_holes(std::span<const Hole> list) {
    const ItemRun run{holes.size(), static_cast<int32_t>(list.size())};
    for (const Hole& hole : list) holes.push_back(hole);
    return run;
}

ItemRun IntegrityRecord::add_xattrs(std::span<const PooledBytes> names, std::span<const PooledBytes> values) {
    ZARVO_CHECK(names.size() == values.size());
    const ItemRun run{xattrs.size(), static_cast<int32_t>(names.size())};
    for (size_t k = 0; k < names.size(); ++k) xattrs.push_back(ExtendedAttribute{names[k], values[k]});
    return run;
}

ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record) {
    return record.version >= 3 ? encode_v3_record(record) : encode_fixed_record(record);
}

bool is_record_trailer(const uint8_t* trailer, int64_t& length) {
    if (std::memcmp(trailer + 8, magic, sizeof(magic)) != 0) return false;
    length = static_cast<int64_t>(get_be(trailer, 4));
    return true;
}

uint32_t trailer_checksum(const uint8_t* trailer) { return static_cast<uint32_t>(get_be(trailer + 4, 4)); }

bool read_record_frame(const uint8_t* bytes, int64_t length, RecordFrame& frame) {
    if (length < min_record_length || length > INT32_MAX) return false;
    for (int k = 0; k < lead_in_length; ++k) {
        if (bytes[k] != lead_in_byte) return false;
    }
    frame.checked_length = length - 12;
    if (static_cast<int64_t>(get_be(bytes + frame.checked_length - 4, 4)) != length) return false;
    frame.own_crc = static_cast<uint32_t>(get_be(bytes + frame.checked_length, 4));
    frame.version = bytes[4];
    if (frame.version < 1 || frame.version > 3) return false;
    const uint64_t coded_length = get_be(bytes + 5, 8);
    if (coded_length > static_cast<uint64_t>(INT64_MAX)) return false;
    frame.entry_count = static_cast<int64_t>(get_be(bytes + 17, 4));
    if (frame.version >= 3) {
        // The length comes first too, so that a reader going forward knows where the record ends.
        if (length < v3_fixed_length + trailer_length ||
            static_cast<int64_t>(get_be(bytes + v3_record_length_at, 4)) != length) {
            return false;
        }
    } else {
        const int64_t entries_end = fixed_fields_length + entry_length_of(frame.version) * frame.entry_count;
        if (entries_end > length - trailer_length) return false;
        // Version 1 holds the entries and nothing else.
        if (frame.version == 1 && entries_end != length - trailer_length) return false;
    }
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
    record = IntegrityRecord{};
    record.version = frame.version;
    record.coded_length = frame.coded_length;
    record.header_crc = frame.header_crc;
    return frame.version >= 3 ? parse_v3_record(bytes, length, record) : parse_fixed_record(bytes, length, record);
}

}  // namespace zarvo
