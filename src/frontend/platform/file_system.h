// The POSIX file-system layer of the archiver: what a path is, a directory's entries in a
// stable order, directory creation, opening files without ever blocking on a FIFO or a
// device, and folders held open so that names below them are reached one component at a time
// without following symbolic links. Everything above this layer is free of platform calls.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"

namespace zarvo::platform {

// No drive letters here: "c:" is an ordinary name, and ':' an ordinary character.
inline constexpr bool has_drive_letters = false;

// How a path named on the command line is split into folders. Here only '/' separates, and a
// backslash is an ordinary character of a name.
struct PathSyntax {
    bool drive_letters;
    bool backslash_separates;
};
inline constexpr PathSyntax native_path_syntax{has_drive_letters, false};
// Drive letters and both separators, as where the archive format comes from.
inline constexpr PathSyntax windows_path_syntax{true, true};

enum class PathKind {
    Unreadable,
    Directory,
    RegularFile,
    SymbolicLink,
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other
};

// Whether `kind` is a device node, which has device numbers.
inline constexpr bool is_device(PathKind kind) {
    return kind == PathKind::CharacterDevice || kind == PathKind::BlockDevice;
}

// Which file or directory a path leads to; the walk compares these to notice a link that leads
// back into the tree, and the listing to tell one file from another.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A device node's numbers.
struct DeviceNumbers {
    uint32_t major = 0;
    uint32_t minor = 0;
    bool operator==(const DeviceNumbers&) const = default;
};

struct PathAttributes {
    PathKind kind = PathKind::Unreadable;
    FileIdentity identity;
    EntryAttributes attributes;
    uint64_t link_count = 0;  // names the file has: above 1 for a file with hard links
    DeviceNumbers device;     // of a device node
    int error = 0;            // errno when kind is Unreadable
};

// Follows symbolic links, so a link to a directory is a directory.
PathAttributes query_path(const char* path);
// The entry `path` itself: a link there is a SymbolicLink, whatever it leads to.
PathAttributes query_entry(const char* path);

// The target of the symbolic link at `path`, appended to `target`; false with errno in `error`.
bool read_link(const char* path, Text& target, int& error);

// The regular file that is the entry `path` itself (a link there is not followed).
struct RegularEntry {
    FileIdentity identity;
    uint32_t permissions = 0;  // its rwx bits
    bool writable = false;     // whether this process may write to it
};

// False when there is no regular file at `path` itself.
bool regular_file_entry(const char* path, RegularEntry& entry);

// Whether the entry `path` itself is a folder (a link to one is not).
bool is_folder_entry(const char* path);

// The identity of an open file.
FileIdentity identity_of(std::FILE* file);
// Its permissions and modification time.
EntryAttributes attributes_of(std::FILE* file);
// Everything fstat tells of it.
PathAttributes status_of(std::FILE* file);

// What a write to a file changes: its size, its modification time, and its change time, which
// moves with every write even when the modification time is set back afterwards.
struct FileState {
    int64_t size = -1;
    Timestamp modified;
    Timestamp changed;
    bool operator==(const FileState&) const = default;
};

// The state of an open file now; false when it cannot be read.
bool state_of(std::FILE* file, FileState& state);

// A run of bytes of a file that the file system keeps no data for: they read as zeros.
struct FileHole {
    int64_t offset = 0;
    int64_t length = 0;
    bool operator==(const FileHole&) const = default;
};

// The holes of the open file within the `size` bytes from `from` on, in order, as SEEK_DATA and
// SEEK_HOLE tell them, with offsets from `from`; called before anything is read from the stream,
// which is left where it was. False when they cannot be told: none are known then.
bool find_holes(std::FILE* file, int64_t from, int64_t size, ZeroedArray<FileHole>& holes);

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

// True only when this call created the directory; otherwise errno in `error` (EEXIST for an
// entry already there).
bool make_directory(const char* path, int& error);

// Opens a regular file for reading ("rb"). A FIFO or device is refused without blocking:
// null with `error` = 0; other failures give null with errno in `error`. Unless
// `follow_link`, a symbolic link at `path` itself is refused too (ELOOP).
std::FILE* open_regular_file(const char* path, int& error, bool follow_link = true);

// The absolute path of an existing file or directory with no "." or ".." left in it, appended to
// `out`; false when it cannot be resolved.
bool append_canonical_path(const char* path, Text& out);

// Writes out what the stream holds and makes the file `length` bytes long; bytes added are a
// hole, which takes no space where the file system keeps holes.
bool set_file_length(std::FILE* file, int64_t length, int& error);

// The size of an open file now, or -1 when it cannot be read.
int64_t current_size(std::FILE* file);

// Whether a person can answer on standard input.
bool standard_input_is_terminal();

// The permission bits that new files and folders of this process do not get, read without
// changing them where the system allows (on Linux).
uint32_t creation_mask();
// Whether this process may give its files any permissions and owner, as root may.
bool is_privileged();

// Sets the modification time of the open file or folder `fd`; its access time stays as it is.
bool set_descriptor_time(int fd, Timestamp modified, int& error);
// Sets the owner and group, or the permission bits (rwx, set-ID and sticky), of the open file or
// folder `fd`.
bool set_descriptor_owner(int fd, uint32_t uid, uint32_t gid, int& error);
bool set_descriptor_permissions(int fd, uint32_t permissions, int& error);

// How looking up one name inside a held folder ended.
enum class Lookup {
    Found,
    Missing,       // nothing of that name
    SymbolicLink,  // a link, which is never followed
    WrongKind,     // something else than asked for (a file where a folder is wanted, a FIFO...)
    Failed,        // errno in the caller's `error`
};

// A folder held open: names inside it are resolved from it, not again from a path, so that a
// link swapped in on the way is noticed instead of followed. Move-only; closed when destroyed.
class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Another handle of the same folder; not open (errno in `error`) when none can be had.
    Directory duplicate(int& error) const;
    // The identity of this folder; false (errno in `error`) when it cannot be read.
    bool identity(FileIdentity& identity, int& error) const;
    // The same, all zero (no folder's) when it cannot be read: for comparing with one known.
    FileIdentity identity() const {
        FileIdentity found;
        int error = 0;
        return identity(found, error) ? found : FileIdentity{};
    }
    // Its identity, permissions and time.
    PathAttributes status() const;
    // Fills `listing` with the entries of this folder, read through a descriptor of their own;
    // false (errno in `error`) when the folder cannot be listed.
    bool list(DirectoryListing& listing, int& error) const;

