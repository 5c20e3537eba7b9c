// The integrity record: what zarvo writes after an archive's coded data so that extraction can
// tell a damaged archive from a good one, and what it needs to give a tree back as it was. It
// holds a checksum (CRC-32C) of the header, one of each entry's content, the length of the coded
// data and one of itself; and, from version 2 on, each entry's kind (file or symbolic link), its
// permissions and its modification time, and every folder of the tree with its own.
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

#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/folder_list.h"

namespace zarvo {

// Follows the level digit in the first line of an archive that carries a record.
inline constexpr char record_marker[] = " record";

// Entry flags.
// The file could not be read in full when it was archived (it vanished or shrank), so the
// archive holds filler for its missing bytes.
inline constexpr uint8_t entry_filler = 1;
// The entry is a symbolic link; its content is the link's target. From version 2 on.
inline constexpr uint8_t entry_link = 2;

// The record written now, and the first that holds kinds, permissions, times and folders.
inline constexpr int current_record_version = 2;

struct IntegrityRecord {
    int version = current_record_version;
    int64_t coded_length = 0;            // bytes from the one after the header's 0x1A to the record
    uint32_t header_crc = 0;             // of the header, from its first byte through its 0x1A
    ZeroedArray<uint32_t> content_crcs;  // per entry, in header order
    ZeroedArray<uint8_t> flags;          // per entry
    // Per entry, and the folders: from version 2 on; empty in a version-1 record.
    ZeroedArray<EntryAttributes> attributes;
    FolderList folders;

    int32_t file_count() const { return content_crcs.size(); }
    // Whether the record says what kind each entry is, its permissions and times, and which
    // folders the tree has.
    bool holds_attributes() const { return version >= 2; }
    bool is_link(int32_t index) const { return (flags[index] & entry_link) != 0; }
    // Whether `crc` is the recorded checksum of entry `index`, or of the header.
    bool content_matches(int32_t index, uint32_t crc) const;
    bool header_matches(uint32_t crc) const;
};

// The record's bytes, lead-in to magic number, in the record's version (1 or 2).
ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record);

// Smallest record, for an archive of no entries.
inline constexpr int64_t min_record_length = 37;
// Every record is at least this long for a header of `entry_count` entries: version 1 holds 5
// bytes per entry, and version 2 holds those 5 and more for each, and more besides. A reader
// that finds a record cut off or damaged may rely on it.
inline constexpr int64_t record_length_lower_bound(int64_t entry_count) { return min_record_length + 5 * entry_count; }

// The record's trailer, its last 16 bytes: the record's length, its checksum and the magic number.
inline constexpr int record_trailer_length = 16;

// Whether the 16 bytes at `trailer` end with the record's magic number; `length` is then the
// record length they give.
bool is_record_trailer(const uint8_t* trailer, int64_t& length);

// `bytes` holds exactly one record's `length` bytes, as its trailer gives them. False when
// anything is wrong with it.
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
