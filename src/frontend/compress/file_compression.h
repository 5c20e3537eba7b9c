// Compression of one listed file: opened (or found gone) and coded by the codec's segment coder,
// with its report line and the warnings about a file that changed since it was listed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/segment_coder.h"
#include "frontend/compress/listed_tree.h"
#include "frontend/report/progress.h"

namespace zarvo {

// What the coding of one entry gave, for its report and its mark in the integrity record
// (build_integrity_record): `changed` gives the mark "changed" (its bytes are filler, it is never
// extracted), and `changed` wins over the others; otherwise `read_in_full` false gives "filler"
// (never extracted) and `torn` gives "torn" (extracted with a warning); both may be set.
struct CompressedFile {
    bool as_listed = true;     // false when it changed in any way or could not be read (reported on stderr)
    bool read_in_full = true;  // false when it shrank or was not found as listed: the archive holds filler bytes
    uint32_t crc = 0;          // CRC-32C of the bytes the archive holds for it
    // It changed kind or identity between the listing and the reading (the walk's check of the
    // file, or of a folder above it): the archive holds filler for all of its listed bytes.
    bool changed = false;
    // It changed while it was read (its size, modification time or change time differ before
    // and after): the archive's copy may mix what it held before and after.
    bool torn = false;
    // How many holes (runs the file system keeps no data for) compress_file found in it and
    // added to its list; 0 for a file that is not sparse, or that changed while it was read.
    int32_t hole_count = 0;
};

// Codes exactly `size` bytes (the size listed in the header) of the listed file at `path`, as
// `input` found it again, through the run's segment coder, whose session writes to `archive`, and
// prints the file's report line. The archive holds exactly `size` bytes for it whatever happened
// to the file since it was listed: bytes it no longer has, or all of them when it was not found
// as listed, are stored as 255. `watcher`, when given, hears the coding's events too. With
// `holes`, the file's holes are added to it, in order, when it is read in full and did not
// change while it was read (it holds zeros there, which are coded as any other bytes).
CompressedFile compress_file(const char* path, int32_t size, ReachedFile input, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress, FileCodingEvents* watcher = nullptr,
                             ZeroedArray<platform::FileHole>* holes = nullptr);

// The report line of an entry that has no content (a hard link, a FIFO, a device): `what` it is.
CompressedFile note_entry_without_content(const char* path, const char* what);

// A part of a file cut across members: where it begins, and what the whole file is.
struct ListedPart {
    int64_t offset = 0;
    int64_t file_size = 0;  // as listed
    int32_t number = 1;     // 1 for the first
    int32_t count = 1;
};

// Codes `length` bytes of the listed file at `path` from `part.offset` on, as compress_file
// codes a whole file; its report line names the part, and its holes are the part's, from the
// part's start. What happened to the file is judged against its whole listed size, and counts
// for this part alone.
CompressedFile compress_file_part(const char* path, const ListedPart& part, int32_t length, ReachedFile input,
                                  SegmentCoder& coder, std::FILE* archive, Progress& progress,
                                  ZeroedArray<platform::FileHole>* holes = nullptr);

// Codes `length` bytes of a stream, read whole before (`bytes`), as the entry named `name`, or
// as `part` of it (null for the whole entry; part->count is 0 while the number of parts is not
// known yet), as compress_file codes a file.
CompressedFile compress_stream_part(const char* name, const uint8_t* bytes, int32_t length, const ListedPart* part,
                                    SegmentCoder& coder, std::FILE* archive, Progress& progress);

// Codes the target of the symbolic link at `path`, as listed, like the content of a file.
CompressedFile compress_link(const char* path, const char* target, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress);

}  // namespace zarvo
