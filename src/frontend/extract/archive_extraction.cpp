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
// folder are not reported as unmatched); returns the last entry chosen, -1 for none.
int32_t choose_entries(const StoredFiles& stored, const IntegrityRecord* record, EntrySelection& selection,
                       ZeroedArray<uint8_t>& chosen) {
    int32_t last = -1;
    chosen = ZeroedArray<uint8_t>(stored.names.size());
    for (int32_t i = 0; i < stored.names.size(); ++i) {
        chosen[i] = selection.chooses(stored.names[i]) ? 1 : 0;
        if (chosen[i] != 0) last = i;
    }
    if (record != nullptr) {
        for (int32_t i = 0; i < record->folders.count(); ++i) selection.chooses(record->folders.name(i));
    }
    return last;
}

StoredEntry entry_of(const StoredFiles& stored, const IntegrityRecord* record, int32_t index) {
    StoredEntry entry{index, stored.names[index], stored.sizes[index]};
    if (record != nullptr) {
        entry.link = record->is_link(index);
        entry.recorded = &record->entries[index].attributes;
    }
    return entry;
}

}  // namespace

bool FolderDestination::begin(const OpenedArchive& archive, EntrySelection& selection) {
    const IntegrityRecord* record = archive.recorded_attributes();
    output_.emplace(output_dir_, TreeCompletion::folder_creation_permissions(record));
    tree_.emplace(*output_, output_dir_, record, policy_);
    bool made_all = tree_->make_folders(selection);
    // What a chosen folder has that is not given back is said.
    for (int32_t i = 0; record != nullptr && i < record->folders.count(); ++i) {
        const char* reason = unsupported_in_folder(*record, i);
        if (reason == nullptr || !selection.chooses(record->folders.name(i))) continue;
        Text path = make_text();
        append_text(path, output_dir_);
        append_text(path, record->folders.name(i));
        warn("%s: %s\n", printable_name(path.data()).data(), reason);
        made_all = false;
    }
    return made_all;
}

bool FolderDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    Text path = make_text();
    append_text(path, output_dir_);
    append_text(path, entry.name);
    if (entry.link) {
        Text target;
        if (!may_create(entry.name)) {
            pass_over(entry, decoding);
            return false;
        }
        if (!decode_link_target(path.data(), entry, decoding, target)) return false;
        tree_->add_link(entry.index, entry.name, target.data());
        return true;
    }
    return extract_file(*output_, path.data(), entry, policy_, decoding);
}

bool FolderDestination::finish(const OpenedArchive&) {
    const bool linked = tree_->make_links();
    tree_->finish_folders();
    return linked;
}

bool StreamDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    // Only files' bytes go out: a link's target is no content of its own.
    if (entry.link) {
        pass_over(entry, decoding);
        return true;
    }
    return write_to_stream(out_, entry, decoding);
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

bool TestDestination::take(const StoredEntry& entry, EntryDecoding& decoding) {
    switch (test_file(entry, decoding)) {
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
    if (unsupported_folders_ > 0) std::printf(", %d folder(s) not supported", static_cast<int>(unsupported_folders_));
    std::printf("\n");
    return ok_ == archive.file_count() && unsupported_folders_ == 0;
}

bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup) {
    if (archive.header_rejected()) return false;
    const StoredFiles& stored = archive.stored();
    const IntegrityRecord* record = archive.recorded_attributes();
    ArchiveVerifier verifier(archive);
    bool complete = true;
    ZeroedArray<uint8_t> chosen;
    const int32_t last_chosen = choose_entries(stored, record, selection, chosen);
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
        const StoredEntry entry = entry_of(stored, record, i);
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
