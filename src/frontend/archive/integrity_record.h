// The integrity record: what zarvo writes after an archive's coded data so that extraction can
// tell a damaged archive from a good one, and what it needs to give a tree back as it was. It
// holds a checksum (CRC-32C) of the header, one of each entry's content, the length of the coded
// data and one of itself; from version 2 on, each entry's kind, its permissions and its
// modification time, and every folder of the tree with its own; from version 3 on, owners,
// entries that changed while they were archived, the chain of an archive's members, and room for
// the kinds and details of a file that tar keeps (hard links, FIFOs, devices, sparse files,
// names the header cannot carry, extended attributes).
//
// Readers that know nothing of it decode exactly as before: the record begins with four 0xFF
// bytes, and an intact archive is read at most three bytes past its coded data, where such a
// reader takes 255 for the missing bytes. The header announces the record with a marker after
// the level digit of its first line, which those readers ignore, so that a record cut off is
// told apart from an archive that never had one. The record ends with its length and a magic
// number, so it is found from the end of the file before any file is extracted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/folder_list.h"

namespace zarvo {

// Follows the level digit in the first line of an archive that carries a record.
inline constexpr char record_marker[] = " record";

// The record written now.
inline constexpr int current_record_version = 3;

// What an entry is. Version 1 knows only files, version 2 files and symbolic links.
enum class RecordedKind : uint8_t {
    File = 0,
    SymbolicLink = 1,     // its content is its target
    HardLink = 2,         // another name of an earlier entry, which holds the content
    Fifo = 3,             // no content
    CharacterDevice = 4,  // no content; device numbers
    BlockDevice = 5,      // no content; device numbers
};
inline constexpr int recorded_kind_count = 6;

// Whether the archive holds bytes for an entry of `kind`; the others are listed with size 0.
inline constexpr bool kind_has_content(RecordedKind kind) {
    return kind == RecordedKind::File || kind == RecordedKind::SymbolicLink;
}

// Entry flags, numbered as version 3 writes them; versions 1 and 2 are read into these.
// What happened to the entry while it was archived, set by the writer:
// not read in full (it vanished or shrank): the archive holds filler for its missing bytes.
inline constexpr uint8_t entry_filler = 1;
// Changed kind or identity between the listing and the reading: its content is filler.
inline constexpr uint8_t entry_changed = 2;
// Changed while it was read (size, modification or change time): it may mix two versions.
inline constexpr uint8_t entry_torn = 4;
// A file cut across members goes on in the next member.
inline constexpr uint8_t entry_continues = 16;
// Which optional fields the entry has. The encoder sets these from the fields themselves, and
// the parser sets them as it finds the fields.
inline constexpr uint8_t entry_continued = 8;   // a later part of a file: its offset follows
inline constexpr uint8_t entry_holes = 32;      // a sparse file: its holes follow
inline constexpr uint8_t entry_true_name = 64;  // the header holds a substitute for its name
inline constexpr uint8_t entry_xattrs = 128;    // extended attributes follow
inline constexpr uint8_t entry_field_flags = entry_continued | entry_holes | entry_true_name | entry_xattrs;
// Beyond the eight flags, a field of symbolic links only: the target follows, so that a listing
// shows it without decoding the link's content. Written from the field itself, like the others.
inline constexpr uint16_t entry_link_target = 256;

// Member flags: the last member of the archive (an archive of one member has it).
inline constexpr uint8_t member_last = 1;

// A run of bytes in a record's pool, where each run is followed by a zero byte: a name without
// a zero byte in it is a C string there.
struct PooledBytes {
    int32_t offset = 0;
    int32_t length = 0;
};

// One line of the owners table: numbers, and the names the writing machine gave them (empty
// when it had none).
struct RecordedOwner {
    uint32_t uid = 0;
    uint32_t gid = 0;
    PooledBytes user;
    PooledBytes group;
};

// A hole of a sparse file (or of its part): where it begins, from the part's start, and how
// many bytes it spans.
struct Hole {
    int64_t offset = 0;
    int64_t length = 0;
};

struct ExtendedAttribute {
    PooledBytes name;  // non-empty, no zero byte
    PooledBytes value;
};

// A run of holes or extended attributes in the record's tables.
struct ItemRun {
    int32_t first = 0;
    int32_t count = 0;
};

// What few entries have, kept apart so that a common entry stays small.
struct EntryExtras {
    PooledBytes first_name;  // a hard link: the (true) stored name of the entry it is another name of
    uint32_t device_major = 0;
    uint32_t device_minor = 0;
    int64_t part_offset = 0;  // a later part of a file: where it begins in the whole file (> 0)
    ItemRun holes;
    PooledBytes true_name;  // when the header holds a substitute
    ItemRun xattrs;
    PooledBytes link_target;  // a symbolic link's target, as its content holds it; empty when not recorded
};

struct RecordedEntry {
    uint32_t content_crc = 0;  // of the bytes the archive holds for it; 0 for none
    RecordedKind kind = RecordedKind::File;
    uint8_t flags = 0;
    int32_t extras = 0;  // 1 + its index in the record's extras; 0 for none (arrays come zero-filled)
    uint32_t owner = 0;  // into the owners table (version 3)
    // From version 2 on. In version 3, uid and gid are those of the owner.
    EntryAttributes attributes;
};

// A folder's fields of version 3 beyond its FolderList line.
struct FolderExtras {
    uint32_t owner = 0;
    ItemRun xattrs;
};

struct IntegrityRecord {
    int version = current_record_version;
    int64_t coded_length = 0;  // bytes from the one after the header's 0x1A to the record
    uint32_t header_crc = 0;   // of the header, from its first byte through its 0x1A
    // Version 3: the member this record ends. An archive of one member is member 0, has no
    // previous member (0) and is the last.
    int64_t header_length = 0;         // of the member's header, through its 0x1A
    uint32_t member_number = 0;        // 0 for the first member
    uint32_t previous_record_crc = 0;  // the record checksum in the previous member's trailer
    bool last_member = true;

