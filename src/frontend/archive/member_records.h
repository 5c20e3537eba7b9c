// An archive of several members seen as one: the members' records joined into one record of
// the whole archive, whose entries are every member's in order (a file cut across members is
// one entry per part) and whose folders stand where the walk met them among all entries; and
// the files of the whole archive, which put the parts of each cut file together.
#pragma once

#include <cstdint>
#include <span>

#include "base/zeroed_array.h"
#include "frontend/archive/integrity_record.h"

namespace zarvo {

// The records of the members, in order, as one: their entries one after another, each folder's
// position counted among all entries, the owners, names and attributes of each kept.
IntegrityRecord join_member_records(std::span<const IntegrityRecord* const> records);

// A file of the archive as a whole: an entry, or the run of entries that are the parts of one
// file cut across members.
struct WholeFile {
    int32_t first_entry = 0;
    int32_t part_count = 1;
    int64_t size = 0;         // all its parts' bytes
    bool parts_agree = true;  // every part where the first says the next one lies
};

// The files of a joined record. `sizes` are the entries' sizes, `member_of_entry` the member
// each entry lies in (consecutive members are consecutive numbers). A file's parts agree when
// the first part is the last entry of its member and marked as going on, each later part is the
// first entry of the next member, of the same name, kind and owner's attributes, at the offset
// the parts before it reach, only the last is not marked as going on, and no later part of the
// same name follows it. Parts that do not agree make a file of their own each, marked so; a part
// that stands alone too.
ZeroedArray<WholeFile> whole_files(const IntegrityRecord& joined, std::span<const char* const> names,
                                   std::span<const int32_t> sizes, std::span<const int32_t> member_of_entry);

}  // namespace zarvo
