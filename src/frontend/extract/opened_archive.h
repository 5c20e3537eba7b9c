// An archive opened for extraction, a test or a listing: its header read and checked, and,
// when the header announces one, its integrity record found and matched against the header.
// What is wrong with the archive as a whole is reported on standard error as it is found;
// nothing is decoded. All three runs open an archive this one way, so they judge its header and
// record alike.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/archive/archive_header.h"
#include "frontend/archive/header_agreement.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/archive/member_records.h"
#include "frontend/archive/member_search.h"
#include "frontend/archive/record_search.h"
#include "frontend/platform/file_handle.h"

namespace zarvo {

// One member of an opened archive as decoding sees it; an archive of one member is one of these.
struct MemberView {
    int32_t index = 0;                        // among the archive's members
    uint32_t number = 0;                      // in the chain of members
    const StoredFiles* stored = nullptr;      // its header
    const IntegrityRecord* record = nullptr;  // its sound record; null when it has none
    int64_t coded_start = 0;                  // in the archive
    int64_t coded_length = 0;
    // With the record announced but lost: reads of the coded data beyond this many may have met
    // the record, or the place of data cut off. INT64_MAX otherwise.
    int64_t unsure_from = INT64_MAX;
    bool damaged = false;     // found wrong before decoding: the member's own header and record
    int32_t first_entry = 0;  // its first entry among the archive's
    // In its place in the chain of members: only then are its entries restored.
    bool in_place = true;
};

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
    // One member, at `level`, of an archive read once from a stream (found by a forward read, its header and
    // record sound and in their place in the chain), as an archive of that member alone, whose
    // coded data `coded` holds from its first byte. A file cut across members is an entry per
    // part here, each checked against its own part's checksum.
    OpenedArchive(const char* name, int level, FoundMember&& member, FileHandle coded);

    const char* name() const { return name_; }
    std::FILE* file() const { return file_.get(); }
    // Once nothing more is decoded: the stream of the coded data closed (a member read from a
    // stream holds its coded data in memory), the header and the record kept.
    void close_coded_data() { file_.reset(); }
    const HeaderSummary& summary() const { return summary_; }
    // The names and sizes of every entry of every member, in order (a file cut across members
    // is an entry per part).
    const StoredFiles& stored() const { return stored_; }
    int32_t file_count() const { return summary_.file_count; }
    int64_t size() const { return size_; }

    // The members found, in archive order; an archive of one member has one.
    bool several_members() const { return several_members_; }
    int32_t member_count() const { return static_cast<int32_t>(members_.size()); }
    const MemberView& member(int32_t index) const { return members_[static_cast<size_t>(index)]; }
    // How many members the chain says the archive has (the last one's number and one), or the
    // members found when the last is missing.
    int64_t members_in_chain() const { return members_in_chain_; }
    // The files, a file cut across members counted once, and which one each entry belongs to.
    int32_t whole_file_count() const { return whole_files_.size(); }
    const WholeFile& whole_file(int32_t index) const { return whole_files_[index]; }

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
    // Finds the members of an archive that is not one member with its record: true when any
    // member is in its place in the chain, and the archive is then read as members.
    bool read_members(MembersFromEnd&& from_end);
    void report_chain(const std::vector<FoundMember>& members, const std::vector<bool>& in_place);
    void add_member_views();
    void join_members();
    void announce_files(Announcement announce);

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

    bool several_members_ = false;
    bool members_looked_for_ = false;
    std::vector<FoundMember> found_;  // of an archive read as members, or the one of a stream
    std::vector<MemberView> members_;
    int64_t members_in_chain_ = 1;
    ZeroedArray<WholeFile> whole_files_;
    ZeroedArray<int32_t> first_of_;  // empty unless the record has hard links
};

// For each entry of `record` whose header names are `names`, the entry a hard link shares its
// content with: the last file before it whose (true) name is its first name (the first part of a
// file cut across members); -1 for the other entries, and for a hard link that has no such file
// before it (false then).
bool resolve_hard_links(const IntegrityRecord& record, const ZeroedArray<const char*>& names,
                        ZeroedArray<int32_t>& first_of);

// The fewest bytes of coded data that can hold files of `sizes` at `level`: an archive whose record
// gives fewer lists sizes that it cannot hold.
int64_t fewest_coded_bytes(const ZeroedArray<int32_t>& sizes, int level);

}  // namespace zarvo
