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
// folder are not reported as unmatched). A file whose hard link is chosen is needed too, since
// the link's content is decoded from it: it is marked pulled in (2) unless it is chosen itself (1).
void choose_entries(const OpenedArchive& archive, const IntegrityRecord* record, EntrySelection& selection,
                    ZeroedArray<uint8_t>& chosen) {
    const int32_t count = archive.file_count();
    chosen = ZeroedArray<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) chosen[i] = selection.chooses(archive.entry_name(i)) ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = archive.first_of(i);
        if (chosen[i] == 0 || first < 0 || chosen[first] != 0) continue;
        chosen[first] = 2;
        // A file cut across members brings all its parts, which follow its first.
        for (int32_t k = first + 1; k < count && record->extras_of(k).part_offset > 0 && chosen[k] == 0; ++k) {
            chosen[k] = 2;
        }
    }
    if (record != nullptr) {
        for (int32_t i = 0; i < record->folders.count(); ++i) selection.chooses(record->folders.name(i));
    }
}

Text path_in(const char* output_dir, const char* name) {
    Text path = make_text();
    append_text(path, output_dir);
    append_text(path, name);
    return path;
}

// Whether a hard link's first name was decoded before it by the same member, so that what became
// of it is known at the link's turn.
bool first_decoded_before(const StoredEntry& link, int32_t first) { return first >= link.in_archive - link.index; }

}  // namespace

bool FolderDestination::begin(const OpenedArchive& archive, EntrySelection& selection) {
    archive_ = &archive;
    const IntegrityRecord* record = archive.recorded_attributes();
    tree_ = std::make_unique<Tree>(record, policy_, output_dir_);
    links_.clear();
    links_.resize(static_cast<size_t>(archive.member_count()));
    hard_links_.clear();
    hard_links_.resize(static_cast<size_t>(archive.member_count()));
    parted_.clear();
    // The hard links chosen, gathered under the file they share content with, in entry order.
    const int32_t count = archive.file_count();
    later_start_ = ZeroedArray<int32_t>(count + 1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = archive.first_of(i);
        if (first >= 0 && selection.chooses(archive.entry_name(i))) ++later_start_[first + 1];
    }
    for (int32_t i = 0; i < count; ++i) later_start_[i + 1] += later_start_[i];
    later_ = ZeroedArray<ContentName>(later_start_[count]);
    ZeroedArray<int32_t> filled(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = archive.first_of(i);
        if (first < 0 || !selection.chooses(archive.entry_name(i))) continue;
        later_[later_start_[first] + filled[first]++] = ContentName{i, archive.entry_name(i)};
    }
    if (later_.size() > 0) placed_ = ZeroedArray<PlacedContent>(count);
    return tree_->completion.make_folders(selection);
}

void FolderDestination::prepare(PartedFile& file, const StoredEntry& first) {
    // Chosen only under a hard link's name, its content goes there.
    StoredEntry under = first;
    file.holder = first.in_archive;
    if (first.pulled_in && later_start_[first.in_archive + 1] > later_start_[first.in_archive]) {
        const ContentName& name = later_[later_start_[first.in_archive]];
        under.name = name.name;
        file.holder = name.entry;
    }
    prepare_extraction(file, tree_->output, path_in(output_dir_, under.name).data(), under);
    if (placed_.size() > 0) parted_.emplace_back(first.in_archive, &file);
}

bool FolderDestination::take_file(const StoredEntry& entry, EntryDecoding& decoding) {
    // Its own name first, when it is chosen, then its chosen hard links'.
    ZeroedArray<ContentName> names;
    if (!entry.pulled_in) names.push_back(ContentName{entry.in_archive, entry.name});
    const int32_t later_count = later_start_[entry.in_archive + 1] - later_start_[entry.in_archive];
    for (int32_t k = 0; k < later_count; ++k) names.push_back(later_[later_start_[entry.in_archive] + k]);
    const RestoreRules rules{policy_, tree_->restorer};
    const PlacedContent placed = extract_content(tree_->output, output_dir_, entry,
                                                 {names.data(), static_cast<size_t>(names.size())}, rules, decoding);
    if (later_count > 0) placed_[entry.in_archive] = placed;
    // Under a hard link's name instead, the file itself was not made.
    return placed.faithful && (entry.pulled_in || placed.holder == entry.in_archive);
}

