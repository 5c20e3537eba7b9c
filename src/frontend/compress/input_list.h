// Turns the inputs named on the command line into the flat list of entries an archive holds:
// for each its stored name, its size, its kind, what the integrity record keeps of it
// (permissions, modification time), the full path to open it by; and every folder met.
// Directories are walked depth-first, their entries in byte order of their names.
//
// A symbolic link met in a walk is listed as a link, its target being its content, and never
// followed. A link named on the command line is followed, so that naming a link archives what
// it leads to; one that leads nowhere is listed as a link.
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
    const char* path;         // the full path to open it by
    const char* link_target;  // what a link leads to, which is its content; null for a file
    int64_t size;             // of the file, or of the link's target
    EntryKind kind;           // File or Link: folders are listed apart
    EntryAttributes attributes;
    platform::FileIdentity identity;  // of the file or link as the walk saw it
    bool named;                       // a file named on the command line, which may be reached through a link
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

    int32_t entry_count() const { return entries_.size(); }
    // Entry i, in list order, which is the archive's order.
    InputEntry entry(int32_t i) const;
    const FolderList& folders() const { return folders_; }
    // The folders, for the record, once the listing is done.
    FolderList take_folders() { return std::move(folders_); }
    // Whether a file met on the way was left out, and how many were (each one was reported on
    // standard error).
    bool left_out() const { return left_out_ > 0; }
    int32_t left_out_count() const { return left_out_; }

private:
    // An InputEntry with its texts as offsets, which stay valid while the texts grow.
    struct Entry {
        int64_t size;
        EntryAttributes attributes;
        platform::FileIdentity identity;
        int32_t path_offset;    // into paths_
        int32_t name_start;     // where in the path the stored name begins
        int32_t target_offset;  // into link_targets_; -1 for a file
        EntryKind kind;
        bool named;
    };

    int32_t add_entry(const char* path, int32_t name_start, bool is_member);
    int32_t walk_directory(const char* path, int32_t name_start, const platform::PathAttributes& folder);
    int32_t add_file(const char* path, int32_t name_start, bool named);
    int32_t add_link(const char* path, int32_t name_start, const platform::PathAttributes& link);
    // Why `stored_name` cannot be stored, or null when it can.
    const char* unstorable(const char* stored_name) const;
    // False (reported) when another entry already takes the place the name leads to, or one
    // that it needs as a folder.
    bool claim_name(const char* path, const char* stored_name, EntryKind kind, platform::FileIdentity identity);
    // `entry` with its path and target offsets filled in.
    void append(const char* path, const char* link_target, Entry entry);
    void leave_out(const char* path, const char* reason);

    ZeroedArray<char> paths_;         // each full path followed by its terminating zero
    ZeroedArray<char> link_targets_;  // each followed by its terminating zero
    ZeroedArray<Entry> entries_;
    FolderList folders_;
    int32_t left_out_ = 0;
    StoredNameClaims stored_names_;
    platform::FileIdentity replaced_archive_;
    bool has_replaced_archive_ = false;
    // The directories from the input down to the one being walked, so that a symbolic link
    // leading back to one of them is noticed instead of walked for ever.
    ZeroedArray<platform::FileIdentity> walk_path_;
};

}  // namespace zarvo
