#include "frontend/extract/archive_extraction.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/ordered_work.h"
#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/archive/stored_names.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/member_streams.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/held_report.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// Marks the entries and folders the selection chooses (so that the names that choose only a
// folder are not reported as unmatched).
void choose_entries(const StoredFiles& stored, const IntegrityRecord* record, EntrySelection& selection,
                    ZeroedArray<uint8_t>& chosen) {
    chosen = ZeroedArray<uint8_t>(stored.names.size());
    for (int32_t i = 0; i < stored.names.size(); ++i) chosen[i] = selection.chooses(stored.names[i]) ? 1 : 0;
    if (record != nullptr) {
        for (int32_t i = 0; i < record->folders.count(); ++i) selection.chooses(record->folders.name(i));
    }
}

}  // namespace

bool FolderDestination::begin(const OpenedArchive& archive, EntrySelection& selection) {
    const IntegrityRecord* record = archive.recorded_attributes();
    output_.emplace(output_dir_, TreeCompletion::folder_creation_permissions(record));
    tree_.emplace(*output_, output_dir_, record, policy_);
    links_.clear();
    links_.resize(static_cast<size_t>(archive.member_count()));
    bool made_all = tree_->make_folders(selection);
    // What a chosen folder has that is not given back is said.
    for (int32_t i = 0; record != nullptr && i < record->folders.count(); ++i) {
        const char* reason = unsupported_in_folder(*record, i);
        if (reason == nullptr || !selection.chooses(record->folders.name(i))) continue;
        warn("%s: %s\n", printable_name(path_of(record->folders.name(i)).data()).data(), reason);
        made_all = false;
    }
    return made_all;
}

Text FolderDestination::path_of(const char* stored_name) const {
    Text path = make_text();
    append_text(path, output_dir_);
    append_text(path, stored_name);
    return path;
}

void FolderDestination::prepare(PartedFile& file, const StoredEntry& first) {
    prepare_extraction(file, *output_, path_of(first.name).data(), first);
}

bool FolderDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    const Text path = path_of(entry.name);
    if (entry.part != nullptr) return extract_part(path.data(), entry, decoding, policy_);
    if (entry.link) {
        Text target;
        if (!may_create(entry.name)) {
            pass_over(entry, decoding);
            return false;
        }
        if (!decode_link_target(path.data(), entry, decoding, target)) return false;
        links_[static_cast<size_t>(decoding.member)].push_back(Link{entry.in_archive, entry.name, std::move(target)});
        return true;
    }
    return extract_file(*output_, path.data(), entry, policy_, decoding);
}

bool FolderDestination::finish(const OpenedArchive&) {
    for (const std::vector<Link>& member : links_) {
        for (const Link& link : member) tree_->add_link(link.entry, link.stored_name, link.target.data());
    }
    const bool linked = tree_->make_links();
    tree_->finish_folders();
    return linked;
}

void StreamDestination::prepare(PartedFile& file, const StoredEntry& first) {
    file.path = make_text();
    append_text(file.path, first.name);
    // Bytes on standard output cannot be taken back: what is never restored is never written.
    file.mode = file.withheld.usable() ? PartedFile::Mode::Stream : PartedFile::Mode::Discard;
}

bool StreamDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    if (entry.part != nullptr) return write_part_to_stream(out_, entry, decoding);
    // Only files' bytes go out: a link's target is no content of its own.
    if (entry.link) {
        pass_over(entry, decoding);
        return true;
    }
    return write_to_stream(decoding.data != nullptr ? decoding.data : out_, entry, decoding);
}

bool TestDestination::begin(const OpenedArchive& archive, EntrySelection&) {
    const IntegrityRecord* record = archive.recorded_attributes();
    if (record == nullptr) return true;
    bool makeable = true;
    for (int32_t i = 0; i < record->folders.count(); ++i) {
        if (const char* reason = unsupported_in_folder(*record, i)) {
            warn("%s: %s\n", printable_name(record->folders.name(i)).data(), reason);
            ++unsupported_folders_;
        }
        Text why;
        if (refuses_stored_name(record->folders.name(i), StoredNameUse::Folder, why)) {
            warn("%s: extraction would not create it\n", why.data());
            makeable = false;
        }
    }
    return makeable;
}

void TestDestination::prepare(PartedFile& file, const StoredEntry& first) {
    file.path = make_text();
    append_text(file.path, first.name);
    file.mode = PartedFile::Mode::Test;
    Text refusal;
    file.refused_name = refuses_stored_name(first.name, StoredNameUse::Entry, refusal);
    if (file.refused_name) warn("%s: extraction would not create it\n", refusal.data());
}

bool TestDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    bool judged = true;
    const FileVerdict verdict = entry.part != nullptr ? test_part(entry, decoding, judged) : test_file(entry, decoding);
    if (!judged) return true;
    switch (verdict) {
        case FileVerdict::Intact: ++ok_; break;
        case FileVerdict::Torn: ++torn_; break;
        case FileVerdict::Unverified:
        case FileVerdict::Unchecked: ++unverified_; break;
        case FileVerdict::Unsupported: ++unsupported_; break;
        case FileVerdict::Damaged:
        case FileVerdict::Incomplete: ++failed_; break;
    }
    // A file found wrong already counts against the test in its summary.
    return true;
}

