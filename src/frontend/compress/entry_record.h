// The integrity record of an archive being created, made from the listed entries and what the
// coding of each one gave.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/archive/integrity_record.h"
#include "frontend/archive/member_plan.h"
#include "frontend/compress/file_compression.h"
#include "frontend/compress/input_list.h"
#include "frontend/platform/owner_names.h"

namespace zarvo {

// Where the record's archive (one member) lies: its header and its coded data.
struct ArchiveLayout {
    uint32_t header_crc = 0;
    int64_t header_length = 0;
    int64_t coded_length = 0;
};

// Where a member stands in the archive's chain of members.
struct MemberChain {
    uint32_t number = 0;               // 0 for the first
    uint32_t previous_record_crc = 0;  // the record checksum in the previous member's trailer
    bool last = true;
};

// What one member holds: `parts` of the listed entries (each whole, or a part of a file cut
// across members, marked as such), `files` the result of coding each part, `holes` the holes
// their coding found (CompressedFile::hole_count of them per part, from the part's start), and
// `folders`, the listed folders from `first_folder` on that it records (at positions among its
// own parts).
struct MemberRecordParts {
    std::span<const PlannedPart> parts;
    std::span<const CompressedFile> files;
    std::span<const platform::FileHole> holes;
    FolderList folders;
    int32_t first_folder = 0;
};

// The record of one member. Its owners table has a line for each owner and group of its parts
// and folders, with the names `names` gives them.
IntegrityRecord build_member_record(const InputList& inputs, MemberRecordParts member, const ArchiveLayout& layout,
                                    const MemberChain& chain, platform::OwnerNames& names);

// The record of an archive of one member (member 0, the last). Per entry, in list order: the
// checksum of the bytes the archive holds for it, its kind, what happened to it while it was
// coded (CompressedFile says how that maps onto the record's marks), its attributes and its
// owner; every folder met, which are moved out of `inputs`, with its owner; and the owners
// table, one line per owner and group met, with the names `names` gives them. `files` holds the
// result of coding each of the entries, and `holes` the holes compress_file found, all the
// files' one after another in entry order. Each entry's and folder's details go with it: a hard
// link's first name, a device's numbers, a link's target, a sparse file's holes, the true name
// of an entry whose header name is a substitute, extended attributes.
IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files,
                                       const ArchiveLayout& layout, std::span<const platform::FileHole> holes = {},
                                       platform::OwnerNames names = platform::OwnerNames());

// The record's marks for what happened to an entry while it was coded.
uint8_t state_flags_of(const CompressedFile& file);

}  // namespace zarvo