    ZeroedArray<RecordedEntry> entries;  // in header order
    // From version 2 on, empty in version 1. In version 3, folder_extras has one line per folder.
    FolderList folders;
    ZeroedArray<FolderExtras> folder_extras;
    // Version 3.
    ZeroedArray<RecordedOwner> owners;
    ZeroedArray<EntryExtras> extras;
    ZeroedArray<Hole> holes;
    ZeroedArray<ExtendedAttribute> xattrs;
    ZeroedArray<char> pool;  // every name and value, each followed by a zero byte

    int32_t file_count() const { return entries.size(); }
    // Whether the record says what kind each entry is, its permissions and times, and which
    // folders the tree has.
    bool holds_attributes() const { return version >= 2; }
    // Whether it says who owns each entry and folder.
    bool holds_owners() const { return version >= 3; }
    bool is_link(int32_t index) const { return entries[index].kind == RecordedKind::SymbolicLink; }
    bool has_flag(int32_t index, uint8_t flag) const { return (entries[index].flags & flag) != 0; }
    // Whether `crc` is the recorded checksum of entry `index`, or of the header.
    bool content_matches(int32_t index, uint32_t crc) const { return entries[index].content_crc == crc; }
    bool header_matches(uint32_t crc) const { return header_crc == crc; }

    // Reading the fields of version 3.
    // The bytes of `bytes`, followed by a zero byte.
    const char* text(PooledBytes bytes) const { return bytes.length > 0 ? pool.data() + bytes.offset : ""; }
    // Entry `index`'s extras; all empty when it has none.
    const EntryExtras& extras_of(int32_t index) const;
    const RecordedOwner& owner_of(int32_t index) const { return owners[entries[index].owner]; }
    std::span<const Hole> holes_in(ItemRun run) const {
        return {holes.data() + run.first, static_cast<size_t>(run.count)};
    }
    std::span<const ExtendedAttribute> xattrs_in(ItemRun run) const {
        return {xattrs.data() + run.first, static_cast<size_t>(run.count)};
    }

    // Building one, for a writer. Each list is added at once, in any order of entries.
    PooledBytes add_bytes(const void* bytes, int32_t length);
    // The index of the new line of the owners table.
    uint32_t add_owner(uint32_t uid, uint32_t gid, const char* user, const char* group);
    // Entry `index`'s extras, made empty on first use.
    EntryExtras& extras_for(int32_t index);
    ItemRun add_holes(std::span<const Hole> list);
    // `names` and `values` pair up; the names in strictly increasing byte order.
    ItemRun add_xattrs(std::span<const PooledBytes> names, std::span<const PooledBytes> values);
};

// The record's bytes, lead-in to magic number, in the record's version (1, 2 or 3). A record of
// version 1 or 2 keeps only what that version holds.
ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record);

// Smallest record, for an archive of no entries.
inline constexpr int64_t min_record_length = 37;
// Every record is at least this long for a header of `entry_count` entries: version 1 holds 5
// bytes per entry, versions 2 and 3 more for each, and more besides. A reader that finds a
// record cut off or damaged may rely on it.
inline constexpr int64_t record_length_lower_bound(int64_t entry_count) { return min_record_length + 5 * entry_count; }

// The record's trailer, its last 16 bytes: the record's length, its checksum and the magic number.
inline constexpr int record_trailer_length = 16;

// Whether the 16 bytes at `trailer` end with the record's magic number; `length` is then the
// record length they give.
bool is_record_trailer(const uint8_t* trailer, int64_t& length);
// The record's own checksum, as its 16-byte trailer at `trailer` gives it: what the next member's
// record names as the previous one's.
uint32_t trailer_checksum(const uint8_t* trailer);

// `bytes` holds exactly one record's `length` bytes, as its trailer gives them. False when
// anything is wrong with it: its checksum, a field out of its range, an unknown kind or flag, a
// field for a kind that has none, a byte not accounted for.
bool parse_record(const uint8_t* bytes, int64_t length, IntegrityRecord& record);

// What a record's fixed fields and trailer say, read in constant time, so that a search can turn
// away at once what cannot be the record it looks for.
struct RecordFrame {
    int version = 0;
    int64_t coded_length = 0;
    uint32_t header_crc = 0;
    int64_t entry_count = 0;
    int64_t checked_length = 0;  // the bytes its own checksum covers, from the first
    uint32_t own_crc = 0;        // that checksum
};

// False when the `length` bytes at `bytes` cannot be a record whatever the rest holds: too short,
// no lead-in, an unknown version, a coded length beyond 2^63, or fields that do not fit.
bool read_record_frame(const uint8_t* bytes, int64_t length, RecordFrame& frame);

// parse_record for bytes whose frame was read and whose own checksum was found to hold: the rest
// of the layout is checked, and the fields taken. False when anything else is wrong.
bool parse_record_layout(const uint8_t* bytes, int64_t length, const RecordFrame& frame, IntegrityRecord& record);

}  // namespace zarvo
