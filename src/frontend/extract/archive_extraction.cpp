#include "frontend/extract/archive_extraction.h"

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/archive/stored_names.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// Marks the entries and folders the selection chooses (so that the names that choose only a
// folder are not reported as unmatched); returns the last entry chosen, -1 for none. A file whose
// hard link is chosen is needed too, since the link's content is decoded from it: it is marked
// pulled in (2) unless it is chosen itself (1).
int32_t choose_entries(const OpenedArchive& archive, const IntegrityRecord* record, EntrySelection& selection,
                       ZeroedArray<uint8_t>& chosen) {
    int32_t last = -1;
    const int32_t count = archive.file_count();
    chosen = ZeroedArray<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        chosen[i] = selection.chooses(archive.entry_name(i)) ? 1 : 0;
        if (chosen[i] != 0) last = i;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t first = archive.first_of(i);
        if (chosen[i] != 0 && first >= 0 && chosen[first] == 0) chosen[first] = 2;
    }
    if (record != nullptr) {
        for (int32_t i = 0; i < record->folders.count(); ++i) selection.chooses(record->folders.name(i));
    }
    return last;
}

StoredEntry entry_of(const OpenedArchive& archive, const IntegrityRecord* record, int32_t index) {
    const StoredFiles& stored = archive.stored();
    StoredEntry entry{index, archive.entry_name(index), stored.sizes[index]};
    if (record != nullptr) {
        entry.link = record->is_link(index);
        entry.recorded = &record->entries[index].attributes;
        entry.kind = record->entries[index].kind;
        entry.record = record;
        entry.holes = record->holes_in(record->extras_of(index).holes);
    }
    return entry;
}

Text path_in(const char* output_dir, const char* name) {
    Text path = make_text();
    append_text(path, output_dir);
    append_text(path, name);
    return path;
}

}  // namespace

bool FolderDestination::begin(const OpenedArchive& archive, EntrySelection& selection) {
    archive_ = &archive;
    const IntegrityRecord* record = archive.recorded_attributes();
    owners_.emplace(record, policy_);
    restorer_.emplace(policy_, *owners_);
    output_.emplace(output_dir_, TreeCompletion::folder_creation_permissions(record));
    tree_.emplace(*output_, output_dir_, record, policy_, *restorer_);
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
    return tree_->make_folders(selection);
}

bool FolderDestination::take_file(const StoredEntry& entry, EntryDecoding& decoding) {
    // Its own name first, when it is chosen, then its chosen hard links'.
    ZeroedArray<ContentName> names;
    if (!entry.pulled_in) names.push_back(ContentName{entry.index, entry.name});
    const int32_t later_count = later_start_[entry.index + 1] - later_start_[entry.index];
    for (int32_t k = 0; k < later_count; ++k) names.push_back(later_[later_start_[entry.index] + k]);
    const RestoreRules rules{policy_, *restorer_};
    const PlacedContent placed = extract_content(*output_, output_dir_, entry,
                                                 {names.data(), static_cast<size_t>(names.size())}, rules, decoding);
    if (later_count > 0) placed_[entry.index] = placed;
    // Under a hard link's name instead, the file itself was not made.
    return placed.faithful && (entry.pulled_in || placed.holder == entry.index);
}

bool FolderDestination::take_hard_link(const StoredEntry& entry) {
    const int32_t first = archive_->first_of(entry.index);
    const PlacedContent& placed = placed_[first];
    const Text path = path_in(output_dir_, entry.name);
    // The content went under this name.
    if (placed.holder == entry.index) return placed.faithful;
    if (placed.holder < 0) {
        warn("%s: not created, since the content of %s, its first name, was not extracted\n",
             printable_name(path.data()).data(), printable_name(archive_->entry_name(first)).data());
        return false;
    }
    const char* holder_name = archive_->entry_name(placed.holder);
    const Text holder_path = path_in(output_dir_, holder_name);
    const bool linked = make_hard_link(*output_, path.data(), entry, holder_name, holder_path.data(), placed.identity);
    return linked && placed.faithful;
}

