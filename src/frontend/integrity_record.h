// The integrity record: what zarvo writes after an archive's coded data so that extraction can
// tell a damaged archive from a good one. It holds a checksum (CRC-32C) of the header, one of
// each file's content, the length of the coded data, and one of itself.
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

namespace zarvo {

// Follows the level digit in the first line of an archive that carries a record.
inline constexpr char record_marker[] = " record";

// Entry flag: the file could not be read in full when it was archived (it vanished or shrank),
// so the archive holds filler for its missing bytes.
inline constexpr uint8_t entry_filler = 1;

struct IntegrityRecord {
    int64_t coded_length = 0;            // bytes from the one after the header's 0x1A to the record
    uint32_t header_crc = 0;             // of the header, from its first byte through its 0x1A
    ZeroedArray<uint32_t> content_crcs;  // per file, in header order
    ZeroedArray<uint8_t> flags;          // per file

    int32_t file_count() const { return content_crcs.size(); }
    // Whether `crc` is the recorded checksum of file `index`, or of the header.
    bool content_matches(int32_t index, uint32_t crc) const;
    bool header_matches(uint32_t crc) const;
};

// The record's bytes, lead-in to magic number.
ZeroedArray<uint8_t> encode_record(const IntegrityRecord& record);

// Smallest record, for an archive of no files.
inline constexpr int64_t min_record_length = 37;

enum class RecordState {
    Found,    // a sound record: its own checksum holds
    Missing,  // none at the end of the archive, nor shortly before it
    Damaged,  // one is there, but its checksum or its layout is wrong
};

struct RecordSearch {
    RecordState state = RecordState::Missing;
    IntegrityRecord record;
    int64_t start = 0;     // offset of its lead-in in the archive
    int64_t trailing = 0;  // bytes after it: none in an intact archive
};

// Looks for the record of an archive of `archive_size` bytes whose header takes the first
// `header_length` bytes and has the checksum `header_crc`. The record that ends the file is taken
// when it matches the header and begins where its coded data ends. Otherwise (bytes were added
// after the record, another archive was appended) a record within the last MiB that does both
// is taken; failing that, whatever ends the file, for the caller to judge. Leaves the archive's
// position undefined.
RecordSearch find_record(std::FILE* archive, int64_t archive_size, int64_t header_length, uint32_t header_crc);

}  // namespace zarvo
