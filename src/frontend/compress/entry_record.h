// The integrity record of an archive being created, made from the listed entries and what the
// coding of each one gave.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/archive/integrity_record.h"
#include "frontend/compress/file_compression.h"
#include "frontend/compress/input_list.h"

namespace zarvo {

// Per entry, in list order: the checksum of the bytes the archive holds for it, whether some of
// them are filler, whether it is a link, and its attributes; and every folder met, which are
// moved out of `inputs`. `files` holds the result of coding each of the entries.
IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files, uint32_t header_crc,
                                       int64_t coded_length);

}  // namespace zarvo
