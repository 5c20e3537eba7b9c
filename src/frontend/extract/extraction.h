// Extraction of one stored entry: its bytes are always decoded in full, because every entry of
// an archive shares one coded stream. A file's bytes are written to a new file, compared with a
// file already there (which is never overwritten), written to standard output, or discarded
// when the file cannot be created; a link's target is kept for the links made once every file
// is in place. Each entry is judged by the archive's verifier before it may take its name.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/temporary_file.h"

namespace zarvo {

// Whether a file or link may be made under `stored_name`: not when it would lie outside the
// output folder, passes the limits of a stored name or names a folder (reported).
bool may_create(const char* stored_name);

// `path` is the output folder followed by the entry's stored name, as it is printed. Returns true
// when the file was extracted, or compared and found identical, as the archive holds it; false
// when it differed, was longer, was not extracted, or the archive's copy is not sound or may be
// torn (a torn file is extracted, with a warning). What the record says is never restored
// (filler, changed while archived, not supported) is reported and nothing is made for it. A new
// file appears under its name only once it is complete and sound, with its permissions (by
// `policy`) and time already set: those the entry has recorded, or else the user's default
// permissions and the time of extraction.
bool extract_file(OutputFolder& output, const char* path, const StoredEntry& entry, const RestorePolicy& policy,
                  EntryDecoding& decoding);

// Decodes a link's target into `target` (whose text it replaces). False, reported, when the
// archive's copy is not sound or is too long for a target; nothing is to be made of it then.
bool decode_link_target(const char* path, const StoredEntry& entry, EntryDecoding& decoding, Text& target);

// Writes the file's bytes to `out` as they are decoded, before their check is known; false
// when the check then fails or finds it torn (reported on standard error). What the record says
// is never restored is not written at all.
bool write_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding);

// Decodes an entry that was not asked for, printing nothing about it.
void pass_over(const StoredEntry& entry, EntryDecoding& decoding);

// Decodes and checks one file without writing anything, and prints its report line. A file that
// extraction would refuse to make for its name is damage of the archive, whatever its bytes.
FileVerdict test_file(const StoredEntry& entry, EntryDecoding& decoding);

// What extracting a file and the parts of a file cut across members share.
// The word that closes a report line; `intact` for a file found whole. A file of an archive
// made without a record is "done" when restored, but a test, whose word is the check, cannot
// call it verified.
const char* closing_word(FileVerdict verdict, const char* intact, bool testing);
// Names the file and what its check found, when it found anything.
void report_check(const char* path, const FileCheck& check);
// Why the file at `path` cannot be reached or created: what is in the way, or the error.
void report_refusal(platform::Lookup outcome, const char* in_the_way, int error, const char* path);
// The file is complete and written out: its permissions, then its time (which no later write
// may change), set on the descriptor before it takes its name. Neither failing loses data.
void set_attributes(platform::TemporaryFile& output, const char* path, const EntryAttributes* recorded,
                    const RestorePolicy& policy);

}  // namespace zarvo