bool FolderDestination::take_hard_link(const StoredEntry& entry) {
    const int32_t first = archive_->first_of(entry.in_archive);
    const Text path = path_in(output_dir_, entry.name);
    if (first < 0) {
        warn("%s: not created, since its first name is in no member of the archive found\n",
             printable_name(path.data()).data());
        return false;
    }
    const PlacedContent& placed = placed_[first];
    // The content went under this name.
    if (placed.holder == entry.in_archive) return placed.faithful;
    if (placed.holder < 0) {
        warn("%s: not created, since the content of %s, its first name, was not extracted\n",
             printable_name(path.data()).data(), printable_name(archive_->entry_name(first)).data());
        return false;
    }
    const char* holder_name = archive_->entry_name(placed.holder);
    const Text holder_path = path_in(output_dir_, holder_name);
    const bool linked =
        make_hard_link(tree_->output, path.data(), entry, holder_name, holder_path.data(), placed.identity);
    return linked && placed.faithful;
}

bool FolderDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    const Text path = path_in(output_dir_, entry.name);
    if (entry.part != nullptr)
        return extract_part(path.data(), entry, decoding, RestoreRules{policy_, tree_->restorer});
    switch (entry.kind) {
        case RecordedKind::File: return take_file(entry, decoding);
        case RecordedKind::HardLink: {
            if (!check_entry_without_content(path.data(), entry, decoding)) return false;
            const int32_t first = archive_->first_of(entry.in_archive);
            if (first >= 0 && first_decoded_before(entry, first)) return take_hard_link(entry);
            hard_links_[static_cast<size_t>(decoding.member)].push_back(Deferred{entry, Text()});
            return true;
        }
        case RecordedKind::Fifo:
        case RecordedKind::CharacterDevice:
        case RecordedKind::BlockDevice:
            return check_entry_without_content(path.data(), entry, decoding) &&
                   make_special(tree_->output, path.data(), entry, RestoreRules{policy_, tree_->restorer});
        case RecordedKind::SymbolicLink: break;
    }
    Text target;
    if (!may_create(entry.name)) {
        pass_over(entry, decoding);
        return false;
    }
    if (!decode_link_target(path.data(), entry, decoding, target)) return false;
    links_[static_cast<size_t>(decoding.member)].push_back(Deferred{entry, std::move(target)});
    return true;
}

void FolderDestination::place_parted_files() {
    for (const auto& [first, file] : parted_) placed_[first] = file->placed;
}

bool FolderDestination::finish(const OpenedArchive&) {
    bool made_all = true;
    place_parted_files();
    for (const std::vector<Deferred>& member : hard_links_) {
        for (const Deferred& link : member) {
            if (!take_hard_link(link.entry)) made_all = false;
        }
    }
    for (const std::vector<Deferred>& member : links_) {
        for (const Deferred& link : member) {
            tree_->completion.add_link(link.entry.in_archive, link.entry.name, link.target.data());
        }
    }
    if (!tree_->completion.make_links()) made_all = false;
    // The folders of a member of a stream wait for the members after it, whose entries would
    // move their times and may need to be made in them.
    if (hold_folders_) {
        held_trees_.push_back(std::move(tree_));
    } else {
        tree_->completion.finish_folders();
    }
    return made_all;
}

void FolderDestination::finish_held_folders() {
    // The later members' first: their folders lie in or beside the earlier ones'.
    for (auto held = held_trees_.rbegin(); held != held_trees_.rend(); ++held) (*held)->completion.finish_folders();
    held_trees_.clear();
}

void StreamDestination::prepare(PartedFile& file, const StoredEntry& first) {
    file.path = make_text();
    append_text(file.path, first.name);
    // Bytes on standard output cannot be taken back: what is never restored is never written.
    file.mode = file.withheld.usable() ? PartedFile::Mode::Stream : PartedFile::Mode::Discard;
}

bool StreamDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    if (entry.part != nullptr) return write_part_to_stream(out_, entry, decoding);
    // Only files' bytes go out, once for every name of a file: a link's target is no content of
    // its own, and a FIFO or device has none.
    if (entry.kind != RecordedKind::File) {
        pass_over(entry, decoding);
        return true;
    }
    return write_to_stream(decoding.data != nullptr ? decoding.data : out_, entry, decoding);
}

