// Finding an archive's integrity record: normally its trailer ends the file; when bytes were
// added after it, the last record within the last MiB that belongs to the header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/archive/integrity_record.h"

namespace zarvo {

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

// What the header says that its record must match.
struct HeaderFacts {
    int64_t length = 0;  // the header's bytes, through its 0x1A
    uint32_t crc = 0;    // their checksum
    int64_t entry_count = 0;
};

// Looks for the record of an archive of `archive_size` bytes with `header`. The record that ends
// the file is taken when it matches the header and begins where its coded data ends. Otherwise
// (bytes were added after the record, another archive was appended) the last record within the
// last MiB that does both and holds as many entries as the header is taken; failing that,
// whatever ends the file, for the caller to judge. The search takes time in proportion to that
// MiB, however many records a crafted tail seems to hold. Leaves the archive's position
// undefined.
RecordSearch find_record(std::FILE* archive, int64_t archive_size, const HeaderFacts& header);

}  // namespace zarvo