    // The folder at `path`, which is the user's own and may lead through links.
    static Lookup open_path(const char* path, Directory& out, int& error);
    // The folder `name` inside this one, never through a link.
    Lookup open_subdirectory(const char* name, Directory& out, int& error) const;
    // The folder that holds this one now, reached through "..", which is never a link.
    Lookup open_parent(Directory& out, int& error) const;
    // Creates the folder `name` inside this one with `permissions` (less the creation mask);
    // true only when this call created it.
    bool make_subdirectory(const char* name, uint32_t permissions, int& error) const;
    // The folder `name` inside this one, never through a link, held so that its own
    // permissions and time can be set.
    Lookup open_subdirectory_to_change(const char* name, Directory& out, int& error) const;
    // On a folder opened to be changed.
    bool set_permissions(uint32_t permissions, int& error) const;
    bool set_modification_time(Timestamp modified, int& error) const;

    // Creates the symbolic link `name` inside this one, leading to `target` exactly as given;
    // never replaces what is there (EEXIST).
    bool make_link(const char* name, const char* target, int& error) const;
    // Whether `name` inside this one is a symbolic link, a regular file, a folder or something else.
    Lookup entry_kind(const char* name, PathKind& kind, int& error) const;
    // What the entry `name` inside this one is, the entry itself: a link there is a SymbolicLink.
    PathAttributes entry_attributes(const char* name) const;
    // The target of the link `name` inside this one, appended to `target`.
    bool read_link(const char* name, Text& target, int& error) const;
    // The modification time of the link `name` itself, not of what it leads to.
    bool set_link_time(const char* name, Timestamp modified, int& error) const;
    // The regular file `name` inside this one, for reading ("rb"), never through a link and
    // never blocking on a FIFO.
    Lookup open_file(const char* name, std::FILE*& file, int& error) const;

    // Creates the FIFO or device node `name` (of `kind`) inside this one, private (0600) until
    // its own permissions are set; never replaces what is there (EEXIST).
    bool make_node(const char* name, PathKind kind, DeviceNumbers device, int& error) const;
    // Makes `name` inside this one another name of the regular file `from_name` in `from`, which
    // must still be the file `expected`; no link is followed, and the file itself is linked, not
    // whatever takes its name meanwhile. Never replaces what is there (EEXIST).
    bool make_hard_link(const Directory& from, const char* from_name, FileIdentity expected, const char* name,
                        int& error) const;
    // The entry `name` itself, never what a link there leads to: its owner, its permissions
    // (refused for a link, which has none of its own) and its time.
    bool set_entry_owner(const char* name, uint32_t uid, uint32_t gid, int& error) const;
    bool set_entry_permissions(const char* name, uint32_t permissions, int& error) const;
    // On a folder opened to be changed.
    bool set_owner(uint32_t uid, uint32_t gid, int& error) const;

private:
    explicit Directory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace zarvo::platform