bool TestDestination::finish(const OpenedArchive& archive) {
    const int32_t files = counted_files_ >= 0 ? counted_files_ : archive.whole_file_count();
    std::printf("Tested %d file(s) of %s: %d ok, %d not verified, %d damaged or incomplete", static_cast<int>(files),
                printable_name(archive.name()).data(), static_cast<int>(ok_), static_cast<int>(unverified_),
                static_cast<int>(failed_));
    // Only archives that hold such entries say so.
    if (torn_ > 0) std::printf(", %d may be torn", static_cast<int>(torn_));
    if (unsupported_ > 0) std::printf(", %d not supported", static_cast<int>(unsupported_));
    if (unsupported_folders_ > 0) std::printf(", %d folder(s) not supported", static_cast<int>(unsupported_folders_));
    std::printf("\n");
    return ok_ == files && unsupported_folders_ == 0;
}

namespace {

// What one member's decoding holds until its turn.
struct DecodedMember {
    HeldReport report;
    platform::HeldOutput data;
    bool complete = true;
};

// The chosen entries of an archive decoded member by member, side by side.
class MemberExtraction {
public:
    MemberExtraction(const OpenedArchive& archive, Destination& destination, const CodingSetup& setup, int threads)
        : archive_(archive),
          destination_(destination),
          setup_(setup),
          threads_(threads),
          parts_(archive.file_count()) {}

    // Which entries are decoded: the members that hold a chosen one, each up to its last one.
    void plan(const ZeroedArray<uint8_t>& chosen);
    bool run(const ZeroedArray<uint8_t>& chosen);

private:
    struct Planned {
        int32_t member;
        int32_t last_chosen;  // among its entries; -1 for none
    };

    void prepare_parts(const ZeroedArray<uint8_t>& chosen);
    StoredEntry entry_of(const MemberView& member, int32_t index) const;
    void decode_member(int32_t job, const ZeroedArray<uint8_t>& chosen, RunProgress& run);

