// Decoding what an opened archive holds into a destination: into a folder (each file extracted,
// or compared with the one already there), to standard output, or nowhere but through its check
// (a test). The entries of one member share one coded stream, so in each member the entries
// before the last chosen one are decoded too, and nothing after it; a member that holds nothing
// chosen is not decoded at all. Members are decoded side by side, each on a thread of its own,
// and hand their report lines, and their bytes for standard output, on in archive order.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "codec/coding_session.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/entry_restore.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/extraction_tree.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/parted_files.h"
#include "frontend/extract/restore_policy.h"

namespace zarvo {

// Where the chosen entries of an archive go. Each call returns false when something was not done
// as asked (and was reported). begin, prepare and finish are called on the run's thread; take on
// the thread of the entry's member, beside those of other members.
class Destination {
public:
    virtual ~Destination() = default;
    // Before anything is decoded.
    virtual bool begin(const OpenedArchive&, EntrySelection&) { return true; }
    // Before anything is decoded, for each chosen file cut across members, whose first part is
    // `first` and whose path is as the report line names it: sets its mode.
    virtual void prepare(PartedFile& file, const StoredEntry& first) = 0;
    // Where the members' bytes go, each member's held until its turn; null for nowhere.
    virtual std::FILE* data() const { return nullptr; }
    // One chosen entry, which it decodes in full.
    virtual bool take(const StoredEntry& entry, EntryDecoding& decoding) = 0;
    // After the last entry decoded.
    virtual bool finish(const OpenedArchive&) { return true; }
};

// The output folder: the record's folders first, then each file extracted (or compared with the
// one there), each FIFO and device and each hard link at its turn (a hard link to a file of
// another member once every member is decoded), then the symbolic links, then the folders'
// owners, permissions, attributes and times.
class FolderDestination final : public Destination {
public:
    // `output_dir` as the command line gives it: empty, or ending in '/'.
    FolderDestination(const char* output_dir, const RestorePolicy& policy) : output_dir_(output_dir), policy_(policy) {}

    bool begin(const OpenedArchive& archive, EntrySelection& selection) override;
    void prepare(PartedFile& file, const StoredEntry& first) override;
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;
    bool finish(const OpenedArchive& archive) override;

    // For the members of a stream, each begun and finished as an archive of its own: their
    // folders' owners, permissions, attributes and times wait for finish_held_folders, once
    // every member is in place. The archives begun must live until then.
    void hold_folders_until_the_end() { hold_folders_ = true; }
    void finish_held_folders();

private:
    // What one archive makes around its files, together since each refers to the ones before.
    struct Tree {
        Tree(const IntegrityRecord* record, const RestorePolicy& policy, const char* output_dir)
            : owners(record, policy),
              restorer(policy, owners),
              output(output_dir, TreeCompletion::folder_creation_permissions(record)),
              completion(output, output_dir, record, policy, restorer) {}
        OwnerMap owners;
        AttributeRestorer restorer;
        OutputFolder output;
        TreeCompletion completion;
    };

    // An entry met in a member that is made once every member is decoded: a symbolic link, or a
    // hard link whose first name lies in another member.
    struct Deferred {
        StoredEntry entry;
        Text target;  // of a symbolic link
    };

    bool take_file(const StoredEntry& entry, EntryDecoding& decoding);
    bool take_hard_link(const StoredEntry& entry);
    void place_parted_files();

    const char* output_dir_;
    RestorePolicy policy_;
    const OpenedArchive* archive_ = nullptr;
    std::unique_ptr<Tree> tree_;
    bool hold_folders_ = false;
    std::vector<std::unique_ptr<Tree>> held_trees_;
    // Per member, so that members decoded side by side keep them apart, and they are made in
    // archive order.
    std::vector<std::vector<Deferred>> links_;
    std::vector<std::vector<Deferred>> hard_links_;
    // Per file with hard links chosen: those links, in entry order, after ContentName::entry
    // of the file; and what became of each file's content.
    ZeroedArray<int32_t> later_start_;  // per entry: where its chosen hard links begin in later_
    ZeroedArray<ContentName> later_;
    ZeroedArray<PlacedContent> placed_;                    // per entry, for files that have hard links
    std::vector<std::pair<int32_t, PartedFile*>> parted_;  // by first entry: a file cut across members
};

// The files' bytes, one after another, to `out` (standard output); links are passed over.
class StreamDestination final : public Destination {
public:
    explicit StreamDestination(std::FILE* out) : out_(out) {}
    void prepare(PartedFile& file, const StoredEntry& first) override;
    std::FILE* data() const override { return out_; }
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;

private:
    std::FILE* out_;
};

// Every entry decoded and checked, nothing written: a report line per file, and a count.
class TestDestination final : public Destination {
public:
    // False, reported, when the record holds a folder that extraction would refuse to make.
    bool begin(const OpenedArchive& archive, EntrySelection& selection) override;
    void prepare(PartedFile& file, const StoredEntry& first) override;
    bool take(const StoredEntry& entry, EntryDecoding& decoding) override;
    // Prints the count; false unless every file was found intact.
    bool finish(const OpenedArchive& archive) override;
    // For an archive read from a stream: the files it held, which finish counts instead of the
    // archive's.
    void count_files(int32_t files) { counted_files_ = files; }
    // For an archive read from a stream, a member at a time: this destination tests one member,
    // and its finish adds its counts into `total` instead of printing them.
    void add_into(TestDestination& total) { total_ = &total; }

private:
    std::atomic<int32_t> ok_{0};
    std::atomic<int32_t> unverified_{0};
    std::atomic<int32_t> failed_{0};
    std::atomic<int32_t> torn_{0};  // intact, but changed while it was archived
    const OpenedArchive* archive_ = nullptr;
    // Per entry, for the hard links to it; a hard link whose first name lies in another member
    // is judged once every member is decoded.
    ZeroedArray<FileVerdict> verdicts_;
    std::vector<std::vector<int32_t>> hard_links_;  // per member

    int32_t counted_files_ = -1;
    TestDestination* total_ = nullptr;

    void count(FileVerdict verdict);
};

// Decodes the entries of `archive` that `selection` chooses into `destination`, coding as
// `setup` says, up to `threads` members at once. False when anything was not as asked: an entry
// not restored, a name that chose nothing, an archive found damaged (all reported). An archive
// whose header does not match its record is not decoded at all.
bool extract_archive(const OpenedArchive& archive, Destination& destination, EntrySelection& selection,
                     const CodingSetup& setup, int threads = 1);

// One member of an archive read from a stream (StreamedArchive), as an archive of its own: its
// chosen entries decoded into `destination`, whose begin and finish, and the report of names that
// chose nothing, the caller makes once for the whole stream.
bool extract_streamed_member(const OpenedArchive& member, Destination& destination, EntrySelection& selection,
                             const CodingSetup& setup);

// The bytes that wait in memory at most while `archive` is decoded into a destination with
// data: the largest member's listed bytes.
int64_t largest_member_bytes(const OpenedArchive& archive);

}  // namespace zarvo