bool FolderDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    const Text path = path_in(output_dir_, entry.name);
    switch (entry.kind) {
        case RecordedKind::File: return take_file(entry, decoding);
        case RecordedKind::HardLink:
            return check_entry_without_content(path.data(), entry, decoding) && take_hard_link(entry);
        case RecordedKind::Fifo:
        case RecordedKind::CharacterDevice:
        case RecordedKind::BlockDevice:
            return check_entry_without_content(path.data(), entry, decoding) &&
                   make_special(*output_, path.data(), entry, RestoreRules{policy_, *restorer_});
        case RecordedKind::SymbolicLink: break;
    }
    Text target;
    if (!may_create(entry.name)) {
        pass_over(entry, decoding);
        return false;
    }
    if (!decode_link_target(path.data(), entry, decoding, target)) return false;
    tree_->add_link(entry.index, entry.name, target.data());
    return true;
}

bool FolderDestination::finish(const OpenedArchive&) {
    const bool linked = tree_->make_links();
    tree_->finish_folders();
    return linked;
}

bool StreamDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    // Only files' bytes go out, once for every name of a file: a link's target is no content of
    // its own, and a FIFO or device has none.
    if (entry.kind != RecordedKind::File) {
        pass_over(entry, decoding);
        return true;
    }
    return write_to_stream(out_, entry, decoding);
}

bool TestDestination::begin(const OpenedArchive& archive, EntrySelection&) {
    archive_ = &archive;
    verdicts_ = ZeroedArray<FileVerdict>(archive.file_count());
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

bool TestDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    const int32_t first = archive_->first_of(entry.index);
    const FileVerdict verdict = test_file(entry, decoding, first >= 0 ? verdicts_[first] : FileVerdict::Intact);
    verdicts_[entry.index] = verdict;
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
    std::printf("Tested %d file(s) of %s: %d ok, %d not verified, %d damaged or incomplete",
                static_cast<int>(archive.file_count()), printable_name(archive.name()).data(), static_cast<int>(ok_),
                static_cast<int>(unverified_), static_cast<int>(failed_));
    // Only archives that hold such entries say so.
    if (torn_ > 0) std::printf(", %d may be torn", static_cast<int>(torn_));
    if (unsupported_ > 0) std::printf(", %d not supported", static_cast<int>(unsupported_));
    std::printf("\n");
    return ok_ == archive.file_count();
}

bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup) {
    if (archive.header_rejected()) return false;
    const StoredFiles& stored = archive.stored();
    const IntegrityRecord* record = archive.recorded_attributes();
    ArchiveVerifier verifier(archive);
    bool complete = true;
    ZeroedArray<uint8_t> chosen;
    const int32_t last_chosen = choose_entries(archive, record, selection, chosen);
    if (!destination.begin(archive, selection)) complete = false;
    if (selection.report_unmatched() > 0) complete = false;

    CodingSession session(archive.summary().level, setup);
    session.start(CoderMode::Decompress, verifier.coded_input());
    int64_t total = 0;
    for (int32_t i = 0; i <= last_chosen; ++i) total += chosen[i] != 0 ? stored.sizes[i] : 0;
    Progress progress(total, platform::standard_output_is_terminal());
    EntryDecoding decoding{session, verifier, progress};
    // Nothing after the last entry chosen needs decoding.
    for (int32_t i = 0; i <= last_chosen; ++i) {
        StoredEntry entry = entry_of(archive, record, i);
        entry.pulled_in = chosen[i] == 2;
        if (chosen[i] == 0) {
            pass_over(entry, decoding);
        } else if (!destination.take(entry, decoding)) {
            complete = false;
        }
    }
    if (!verifier.finish(session, last_chosen == archive.file_count() - 1)) complete = false;
    if (!destination.finish(archive)) complete = false;
    return complete;
}

}  // namespace zarvo
