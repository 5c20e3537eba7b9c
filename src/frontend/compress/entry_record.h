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

// The record of one member, which holds `parts` of the listed entries (each whole, or a part of
// a file cut across members, marked as such) and records `folders` (positions among its own
// parts); `files` holds the result of coding each part. Its owners table has a line for each
// owner and group of those parts and folders.
IntegrityRecord build_member_record(const InputList& inputs, std::span<const PlannedPart> parts,
                                    std::span<const CompressedFile> files, FolderList folders,
                                    const ArchiveLayout& layout, const MemberChain& chain, platform::OwnerNames& names);

// The record of an archive of one member (member 0, the last). Per entry, in list order: the
// checksum of the bytes the archive holds for it, its kind, what happened to it while it was
// coded (CompressedFile says how that maps onto the record's marks), its attributes and its
// owner; every folder met, which are moved out of `inputs`, with its owner; and the owners
// table, one line per owner and group met, with the names `names` gives them. `files` holds the
// result of coding each of the entries.
IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files,
                                       const ArchiveLayout& layout,
                                       platform::OwnerNames names = platform::OwnerNames());

// The record's marks for what happened to an entry while it was coded.
uint8_t state_flags_of(const CompressedFile& file);

}  // namespace zarvo
