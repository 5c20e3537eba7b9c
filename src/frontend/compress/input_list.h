// Turns the inputs named on the command line into the flat list of entries an archive holds:
// for each its stored name, its size, its kind, what the integrity record keeps of it
// (permissions, modification time), its identity and the folder it was found in; and every
// folder met. Directories are walked depth-first, their entries in byte order of their names.
//
// Below a named folder the walk goes through descriptors only: each folder is entered from the
// one above it, and each entry examined there, without following any link, so that another user
// who owns a folder of the tree cannot lead the walk out of it by swapping that folder for a link.
// A symbolic link met in a walk is listed as a link, its target being its content. A link named
// on the command line is followed, so that naming a link archives what it leads to; one that
// leads nowhere is listed as a link.
//
// The same file or folder named twice, under whatever path, is stored once when it would be
// stored under the same name, and said so.
#pragma once

#include <cstdint>
#include <utility>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/folder_list.h"
#include "frontend/archive/stored_names.h"
#include "frontend/compress/name_claims.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/folder_chain.h"

namespace zarvo {

struct NormalisedInput {
    Text path;               // trailing separators removed; where '\' separates, it is turned into '/'
    int32_t name_start = 0;  // stored names are the paths from this index on
};

// Without drive letters, "c:" is an ordinary name; where '\' does not separate, it is kept as it
// is, trailing ones too.
NormalisedInput normalise_input(const char* argument, platform::PathSyntax syntax = platform::native_path_syntax);

// One entry of the archive as the listing found it. Its texts point into the list, and stay
// valid while nothing more is added to it.
struct InputEntry {
    const char* stored_name;
    const char* path;         // the full path, as it is shown
    const char* link_target;  // what a link leads to, which is its content; null for a file
    int64_t size;             // of the file, or of the link's target
    EntryKind kind;           // File or Link: folders are listed apart
    EntryAttributes attributes;
    platform::FileIdentity identity;  // of the file or link as the walk saw it
    int32_t folder;                   // the listed folder it was found in; -1 for a named input
    bool named;                       // a file named on the command line, which may be reached through a link
};

// A folder the walk went through, in the order it met them.
struct ListedFolder {
    platform::FileIdentity identity;
    int32_t parent;    // the listed folder it was found in; -1 for one named on the command line
    const char* path;  // the full path; a named folder is opened by it
};

class InputList {
public:
    InputList();

    // The file now at the archive's name, which the run replaces: it is never listed.
    void set_replaced_archive(platform::FileIdentity identity) {
        replaced_archive_ = identity;
        has_replaced_archive_ = true;
    }

    // Lists a file or link, or a directory with every file, link and folder under it; returns
    // how many entries and folders were added. A top-level path that does not exist adds
    // nothing and is left for the caller to report.
    int32_t add_path(const char* path, int32_t name_start);

    // The stream `stream` (standard input) as one file named `stored_name`, with the mode, time
    // and owner it has; its size is learnt as it is read, and stays 0 here. Returns 1, or 0 when
    // the name is refused or already taken (reported).
    int32_t add_stream(std::FILE* stream, const char* stored_name);

    int32_t entry_count() const { return entries_.size(); }
    // Entry i, in list order, which is the archive's order.
    InputEntry entry(int32_t i) const;
    const FolderList& folders() const { return folders_; }
    // The folders, for the record, once the listing is done.
    FolderList take_folders() { return std::move(folders_); }
    // Every folder walked, by the index entries and folders give; these stay when the folders
    // are taken for the record.
    int32_t listed_folder_count() const { return walked_.size(); }
    ListedFolder listed_folder(int32_t i) const;
    // Whether a file met on the way was left out, and how many were (each one was reported on
    // standard error).
    bool left_out() const { return left_out_ > 0; }
    int32_t left_out_count() const { return left_out_; }
    // How many inputs were met again where they were already listed, and stored once (each one
    // was noted on standard error).
    int32_t stored_once_count() const { return stored_once_; }

private:
    // An InputEntry with its texts as offsets, which stay valid while the texts grow.
    struct Entry {
        int64_t size;
        EntryAttributes attributes;
        platform::FileIdentity identity;
        int32_t path_offset;    // into paths_
        int32_t name_start;     // where in the path the stored name begins
        int32_t target_offset;  // into link_targets_; -1 for a file
        int32_t folder;
        EntryKind kind;
        bool named;
    };
    struct Walked {
        platform::FileIdentity identity;
        int32_t parent;
        int32_t path_offset;  // into paths_
    };
    enum class Claimed { Yes, Again, Refused };

    int32_t add_named_folder(const char* path, int32_t name_start);
    int32_t add_named_file(const char* path, int32_t name_start);
    // The folder at the chain's deepest level, found at `path` in `parent`, with all it holds.
    int32_t walk_folder(const char* path, int32_t name_start, int32_t parent);
    // The entry `name` of the chain's deepest level, which is the listed folder `folder`.
    int32_t add_member(const char* path, const char* name, int32_t name_start, int32_t folder);
    int32_t add_member_folder(const char* path, const char* name, int32_t name_start, int32_t folder);
    // Measures and closes `file`.
    int32_t add_file(const char* path, int32_t name_start, int32_t folder, std::FILE* file);
    int32_t add_link(const char* path, int32_t name_start, int32_t folder, const platform::PathAttributes& link,
                     const Text& target);
    // Why `stored_name` cannot be stored, or null when it can.
    const char* unstorable(const char* stored_name) const;
    // Refused (reported) when another entry already takes the place the name leads to, or one
    // that it needs as a folder; Again (noted) when the same file or folder already holds it.
    Claimed claim_name(const char* path, const char* stored_name, EntryKind kind, platform::FileIdentity identity,
                       bool named);
    // `entry` with its path and target offsets filled in.
    void append(const char* path, const char* link_target, Entry entry);
    void leave_out(const char* path, const char* reason);

    ZeroedArray<char> paths_;         // each full path followed by its terminating zero
    ZeroedArray<char> link_targets_;  // each followed by its terminating zero
    ZeroedArray<Entry> entries_;
    ZeroedArray<Walked> walked_;
    FolderList folders_;
    int32_t left_out_ = 0;
    int32_t stored_once_ = 0;
    StoredNameClaims stored_names_;
    platform::FileIdentity replaced_archive_;
    bool has_replaced_archive_ = false;
    // The folders from the named input down to the one being walked.
    platform::FolderChain chain_;
    // Set when the chain lost its way back up a tree that changed while it was listed: the walk
    // of that input ends there.
    bool walk_lost_ = false;
};

}  // namespace zarvo