bool TestDestination::begin(const OpenedArchive& archive, EntrySelection&) {
    archive_ = &archive;
    verdicts_ = ZeroedArray<FileVerdict>(archive.file_count());
    hard_links_.clear();
    hard_links_.resize(static_cast<size_t>(archive.member_count()));
    const IntegrityRecord* record = archive.recorded_attributes();
    if (record == nullptr) return true;
    bool makeable = true;
    for (int32_t i = 0; i < record->folders.count(); ++i) {
        Text why;
        if (refuses_stored_name(record->folders.name(i), folder_name_use(record->version), why)) {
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

void TestDestination::count(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Intact: ++ok_; break;
        case FileVerdict::Torn: ++torn_; break;
        case FileVerdict::Unverified:
        case FileVerdict::Unchecked: ++unverified_; break;
        case FileVerdict::Damaged:
        case FileVerdict::Incomplete: ++failed_; break;
    }
}

bool TestDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    if (entry.part != nullptr) {
        bool judged = true;
        const FileVerdict verdict = test_part(entry, decoding, judged);
        // The whole file's verdict stands for its first part, which its hard links name.
        if (judged) {
            verdicts_[entry.in_archive - entry.part->number] = verdict;
            count(verdict);
        }
        return true;
    }
    const int32_t first = archive_->first_of(entry.in_archive);
    const bool known_now = first < 0 || first_decoded_before(entry, first);
    const FileVerdict verdict =
        test_file(entry, decoding, first >= 0 && known_now ? verdicts_[first] : FileVerdict::Intact);
    verdicts_[entry.in_archive] = verdict;
    if (known_now) {
        if (entry.kind == RecordedKind::HardLink && first < 0) {
            warn("%s: its first name is in no member of the archive found\n", printable_name(entry.name).data());
            verdicts_[entry.in_archive] = FileVerdict::Damaged;
        }
        count(verdicts_[entry.in_archive]);
    } else {
        hard_links_[static_cast<size_t>(decoding.member)].push_back(entry.in_archive);
    }
    // A file found wrong already counts against the test in its summary.
    return true;
}

bool TestDestination::finish(const OpenedArchive& archive) {
    // A hard link to a file of another member holds what that file holds.
    for (const std::vector<int32_t>& member : hard_links_) {
        for (const int32_t link : member) {
            FileVerdict verdict = verdicts_[link];
            const FileVerdict first = verdicts_[archive.first_of(link)];
            if (verdict == FileVerdict::Intact && first != FileVerdict::Intact) {
                warn("%s: its first name's content is not sound\n", printable_name(archive.entry_name(link)).data());
                verdict = first;
            }
            count(verdict);
        }
    }
    if (total_ != nullptr) {
        total_->ok_ += ok_;
        total_->unverified_ += unverified_;
        total_->failed_ += failed_;
        total_->torn_ += torn_;
        return ok_ == archive.whole_file_count();
    }
    const int32_t files = counted_files_ >= 0 ? counted_files_ : archive.whole_file_count();
    std::printf("Tested %d file(s) of %s: %d ok, %d not verified, %d damaged or incomplete", static_cast<int>(files),
                printable_name(archive.name()).data(), static_cast<int>(ok_), static_cast<int>(unverified_),
                static_cast<int>(failed_));
    // Only archives that hold such entries say so.
    if (torn_ > 0) std::printf(", %d may be torn", static_cast<int>(torn_));
    std::printf("\n");
    return ok_ == files;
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
    StoredEntry entry_of(const MemberView& member, int32_t index, const ZeroedArray<uint8_t>& chosen) const;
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
            destination_.prepare(*file, entry_of(member, first - member.first_entry, chosen));
        }
    }
}

StoredEntry MemberExtraction::entry_of(const MemberView& member, int32_t index,
                                       const ZeroedArray<uint8_t>& chosen) const {
    const int32_t in_archive = member.first_entry + index;
    StoredEntry entry{index, archive_.entry_name(in_archive), member.stored->sizes[index]};
    entry.in_archive = in_archive;
    entry.pulled_in = chosen[in_archive] == 2;
    // Kinds, attributes and details only from a record that holds them, and only for a member in
    // its place in the chain; the archive's record is every member's joined.
    const IntegrityRecord* record = archive_.recorded_attributes();
    if (record != nullptr && member.record != nullptr && member.in_place) {
        entry.link = record->is_link(in_archive);
        entry.recorded = &record->entries[in_archive].attributes;
        entry.kind = record->entries[in_archive].kind;
        entry.record = record;
        entry.holes = record->holes_in(record->extras_of(in_archive).holes);
    }
    if (parts_[in_archive].count > 0) entry.part = &parts_[in_archive];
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
        const StoredEntry entry = entry_of(member, i, chosen);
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
    choose_entries(member, member.recorded_attributes(), selection, chosen);
    MemberExtraction members(member, destination, setup, 1);
    members.plan(chosen);
    return members.run(chosen);
}

bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup, int threads) {
    if (archive.header_rejected()) return false;
    bool complete = true;
    ZeroedArray<uint8_t> chosen;
    choose_entries(archive, archive.recorded_attributes(), selection, chosen);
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
