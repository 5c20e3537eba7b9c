// Decoding what an opened archive holds into a destination: into a folder (each file extracted,
// or compared with the one already there), to standard output, or nowhere but through its check
// (a test). The chosen entries are decoded in archive order; all share one coded stream, so the
// ones before the last chosen are decoded too, and nothing after it.
#pragma once

#include <cstdio>
#include <optional>

#include "codec/coding_session.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/entry_restore.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/extraction_tree.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"

namespace zarvo {

// Where the chosen entries of an archive go. Each call returns false when something was not done
// as asked (and was reported).
class Destination {
public:
    virtual ~Destination() = default;
    // Before anything is decoded.
    virtual bool begin(const OpenedArchive&, EntrySelection&) { return true; }
    // One chosen entry, which it decodes in full.
    virtual bool take(const StoredEntry& entry, EntryDecoding& decoding) = 0;
    // After the last entry decoded.
    virtual bool finish(const OpenedArchive&) { return true; }
};

// The output folder: the record's folders first, then each file extracted (or compared with the
// one there), each FIFO and device and each hard link at its turn, then the symbolic links, then
// the folders' owners, permissions, attributes and times.
class FolderDestination final : public Destination {
public:
    // `output_dir` as the command line gives it: empty, or ending in '/'.
    FolderDestination(const char* output_dir, const RestorePolicy& policy) : output_dir_(output_dir), policy_(policy) {}

    bool begin(const OpenedArchive& archive, EntrySelection& selection) override;
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;
    bool finish(const OpenedArchive& archive) override;

private:
    bool take_file(const StoredEntry& entry, EntryDecoding& decoding);
    bool take_hard_link(const StoredEntry& entry);

    const char* output_dir_;
    RestorePolicy policy_;
    const OpenedArchive* archive_ = nullptr;
    std::optional<OwnerMap> owners_;
    std::optional<AttributeRestorer> restorer_;
    std::optional<OutputFolder> output_;
    std::optional<TreeCompletion> tree_;
    // Per file with hard links chosen: those links, in entry order, after ContentName::entry
    // of the file; and what became of each file's content.
    ZeroedArray<int32_t> later_start_;  // per entry: where its chosen hard links begin in later_
    ZeroedArray<ContentName> later_;
    ZeroedArray<PlacedContent> placed_;  // per entry, for files that have hard links
};

// The files' bytes, one after another, to `out` (standard output); links are passed over.
class StreamDestination final : public Destination {
public:
    explicit StreamDestination(std::FILE* out) : out_(out) {}
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;

private:
    std::FILE* out_;
};

// Every entry decoded and checked, nothing written: a report line per file, and a count.
class TestDestination final : public Destination {
public:
    // False, reported, when the record holds a folder that extraction would refuse to make.
    bool begin(const OpenedArchive& archive, EntrySelection& selection) override;
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;
    // Prints the count; false unless every file was found intact.
    bool finish(const OpenedArchive& archive) override;

private:
    int32_t ok_ = 0;
    int32_t unverified_ = 0;
    int32_t failed_ = 0;
    int32_t torn_ = 0;         // intact, but changed while it was archived
    int32_t unsupported_ = 0;  // intact, but not restored by this version
    const OpenedArchive* archive_ = nullptr;
    ZeroedArray<FileVerdict> verdicts_;  // per entry, for the hard links to it
};

// Decodes the entries of `archive` that `selection` chooses into `destination`, coding as
// `setup` says. False when anything was not as asked: an entry not restored, a name that chose
// nothing, an archive found damaged (all reported). An archive whose header does not match its
// record is not decoded at all.
bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup);

}  // namespace zarvo
