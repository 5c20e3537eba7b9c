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
// leads nowhere is listed as a link. A file met again under another name (the same device and
// inode, more than one link) is listed there as a hard link to the name first met, without
// content; FIFOs and devices are listed without content; sockets are passed over with a warning.
// Each entry's and folder's extended attributes are read through the walk's descriptors.
//
// A stored name that holds a byte the header cannot hold (TAB, CR, LF, 0x1A) is kept as its true
// name, for the record, and the header holds a substitute (finish_listing).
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
#include "frontend/compress/hard_links.h"
#include "frontend/compress/name_claims.h"
#include "frontend/platform/extended_attributes.h"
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

// Where a run of extended attributes lies in InputList::attributes().
struct AttributeRun {
    int32_t first = 0;
    int32_t count = 0;
};

// One entry of the archive as the listing found it. Its texts point into the list, and stay
// valid while nothing more is added to it.
struct InputEntry {
    const char* stored_name;  // as the header holds it: a substitute where the true name cannot be
    const char* true_name;    // the true stored name when stored_name is a substitute; null otherwise
    const char* path;         // the full path, as it is shown
    const char* link_target;  // what a link leads to, which is its content; null for a file
    int64_t size;             // of the file, or of the link's target; 0 for the kinds without content
    EntryKind kind;           // anything but Folder: folders are listed apart
    EntryAttributes attributes;
    platform::FileIdentity identity;  // of the file or link as the walk saw it
    int32_t folder;                   // the listed folder it was found in; -1 for a named input
    bool named;                       // a file named on the command line, which may be reached through a link
    int32_t first;                    // a hard link: the entry listed first for its file; -1 otherwise
    platform::DeviceNumbers device;   // of a device
    AttributeRun xattrs;              // its extended attributes
};

// What the listing keeps of a tree beyond what every archive keeps.
struct ListingOptions {
    bool hard_links = true;  // false: every name of a file is archived with its content
    bool xattrs = true;      // false: no extended attributes are read
};

// A folder the walk went through, in the order it met them.
struct ListedFolder {
    platform::FileIdentity identity;
    int32_t parent;    // the listed folder it was found in; -1 for one named on the command line
    const char* path;  // the full path; a named folder is opened by it
};

class InputList {
public:
    explicit InputList(ListingOptions options = {});

    // The file now at the archive's name, which the run replaces: it is never listed.
    void set_replaced_archive(platform::FileIdentity identity) {
        replaced_archive_ = identity;
        has_replaced_archive_ = true;
    }

    // Lists a file or link, or a directory with every file, link and folder under it; returns
    // how many entries and folders were added. A top-level path that does not exist adds
    // nothing and is left for the caller to report.
    int32_t add_path(const char* path, int32_t name_start);
    // Once every input is listed: the header's substitutes for the names it cannot hold. Such an
    // entry for which no substitute is free is left out (reported).
    void finish_listing();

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
    // The extended attributes of folder i of folders(), in that order; these stay when the
    // folders are taken.
    AttributeRun folder_xattrs(int32_t i) const { return folder_xattrs_[i]; }
    // Every entry's and folder's extended attributes, each one's run with its names in
    // increasing byte order.
    const platform::AttributeList& attributes() const { return attributes_; }
    // Every folder walked, by the index entries and folders give; these stay when the folders
    // are taken for the record.
    int32_t listed_folder_count() const { return walked_.size(); }
    ListedFolder listed_folder(int32_t i) const;
    // Whether a file met on the way was left out, and how many were (each one was reported on
    // standard error).
    bool left_out() const { return left_out_ > 0; }
    int32_t left_out_count() const { return left_out_; }
    // How many inputs were met again where they were already listed, and stored once, or
    // passed over as sockets (each one was noted on standard error).
    int32_t stored_once_count() const { return stored_once_ + sockets_; }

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
        int32_t first;  // a hard link's first name; -1
        platform::DeviceNumbers device;
        AttributeRun xattrs;
        int32_t substitute_offset;  // into substitutes_; -1 when the header holds the true name
        int64_t content_size;       // a hard link's: that of its first name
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
                     const Text& target, const platform::AttributeTarget& where);
    // A FIFO or device, named or met in the walk.
    int32_t add_special(const char* path, int32_t name_start, int32_t folder, const platform::PathAttributes& node,
                        const platform::AttributeTarget& where);
    // Reads the extended attributes of what `where` says into attributes_; a failure is reported.
    AttributeRun read_xattrs(const char* path, const platform::AttributeTarget& where);
    void pass_over_socket(const char* path);
    // Why `stored_name` cannot be stored, or null when it can.
    const char* unstorable(const char* stored_name) const;
    // Refused (reported) when another entry already takes the place the name leads to, or one
    // that it needs as a folder; Again (noted) when the same file or folder already holds it.
    Claimed claim_name(const char* path, const char* stored_name, EntryKind kind, platform::FileIdentity identity,
                       bool named);
    // `entry` with its path and target offsets filled in.
    void append(const char* path, const char* link_target, Entry entry);
    Entry new_entry(int64_t size, const platform::PathAttributes& found, int32_t name_start, int32_t folder,
                    EntryKind kind, bool named, AttributeRun xattrs) const;
    void leave_out(const char* path, const char* reason);
    // Takes out the entries whose name_start is -1, keeping the folders' places in the walk.
    void drop_left_out();

    ZeroedArray<char> paths_;         // each full path followed by its terminating zero
    ZeroedArray<char> link_targets_;  // each followed by its terminating zero
    ZeroedArray<char> substitutes_;   // each followed by its terminating zero
    ZeroedArray<Entry> entries_;
    ZeroedArray<AttributeRun> folder_xattrs_;  // per folder of folders_
    platform::AttributeList attributes_;
    platform::AttributeList read_;  // the entry's being read, before they join attributes_
    ListingOptions options_;
    FirstNames first_names_;
    int32_t sockets_ = 0;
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

// What entry `i` of `inputs`, one without content, is, for its report line: "hard link to
// NAME" (the first name, as stored), "fifo", "character device 1,3", "block device 8,0".
Text describe_without_content(const InputList& inputs, int32_t i);

}  // namespace zarvo