    const OpenedArchive& archive_;
    Destination& destination_;
    CodingSetup setup_;
    int threads_;
    std::vector<Planned> planned_;
    ZeroedArray<FilePart> parts_;  // per entry of the archive; a whole entry's has no file and count 0
    std::vector<std::unique_ptr<PartedFile>> parted_;
    std::vector<std::unique_ptr<DecodedMember>> decoded_;
    int64_t total_ = 0;
    RunProgress* run_progress_ = nullptr;  // while the run lasts
};

void MemberExtraction::plan(const ZeroedArray<uint8_t>& chosen) {
    for (int32_t k = 0; k < archive_.member_count(); ++k) {
        const MemberView& member = archive_.member(k);
        int32_t last = -1;
        for (int32_t i = 0; i < member.stored->sizes.size(); ++i) {
            if (chosen[member.first_entry + i] == 0) continue;
            last = i;
            total_ += member.stored->sizes[i];
        }
        // One member is decoded and checked as a whole archive always was, even for nothing.
        if (last >= 0 || !archive_.several_members()) planned_.push_back(Planned{k, last});
    }
}

void MemberExtraction::prepare_parts(const ZeroedArray<uint8_t>& chosen) {
    const IntegrityRecord* record = archive_.sound_record();
    for (int32_t f = 0; f < archive_.whole_file_count(); ++f) {
        const WholeFile& whole = archive_.whole_file(f);
        const int32_t first = whole.first_entry;
        const bool parted = whole.part_count > 1 || !whole.parts_agree;
        if (!parted || chosen[first] == 0) continue;
        PartedFile* file = nullptr;
        if (whole.parts_agree) {
            parted_.push_back(std::make_unique<PartedFile>(whole.part_count, whole.size, *run_progress_));
            file = parted_.back().get();
        }
        int64_t offset = 0;
        for (int32_t p = 0; p < whole.part_count; ++p) {
            parts_[first + p] = FilePart{file, p, whole.part_count, offset};
            offset += archive_.stored().sizes[first + p];
            // What the record says of any part is known now, and holds for the whole file.
            if (file != nullptr && record != nullptr && file->withheld.usable()) {
                const FileCheck state = recorded_state_of(*record, first + p);
                if (!state.usable()) file->withheld = state;
            }
        }
        if (file == nullptr) continue;
        // The first part's member and entry give where it goes.
        for (int32_t k = 0; k < archive_.member_count(); ++k) {
            const MemberView& member = archive_.member(k);
            if (first < member.first_entry || first >= member.first_entry + member.stored->sizes.size()) continue;
            destination_.prepare(*file, entry_of(member, first - member.first_entry));
        }
    }
}

StoredEntry MemberExtraction::entry_of(const MemberView& member, int32_t index) const {
    StoredEntry entry{index, member.stored->names[index], member.stored->sizes[index]};
    entry.in_archive = member.first_entry + index;
    const IntegrityRecord* record = member.record;
    // Kinds and attributes only from a record that holds them.
    if (record != nullptr && record->holds_attributes()) {
        entry.link = record->is_link(index);
        entry.recorded = &record->entries[index].attributes;
    }
    if (parts_[entry.in_archive].count > 0) entry.part = &parts_[entry.in_archive];
    return entry;
}

void MemberExtraction::decode_member(int32_t job, const ZeroedArray<uint8_t>& chosen, RunProgress& run) {
    const Planned planned = planned_[static_cast<size_t>(job)];
    const MemberView& member = archive_.member(planned.member);
    DecodedMember& decoded = *decoded_[static_cast<size_t>(job)];
    // A member of a stream, decoded beside others, reports into what its caller bound.
    std::optional<ReportBinding> bound;
    if (bound_report() == nullptr) bound.emplace(decoded.report);
    // A member of several reads the archive through a stream of its own; one member alone, as
    // always, through the archive's, which is at its coded data.
    FileHandle reader;
    if (archive_.several_members()) {
        int error = 0;
        reader = platform::reader_of(archive_.file(), member.coded_start, error);
        if (reader == nullptr) {
            report_error(archive_.name(), error);
            fatal();
        }
    }
    ArchiveVerifier verifier(archive_, member);
    CodingSession session(archive_.summary().level, setup_);
    session.start(CoderMode::Decompress, verifier.coded_input(reader.get()));
    Progress progress(run);
    std::FILE* data = destination_.data() != nullptr && threads_ > 1 ? decoded.data.stream() : nullptr;
    EntryDecoding decoding{session, verifier, progress, data, planned.member};
    // Nothing after the last entry chosen needs decoding.
    for (int32_t i = 0; i <= planned.last_chosen; ++i) {
        const StoredEntry entry = entry_of(member, i);
        if (chosen[entry.in_archive] == 0) {
            pass_over(entry, decoding);
        } else if (!destination_.take(entry, decoding)) {
            decoded.complete = false;
        }
    }
    const bool to_end = planned.last_chosen == member.stored->sizes.size() - 1;
    if (!verifier.finish(session, to_end)) decoded.complete = false;
    if (data != nullptr && std::fflush(data) != 0) end_for_standard_output_error(errno);
}

bool MemberExtraction::run(const ZeroedArray<uint8_t>& chosen) {
    RunProgress run(total_, platform::standard_output_is_terminal());
    run_progress_ = &run;
    prepare_parts(chosen);
    decoded_.resize(planned_.size());
    for (std::unique_ptr<DecodedMember>& member : decoded_) member = std::make_unique<DecodedMember>();
    bool complete = true;
    OrderedJobs jobs;
    jobs.work = [&](int32_t job) { decode_member(job, chosen, run); };
    jobs.turn = [&](int32_t job) {
        DecodedMember& member = *decoded_[static_cast<size_t>(job)];
        member.report.release();
        int error = 0;
        if (destination_.data() != nullptr && !member.data.release(destination_.data(), error)) {
            end_for_standard_output_error(error);
        }
    };
    jobs.finished = [&](int32_t job) {
        if (!decoded_[static_cast<size_t>(job)]->complete) complete = false;
        decoded_[static_cast<size_t>(job)].reset();
    };
    jobs.stop = [&run] { run.stop(); };
    run_ordered(static_cast<int32_t>(planned_.size()), threads_, jobs);
    run_progress_ = nullptr;
    return complete;
}

}  // namespace

int64_t largest_member_bytes(const OpenedArchive& archive) {
    int64_t largest = 0;
    for (int32_t k = 0; k < archive.member_count(); ++k) {
        int64_t bytes = 0;
        const StoredFiles& stored = *archive.member(k).stored;
        for (int32_t i = 0; i < stored.sizes.size(); ++i) bytes += stored.sizes[i];
        largest = std::max(largest, bytes);
    }
    return largest;
}

bool extract_streamed_member(const OpenedArchive& member, Destination& destination, EntrySelection& selection,
                             const CodingSetup& setup) {
    ZeroedArray<uint8_t> chosen;
    choose_entries(member.stored(), member.recorded_attributes(), selection, chosen);
    MemberExtraction members(member, destination, setup, 1);
    members.plan(chosen);
    return members.run(chosen);
}

bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup, int threads) {
    if (archive.header_rejected()) return false;
    bool complete = true;
    ZeroedArray<uint8_t> chosen;
    choose_entries(archive.stored(), archive.recorded_attributes(), selection, chosen);
    if (!destination.begin(archive, selection)) complete = false;
    if (selection.report_unmatched() > 0) complete = false;
    // The members' own damage is each member's verifier's to judge; that of the chain, here.
    if (archive.several_members() && archive.damaged()) complete = false;
    MemberExtraction members(archive, destination, setup, threads);
    members.plan(chosen);
    if (!members.run(chosen)) complete = false;
    if (!destination.finish(archive)) complete = false;
    return complete;
}

}  // namespace zarvo
