// Archives built by hand and the block stream of stored (level 0) archives taken apart, for
// tests that must not trust the program's own reading of what it wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zarvo::testing {

inline Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct StoredFile {
    std::string name;
    Bytes content;
};

// A level-0 archive: the text header, then each file as one Plain block.
Bytes stored_archive(const std::vector<StoredFile>& files);

// The same with the integrity record: the marker in the first line, and after the blocks the
// record, with `flags` for the files' entries (none set when empty).
Bytes stored_archive_with_record(const std::vector<StoredFile>& files, const std::vector<uint8_t>& flags = {});

// The same with a record of version 2: `flags` (entry_link = 2 marks a link, whose content is its
// target) and the folders named, every entry with permissions 0640 and every folder 0750, all
// dated 2001-09-09 01:46:40 UTC (1000000000 seconds).
Bytes stored_archive_with_tree_record(const std::vector<StoredFile>& files, const std::vector<uint8_t>& flags,
                                      const std::vector<std::string>& folders);

// `header`, given as text from "zarvo -" to its 0x1A, then `coded`, then a record of version 1 that
// vouches for both, whatever they hold: its coded length is that of `coded`, its checksums of
// the entries are `content_crcs` (as many as the header lists).
Bytes archive_with_record_for(const std::string& header, const Bytes& coded, const std::vector<uint32_t>& content_crcs);

// The length of the header, through its 0x1A.
size_t header_length(const Bytes& archive);

// What a reader of the format as written restores from `archive`: it takes the level digit and
// the list, decodes each file in turn from the bytes after the header, and looks no further.
std::map<std::string, Bytes> read_as_the_format_says(const Bytes& archive);

struct Block {
    int type;
    uint32_t length;
    size_t body_offset;  // in the archive, after the header (and after an X86 block's prefix)
};

// Where the coded data ends: before the integrity record when the first line announces one (its
// length is in the record's last 16 bytes), otherwise at the end of the archive.
size_t coded_data_end(const Bytes& archive);

// The blocks of each file of a level-0 archive, given the files' sizes in header order.
std::vector<std::vector<Block>> stored_blocks(const Bytes& archive, const std::vector<uint32_t>& sizes);

// A small baseline JPEG stream: start of image, an application marker, a frame header of
// precision 8, a start of scan, entropy-coded bytes and the end-of-image marker.
Bytes tiny_jpeg();

}  // namespace zarvo::testing
