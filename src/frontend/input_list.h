// Turns the inputs named on the command line into the flat list of regular files an archive
// holds: the header's list lines (size, TAB, stored name) and the full paths to open them by.
// Directories are walked depth-first, their entries in byte order of their names.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"
#include "frontend/stored_names.h"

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

    // Lists a file, or every regular file under a directory; returns how many were added.
    // A top-level path that does not exist adds nothing and is left for the caller to report.
    int32_t add_path(const char* path, int32_t name_start);

    const Text& file_list() const { return file_list_; }
    int32_t file_count() const { return file_count_; }
    // The full path of every listed file, in list order; they point into this list.
    ZeroedArray<const char*> paths() const;
    // Whether a file met on the way was left out, and how many were (each one was reported on
    // standard error).
    bool left_out() const { return left_out_ > 0; }
    int32_t left_out_count() const { return left_out_; }

private:
    int32_t add_entry(const char* path, int32_t name_start, bool is_member);
    int32_t walk_directory(const char* path, int32_t name_start, platform::FileIdentity identity);
    int32_t add_file(const char* path, int32_t name_start);
    void leave_out(const char* path, const char* reason);

    Text file_list_;
    Text path_list_;  // each full path followed by its terminating zero
    int32_t file_count_ = 0;
    int32_t left_out_ = 0;
    StoredNameIndex stored_names_;
    platform::FileIdentity replaced_archive_;
    bool has_replaced_archive_ = false;
    // The directories from the input down to the one being walked, so that a symbolic link
    // leading back to one of them is noticed instead of walked for ever.
    ZeroedArray<platform::FileIdentity> walk_path_;
};

}  // namespace zarvo
