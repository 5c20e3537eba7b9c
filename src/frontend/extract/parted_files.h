// Files cut across members: each part is decoded by its own member, perhaps on several threads at
// once, into the same place: the same temporary file at the part's offset, the same file already
// there compared over the part's range, or standard output in turn. The file is prepared before
// any member is decoded (its place reached, its temporary file made), so that no part waits for
// another to begin; the member of the last part waits for the others to end, then judges the
// file as a whole and, only when every part is sound, gives it its name. Its report line is
// begun by its first part's member and closed by its last part's, which come one after the other
// in archive order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/temporary_file.h"
#include "frontend/report/progress.h"

namespace zarvo {

// The first place where a part's bytes and the file compared with differ.
struct PartDifference {
    int64_t position = -1;  // in the whole file; -1 for none
    int file_byte = 0;      // -1 for the end of the file
    int archive_byte = 0;
};

class PartedFile {
public:
    enum class Mode {
        Discard,  // not made: decoded to nowhere (and reported)
        Write,    // into a temporary file beside its name
        Compare,  // with the file already there
        Stream,   // to standard output
        Test,     // checked, nothing written
    };

    PartedFile(int32_t part_count, int64_t size, RunProgress& run) : size_(size), run_(run), checks_(part_count) {}
    PartedFile(const PartedFile&) = delete;
    PartedFile& operator=(const PartedFile&) = delete;

    int64_t size() const { return size_; }

    // Set before any part is decoded.
    Mode mode = Mode::Discard;
    Text path;                       // as the report line names it
    platform::TemporaryFile output;  // Write
    FileHandle existing;             // Compare
    // Why it is not made, when the record says so before any part is decoded; null otherwise.
    FileCheck withheld;
    bool refused_name = false;  // Test: a name extraction would refuse
    int32_t holder = -1;        // Write, Compare: the entry whose name it goes under
    // Stream: bytes on standard output cannot be taken back, so a file the record withholds is
    // decoded to nowhere (Discard) from its first part on.

    // What decoding part `number` gave: its check, the errno of a failed write, a difference.
    void part_done(int32_t number, const FileCheck& check, int write_error, const PartDifference& difference);
    // For the last part's member: waits until every other part is done, or the run stops
    // (RunStopped).
    void wait_for_other_parts();

    // Once all are done: the worst check of all parts, the first write error, the first difference.
    FileCheck check() const;
    int write_error() const { return write_error_; }
    const PartDifference& difference() const { return difference_; }

    // Once the last part is done: what became of the content, for the file's hard links.
    PlacedContent placed;

private:
    int64_t size_;
    RunProgress& run_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FileCheck> checks_;
    int32_t done_ = 0;
    int write_error_ = 0;
    PartDifference difference_;
};

// One part, as the entry that is it knows it.
struct FilePart {
    PartedFile* file = nullptr;  // null when the parts do not agree: the file is not restored
    int32_t number = 0;          // from 0
    int32_t count = 1;
    int64_t offset = 0;  // in the whole file
};

// Before decoding, on the run's thread: reaches the file's place in `output` and makes its
// temporary file, or opens the file there to compare with, as extraction does for a whole file;
// `first` is its first part. Reports (on standard error) what stops it.
void prepare_extraction(PartedFile& file, OutputFolder& output, const char* path, const StoredEntry& first);

// Decodes part `entry` as its file's mode says, passing over its holes when it writes; the first
// part prints the report line's prefix, the last one closes it and gives the file its owner,
// permissions, attributes and time (by `rules`) before its name. Returns false when the file was not restored as asked (said by the last
// part; every other part returns true). With `file` null (the parts do not agree), the part is
// decoded to nowhere on a line of its own that says so.
// `path` is the output folder followed by the stored name, as it is printed.
bool extract_part(const char* path, const StoredEntry& entry, EntryDecoding& decoding, const RestoreRules& rules);
bool write_part_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding);
// Tests the part; for the last part (or one whose parts do not agree) the verdict of the whole
// file, which `judged` says; for the others `judged` is false.
FileVerdict test_part(const StoredEntry& entry, EntryDecoding& decoding, bool& judged);

}  // namespace zarvo
