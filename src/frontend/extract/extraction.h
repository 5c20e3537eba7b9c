// Extraction of one stored entry: its bytes are always decoded in full, because every entry of
// an archive shares one coded stream. A file's bytes are written to a new file, compared with a
// file already there (which is never overwritten), written to standard output, or discarded
// when the file cannot be created; a link's target is kept for the links made once every file
// is in place. Each entry is judged by the archive's verifier before it may take its name.
//
// A file's content may go under one of several names: its own, and those of its hard links
// chosen in the same run, in entry order. It goes under the first of them that can be made (or
// is there already and identical); the later names are then made hard links to that one. A
// FIFO or a device is made at its turn (a device by root alone), or compared with what is there
// by kind and device numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "base/text.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/entry_restore.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/temporary_file.h"

namespace zarvo {

// Whether a file or link may be made under `stored_name`: not when it would lie outside the
// output folder, passes the limits of a stored name or names a folder (reported).
bool may_create(const char* stored_name);

// What a run gives back besides bytes, and how.
struct RestoreRules {
    const RestorePolicy& policy;
    const AttributeRestorer& restorer;
};

// What the record says of entry `entry` beyond its content, for AttributeRestorer.
RestoreDetails details_of(const StoredEntry& entry);

// A name under which a file's content may be put: the entry's own, or a hard link's.
struct ContentName {
    int32_t entry;     // its index in the archive
    const char* name;  // its stored (true) name
};

// What became of a file's content.
struct PlacedContent {
    bool faithful = false;            // extracted, or compared and found identical, as the archive holds it
    int32_t holder = -1;              // the entry of `names` whose name holds it now; -1 for none
    platform::FileIdentity identity;  // of the file that holds it
};

// Decodes `entry`, a file, under the first of `names` (`output_dir` followed by the name, as it is
// printed) that can be made or compared. A new file appears under its name only once it is
// complete and sound, with its owner, permissions, extended attributes and time already set (by
// `rules`, from the record, or else the user's defaults and the time of extraction). What the
// record says is never restored (filler, changed while archived) is reported and
// nothing is made for it.
PlacedContent extract_content(OutputFolder& output, const char* output_dir, const StoredEntry& entry,
                              std::span<const ContentName> names, const RestoreRules& rules, EntryDecoding& decoding);

// Makes the hard link `entry` (`path`, as printed) to the file whose content `holder_name`
// (`holder_path`) holds; compares with what is there already. False when not made, or what is
// there differs (reported).
bool make_hard_link(OutputFolder& output, const char* path, const StoredEntry& entry, const char* holder_name,
                    const char* holder_path, platform::FileIdentity holder);

// Makes the FIFO or device `entry` (`path`, as printed), or compares it by kind and device
// numbers with what is there. A device is made only by root: anyone else is warned. False when
// it is not made or differs.
bool make_special(OutputFolder& output, const char* path, const StoredEntry& entry, const RestoreRules& rules);

// Decodes a link's target into `target` (whose text it replaces). False, reported, when the
// archive's copy is not sound or is too long for a target; nothing is to be made of it then.
bool decode_link_target(const char* path, const StoredEntry& entry, EntryDecoding& decoding, Text& target);

// Writes the file's bytes to `out` as they are decoded, before their check is known; false
// when the check then fails or finds it torn (reported on standard error). What the record says
// is never restored is not written at all.
bool write_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding);

// Decodes an entry that was not asked for, printing nothing about it.
void pass_over(const StoredEntry& entry, EntryDecoding& decoding);

// Checks an entry without content (a hard link, a FIFO, a device) as its turn comes: false,
// reported, when the record holds a checksum of content for it.
bool check_entry_without_content(const char* path, const StoredEntry& entry, EntryDecoding& decoding);

// Decodes and checks one entry without writing anything, and prints its report line. A file that
// extraction would refuse to make for its name is damage of the archive, whatever its bytes. A
// hard link is as sound as its first name's content, `first_verdict`.
FileVerdict test_file(const StoredEntry& entry, EntryDecoding& decoding,
                      FileVerdict first_verdict = FileVerdict::Intact);

// The word that closes a report line for `verdict`; `intact` for a file found whole.
const char* closing_word(FileVerdict verdict, const char* intact, bool testing);

// What a FIFO or device is, for its report line: "fifo", "character device 1,3".
Text describe_node(const StoredEntry& entry);

// What extracting a file and the parts of a file cut across members share.
// Names the file and what its check found, when it found anything.
void report_check(const char* path, const FileCheck& check);
// Closes the report line of a file that could not take its name (`error`): something appeared
// there meanwhile (EEXIST), which is never replaced, or the error.
void report_name_not_taken(const char* path, int error);
// Why the file at `path` cannot be reached or created: what is in the way, or the error.
void report_refusal(platform::Lookup outcome, const char* in_the_way, int error, const char* path);

}  // namespace zarvo
