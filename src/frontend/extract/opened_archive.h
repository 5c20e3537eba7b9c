// An archive opened for extraction, a test or a listing: its header read and checked, and,
// when the header announces one, its integrity record found and matched against the header.
// What is wrong with the archive as a whole is reported on standard error as it is found;
// nothing is decoded. All three runs open an archive this one way, so they judge its header and
// record alike.
#pragma once

#include <cstdint>

#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/archive/record_search.h"
#include "frontend/platform/file_handle.h"

namespace zarvo {

class OpenedArchive {
public:
    // Called once the first line is read and the list counted, before the list is parsed, with
    // the archive's name as given: the run's line that names the archive comes before any
    // complaint about its list.
    using Announcement = void (*)(const char* name, const HeaderSummary& summary);

    // Opens `name` read-only (extraction never writes to the archive, which may be read-only)
    // and leaves it at the first byte of the coded data. A file that cannot be opened, is not a
    // regular file (it is never waited for), is not an archive or has a broken header ends the
    // run.
    OpenedArchive(const char* name, Announcement announce = nullptr);

    const char* name() const { return name_; }
    std::FILE* file() const { return file_.get(); }
    const HeaderSummary& summary() const { return summary_; }
    const StoredFiles& stored() const { return stored_; }
    int32_t file_count() const { return summary_.file_count; }
    int64_t size() const { return size_; }

    bool record_announced() const { return summary_.record_marker; }
    // What became of the record the header announces; Missing when it announces none.
    RecordState record_state() const { return record_state_; }
    // The header does not match its record: sizes and names cannot be trusted, nothing is decoded.
    bool header_rejected() const { return header_rejected_; }
    // Whether anything about the archive as a whole was found wrong (and reported).
    bool damaged() const { return damaged_; }

    // The record, when it is sound and belongs to the header, so that every file can be checked
    // against it. Null otherwise, and for an archive without one.
    const IntegrityRecord* sound_record() const {
        return record_state_ == RecordState::Found && !header_rejected_ ? &record_ : nullptr;
    }
    // The record whose kinds, permissions, times and folders may be used: a sound one that holds
    // them. Null otherwise: nothing from a record that is missing, damaged or of version 1 is
    // ever applied. The one place that decides it.
    const IntegrityRecord* recorded_attributes() const {
        const IntegrityRecord* record = sound_record();
        return record != nullptr && record->holds_attributes() ? record : nullptr;
    }

    // The name entry `i` is extracted, chosen and shown under: its true name when a record whose
    // attributes may be used holds one, otherwise the header's.
    const char* entry_name(int32_t i) const;
    // For a hard link of such a record: the earlier entry whose content it shares (the last
    // file before it of its first name); -1 for every other entry.
    int32_t first_of(int32_t i) const { return i < first_of_.size() ? first_of_[i] : -1; }

    // The bytes of coded data: up to a sound record, or to the end of the file.
    int64_t coded_length() const { return coded_length_; }
    // With the record announced but lost: reads of the coded data beyond this many may have met
    // the record, or the place of data cut off. INT64_MAX otherwise.
    int64_t unsure_from() const { return unsure_from_; }

private:
    void check_record();

    const char* name_;
    FileHandle file_;
    // Its one line buffer is kept while the archive is open, as long as the run's reading lasts;
    // it counts in the run's memory figure.
    HeaderLineReader reader_;
    HeaderSummary summary_;
    StoredFiles stored_;
    int64_t size_ = 0;
    RecordState record_state_ = RecordState::Missing;
    IntegrityRecord record_;
    bool header_rejected_ = false;
    bool damaged_ = false;
    int64_t coded_length_ = 0;
    int64_t unsure_from_ = INT64_MAX;
    ZeroedArray<int32_t> first_of_;  // empty unless the record has hard links
};

// Whether `true_name` may stand for `substitute`, the header's name of an entry: of the same
// length, different from it somewhere, and only where the true name holds a byte that no
// header may hold (TAB, CR, LF, 0x1A) and the substitute neither '/' nor '.', so that both
// have the same folders.
bool may_be_true_name(const char* true_name, int32_t true_length, const char* substitute);

// For each entry of `record` whose header names are `names`, the entry a hard link shares its
// content with: the last file before it whose (true) name is its first name; -1 for the other
// entries. False when a hard link has no such file before it.
bool resolve_hard_links(const IntegrityRecord& record, const ZeroedArray<const char*>& names,
                        ZeroedArray<int32_t>& first_of);

// The fewest bytes of coded data that can hold files of `sizes` at `level`: an archive whose record
// gives fewer lists sizes that it cannot hold.
int64_t fewest_coded_bytes(const ZeroedArray<int32_t>& sizes, int level);

}  // namespace zarvo
