// The POSIX file-system layer of the archiver: what a path is, a directory's entries in a
// stable order, directory creation, and opening files without ever blocking on a FIFO or a
// device. Everything above this layer is free of platform calls.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"

#include "base/zeroed_array.h"

namespace zarvo::platform {

enum class PathKind { Unreadable, Directory, RegularFile, Other };

// Which directory a path leads to, after following symbolic links; the walk compares these to
// notice a link that leads back into the tree.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct PathAttributes {
    PathKind kind = PathKind::Unreadable;
    FileIdentity identity;
    int error = 0;  // errno when kind is Unreadable
};

// Follows symbolic links, so a link to a directory is a directory.
PathAttributes query_path(const char* path);

// The entries of one directory, "." and ".." left out, sorted by the bytes of their names so that
// the same tree always gives the same archive.
class DirectoryListing {
public:
    int32_t count() const { return offsets_.size(); }
    const char* name(int32_t i) const { return names_.data() + offsets_[i]; }

    void add(const char* name);
    void sort();

private:
    ZeroedArray<char> names_;  // the names one after another, each with its terminating zero
    ZeroedArray<int32_t> offsets_;
};

// Fills `listing`; false (errno in `error`) when the directory cannot be listed.
bool list_directory(const char* path, DirectoryListing& listing, int& error);

// True only when this call created the directory; an existing one answers false.
bool make_directory(const char* path);

// Opens a regular file for reading ("rb"). A FIFO or device is refused without blocking:
// null with `error` = 0; other failures give null with errno in `error`.
std::FILE* open_regular_file(const char* path, int& error);

// Creates a new file for writing ("wb"). An entry that already exists under the name, a
// dangling symbolic link included, is never replaced: null with errno EEXIST.
std::FILE* create_new_file(const char* path);

// The absolute path of an existing file or directory with no "." or ".." left in it, appended to
// `out`; false when it cannot be resolved.
bool append_canonical_path(const char* path, Text& out);

// The size of an open file now, or -1 when it cannot be read.
int64_t current_size(std::FILE* file);

}  // namespace zarvo::platform
