// Turns the inputs named on the command line into the flat list of entries an archive holds:
// the header's list lines (size, TAB, stored name), the full paths to open them by, and what
// the integrity record keeps of each (kind, permissions, modification time) and of every folder
// met. Directories are walked depth-first, their entries in byte order of their names.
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

    const Text& file_list() const { return file_list_; }
    int32_t file_count() const { return file_count_; }
    // The full path of every listed entry, in list order; they point into this list.
    ZeroedArray<const char*> paths() const;
    // Entry i is a symbolic link, and what it leads to, as the listing read it.
    bool is_link(int32_t i) const { return entries_[i].target_offset >= 0; }
    const char* link_target(int32_t i) const { return link_targets_.data() + entries_[i].target_offset; }
    // Entry i is a file named on the command line, which may be reached through a link.
    bool was_named(int32_t i) const { return entries_[i].named; }
    const EntryAttributes& attributes(int32_t i) const { return entries_[i].attributes; }
    const FolderList& folders() const { return folders_; }
    // The folders, for the record, once the listing is done.
    FolderList take_folders() { return std::move(folders_); }
    // Whether a file met on the way was left out, and how many were (each one was reported on
    // standard error).
    bool left_out() const { return left_out_ > 0; }
    int32_t left_out_count() const { return left_out_; }

private:
    struct Entry {
        EntryAttributes attributes;
        int32_t target_offset;  // into link_targets_; -1 for a file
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
    void append(const char* path, const char* stored_name, int64_t size, const Entry& entry);
    void leave_out(const char* path, const char* reason);

    Text file_list_;
    Text path_list_;  // each full path followed by its terminating zero
    ZeroedArray<Entry> entries_;
    ZeroedArray<char> link_targets_;  // each followed by its terminating zero
    FolderList folders_;
    int32_t file_count_ = 0;
    int32_t left_out_ = 0;
    StoredNameClaims stored_names_;
    platform::FileIdentity replaced_archive_;
    bool has_replaced_archive_ = false;
    // The directories from the input down to the one being walked, so that a symbolic link
    // leading back to one of them is noticed instead of walked for ever.
    ZeroedArray<platform::FileIdentity> walk_path_;
};

}  // namespace zarvo
