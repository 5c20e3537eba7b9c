/*
 * Wraps the POSIX calls on files, links and folders, and turns their results into the program's
 * own kinds, attributes and lookup outcomes. Every stat result passes through the same few
 * conversion helpers, and a failing call's errno is copied into the caller's error or result where
 * there is one. Directory owns a folder's descriptor and resolves names relative to it, so a walk
 * goes on from the folder held even when its path is renamed. Descriptors that serve only to
 * resolve names cannot be listed or changed, so listing opens another one and changing permissions
 * or times needs open_subdirectory_to_change.
 */
#include "frontend/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fatal.h"

namespace zarvo::platform {

namespace {

FileIdentity identity_from(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// The nine access bits with set-user-ID, set-group-ID and sticky. A regular file's st_mode of
// 0104755 gives 04755, which drops the file type and fits 16 bits.
constexpr mode_t permission_bits = 07777;

EntryAttributes attributes_from(const struct stat& status) {
    EntryAttributes attributes;
    attributes.permissions = static_cast<uint16_t>(status.st_mode & permission_bits);
    attributes.modified.seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    attributes.modified.nanoseconds = static_cast<uint32_t>(status.st_mtim.tv_nsec);
    attributes.uid = static_cast<uint32_t>(status.st_uid);
    attributes.gid = static_cast<uint32_t>(status.st_gid);
    return attributes;
}

// SymbolicLink comes out only for a status taken without following links; stat gives the kind of
// the link's target instead.
PathKind kind_from(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return PathKind::Directory;
    if (S_ISREG(status.st_mode)) return PathKind::RegularFile;
    if (S_ISLNK(status.st_mode)) return PathKind::SymbolicLink;
    if (S_ISFIFO(status.st_mode)) return PathKind::Fifo;
    if (S_ISCHR(status.st_mode)) return PathKind::CharacterDevice;
    if (S_ISBLK(status.st_mode)) return PathKind::BlockDevice;
    if (S_ISSOCK(status.st_mode)) return PathKind::Socket;
    return PathKind::Other;
}

// Takes the result of a stat call just made: errno is read here, so no other call may come
// between. After a failure `status` was never filled in and is not looked at.
PathAttributes attributes_from_status(int result, const struct stat& status) {
    PathAttributes attributes;
    if (result != 0) {
        attributes.error = errno;
        return attributes;
    }
    attributes.identity = identity_from(status);
    attributes.attributes = attributes_from(status);
    attributes.kind = kind_from(status);
    attributes.link_count = static_cast<uint64_t>(status.st_nlink);
    // st_rdev has a meaning only for device nodes, so the other kinds keep the default numbers.
    if (is_device(attributes.kind)) {
        attributes.device = {static_cast<uint32_t>(major(status.st_rdev)),
                             static_cast<uint32_t>(minor(status.st_rdev))};
    }
    return attributes;
}

PathAttributes attributes_of_path(const char* path, bool follow_links) {
    struct stat status;
    const int result = follow_links ? ::stat(path, &status) : ::lstat(path, &status);
    return attributes_from_status(result, status);
}

Timestamp timestamp_from(const timespec& time) {
    return {static_cast<int64_t>(time.tv_sec), static_cast<uint32_t>(time.tv_nsec)};
}

// The modification time as the *utimens calls take it; the access time is left as it is.
struct TimePair {
    timespec times[2];
    explicit TimePair(Timestamp modified) {
        // The calls take the access time first and the modification time second. With UTIME_OMIT
        // in tv_nsec the seconds are ignored.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(modified.seconds);
        times[1].tv_nsec = static_cast<long>(modified.nanoseconds);
    }
};

// Reads a link's target through `read` (readlink or readlinkat), growing the buffer until the
// whole target fits.
template <typename Read>
bool read_link_target(Read&& read, Text& target, int& error) {
    for (size_t capacity = 256;; capacity *= 2) {
        ZeroedArray<char> buffer(static_cast<int32_t>(capacity));
        const ssize_t length = read(buffer.data(), capacity);
        if (length < 0) {
            error = errno;
            return false;
        }
        // readlink cuts a long target without saying so and adds no zero byte. A result that fills
        // the buffer may be cut: 256 bytes read into 256 means another try with 512, while 255 is
        // known to be whole.
        if (static_cast<size_t>(length) < capacity) {
            append_text(target, buffer.data(), static_cast<size_t>(length));
            return true;
        }
        // Ends the doubling: a target that still fills a buffer of 1 MiB is given up as too long.
        if (capacity >= (size_t{1} << 20)) {
            error = ENAMETOOLONG;
            return false;
        }
    }
}

// Folders are held for resolving names below them, not for reading: a folder that may be
// entered but not listed still serves.
#ifdef O_PATH
constexpr int folder_access = O_PATH;
#else
// Without O_PATH a folder has to be readable to be held.
constexpr int folder_access = O_RDONLY;
#endif

// Wraps a descriptor of a regular file opened for reading into a stream; anything else is
// refused (null, `error` = 0) and closed.
std::FILE* regular_stream(int fd, int& error) {
    struct stat status;
    // `error` is left alone here. Both callers set it to 0 before the call, which is how a refusal
    // is told apart from a failed fdopen.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and closes it with itself; on failure it is still
    // ours to close, after errno is saved from being overwritten.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
    }
    return file;
}

}  // namespace

PathAttributes query_path(const char* path) { return attributes_of_path(path, true); }

PathAttributes query_entry(const char* path) { return attributes_of_path(path, false); }

bool read_link(const char* path, Text& target, int& error) {
    return read_link_target([path](char* buffer, size_t size) { return ::readlink(path, buffer, size); }, target,
                            error);
}

bool regular_file_entry(const char* path, RegularEntry& entry) {
    struct stat status;
    if (::lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    entry.identity = identity_from(status);
    // Only the nine access bits here, without the set-ID and sticky bits that EntryAttributes
    // carries.
    entry.permissions = static_cast<uint32_t>(status.st_mode) & 0777;
    // access judges by the real user ID, and also says no on a file system mounted read-only.
    entry.writable = ::access(path, W_OK) == 0;
    return true;
}

bool is_folder_entry(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

FileIdentity identity_of(std::FILE* file) {
    struct stat status;
    // A failure gives an empty identity and no reason; status_of is the one that reports errno.
    if (::fstat(::fileno(file), &status) != 0) return {};
    return identity_from(status);
}

EntryAttributes attributes_of(std::FILE* file) {
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) return {};
    return attributes_from(status);
}

PathAttributes status_of(std::FILE* file) {
    struct stat status;
    const int result = ::fstat(::fileno(file), &status);
    return attributes_from_status(result, status);
}

bool state_of(std::FILE* file, FileState& state) {
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) return false;
    state.size = static_cast<int64_t>(status.st_size);
    state.modified = timestamp_from(status.st_mtim);
    // The change time moves on even when a program sets the modification time back, so it shows
    // changes that size and modification time alone would hide.
    state.changed = timestamp_from(status.st_ctim);
    return true;
}

// Walks from data to hole to data with lseek and records the gaps, relative to `from`. With from
// 4096, size 12288 and data only in bytes 4096 to 8191, the first round finds no gap and moves to
// 8192; the second finds no more data and records a hole at offset 4096 of length 8192. False
// means the layout could not be learned, and the list is then empty.
bool find_holes(std::FILE* file, int64_t from, int64_t size, ZeroedArray<FileHole>& holes) {
    holes.resize(0);
    const int fd = ::fileno(file);
    // The seeks below move the descriptor's own position, which the stream reads from, so it is
    // kept to be put back.
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) return false;
    bool known = true;
    const int64_t end = from + size;
    for (int64_t at = from; at < end;) {
        off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        // No data from here on: the rest is one hole.
        if (data < 0 && errno == ENXIO) data = static_cast<off_t>(end);
        if (data < 0) {
            known = false;
            break;
        }
        // Data may begin beyond the range asked about; the hole is then cut off at the range's
        // end.
        const int64_t data_at = std::min<int64_t>(data, end);
        if (data_at > at) holes.push_back(FileHole{at - from, data_at - at});
        if (data_at >= end) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        // Covers a failed seek (-1) as well as one that makes no progress, which would keep the
        // loop going forever. The end of a file counts as a hole, so data is normally followed by
        // one.
        if (hole <= data) {
            known = false;
            break;
        }
        at = hole;
    }
    // Read from anywhere else, the file would be archived wrong.
    if (::lseek(fd, start, SEEK_SET) != start) fatal("Cannot seek back in a file being archived");
    // Holes found before a failure are dropped, so that a partial list is not taken for the whole
    // layout.
    if (!known) holes.resize(0);
    return known;
}

// Names lie one after another, each ended by a zero byte, and are known by offset because the
// array may move as it grows. Adding "b" and then "a" gives offsets 0 and 2.
void DirectoryListing::add(const char* name) {
    offsets_.push_back(names_.size());
    for (const char* c = name; *c != '\0'; ++c) names_.push_back(*c);
    names_.push_back('\0');
}

// Only the offsets are reordered; the names stay where they are. For "b" and "a" the offsets 0, 2
// become 2, 0. Byte order makes the result independent of the locale and of the order the file
// system lists in.
void DirectoryListing::sort() {
    const char* base = names_.data();
    int32_t* first = offsets_.data();
    if (first == nullptr) return;
    std::sort(first, first + offsets_.size(),
              [base](int32_t a, int32_t b) { return std::strcmp(base + a, base + b) < 0; });
}

bool make_directory(const char* path, int& error) {
    // The process's creation mask is taken off 0777: a mask of 022 leaves 0755. A folder that
    // already exists is a failure too, with EEXIST.
    if (::mkdir(path, 0777) == 0) return true;
    error = errno;
    return false;
}

std::FILE* open_regular_file(const char* path, int& error, bool follow_link) {
    // Has to be 0 before regular_stream runs, so that null with 0 means the path was opened but
    // refused.
    error = 0;
    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return regular_stream(fd, error);
}

bool set_file_length(std::FILE* file, int64_t length, int& error) {
    // Flushed first, because bytes still in the stream's buffer would otherwise be written after
    // the cut and could make the file longer again.
    if (std::fflush(file) == 0 && ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0) return true;
    error = errno;
    return false;
}

int64_t current_size(std::FILE* file) {
    struct stat status;
    // -1 cannot be a size, so it marks the failure. Bytes still waiting in the stream's buffer are
    // not counted.
    if (::fstat(::fileno(file), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

bool append_canonical_path(const char* path, Text& out) {
    // Given a null buffer, realpath allocates the result, which is freed below. Every component
    // has to exist, or `out` is left as it was.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    append_text(out, resolved);
    std::free(resolved);
    return true;
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

namespace {

// The mask as the kernel shows it (Linux 4.7 and later), read without changing it.
bool read_creation_mask(uint32_t& mask) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        // The number is octal: a line with 0022 gives 18, which is 022. The space in the format
        // also matches the tab the kernel writes.
        found = std::sscanf(line, "Umask: %o", &value) == 1;
        if (found) mask = value;
    }
    std::fclose(status);
    return found;
}

}  // namespace

uint32_t creation_mask() {
    uint32_t mask = 0;
    if (read_creation_mask(mask)) return mask;
    // Elsewhere the only way to read the mask is to set it. It is put back at once, but a file
    // that another thread creates meanwhile gets all the permissions it asks for.
    const mode_t previous = ::umask(0);
    ::umask(previous);
    return static_cast<uint32_t>(previous);
}

// Goes by the effective user ID alone; capabilities the process may hold are not looked at.
bool is_privileged() { return ::geteuid() == 0; }

bool set_descriptor_time(int fd, Timestamp modified, int& error) {
    const TimePair pair(modified);
    if (::futimens(fd, pair.times) == 0) return true;
    error = errno;
    return false;
}

bool set_descriptor_owner(int fd, uint32_t uid, uint32_t gid, int& error) {
    // Linux may clear the set-user-ID and set-group-ID bits when the owner changes, so permissions
    // that include them have to be set after this.
    if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return true;
    error = errno;
    return false;
}

bool set_descriptor_permissions(int fd, uint32_t permissions, int& error) {
    // Unlike the mode given when something is created, this one is not reduced by the creation
    // mask.
    if (::fchmod(fd, static_cast<mode_t>(permissions & permission_bits)) == 0) return true;
    error = errno;
    return false;
}

Directory::~Directory() {
    // A negative descriptor means nothing is held, as after a move or a failed duplicate.
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only one of the two closes the descriptor.
Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    // Without this check, assigning a folder to itself would close its descriptor and go on
    // holding the closed number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Directory Directory::duplicate(int& error) const {
    // The copy is closed independently of this one, and is not passed on to programs the process
    // starts. On failure the folder returned holds -1.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) error = errno;
    return Directory(fd);
}

bool Directory::identity(FileIdentity& identity, int& error) const {
    struct stat status;
    if (::fstat(fd_, &status) != 0) {
        error = errno;
        return false;
    }
    identity = identity_from(status);
    return true;
}

PathAttributes Directory::status() const {
    struct stat status;
    const int result = ::fstat(fd_, &status);
    return attributes_from_status(result, status);
}

// Adds the names to whatever the listing already holds and sorts them all. After a read error the
// names seen so far stay in it, but the result is false.
bool Directory::list(DirectoryListing& listing, int& error) const {
    // A descriptor of its own to read with: the held one may serve only to resolve names.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here the directory stream owns the descriptor, and closedir closes it; only when
    // fdopendir fails is it closed by hand.
    DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (directory == nullptr) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry because adding a name may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) listing.add(entry->d_name);
        errno = 0;
    }
    error = errno;
    ::closedir(directory);
    listing.sort();
    return error == 0;
}

Lookup Directory::open_path(const char* path, Directory& out, int& error) {
    // Links are followed here, at the last name too, unlike in open_subdirectory. O_DIRECTORY
    // makes anything but a folder fail with ENOTDIR.
    const int fd = ::open(path, folder_access | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        out = Directory(fd);
        return Lookup::Found;
    }
    error = errno;
    if (error == ENOENT) return Lookup::Missing;
    if (error == ENOTDIR) return Lookup::WrongKind;
    return Lookup::Failed;
}

namespace {

// Why a lookup without following links failed: a link is told apart from everything else.
Lookup failed_lookup(int parent, const char* name, int& error) {
    // Read before the fstatat below can replace it; the caller gets the error of the open, not of
    // the second look.
    error = errno;
    if (error == ENOENT) return Lookup::Missing;
    // A link gives ELOOP or ENOTDIR depending on the flags of the open, and a plain file in a
    // folder's place gives ENOTDIR as well, so the entry itself is asked. If it is gone by then,
    // the lookup counts as Failed.
    if (error == ELOOP || error == ENOTDIR) {
        struct stat status;
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            return S_ISLNK(status.st_mode) ? Lookup::SymbolicLink : Lookup::WrongKind;
        }
    }
    return Lookup::Failed;
}

}  // namespace

Lookup Directory::open_subdirectory(const char* name, Directory& out, int& error) const {
    // O_DIRECTORY matters beside O_NOFOLLOW: with O_PATH alone the open would succeed on a link
    // and hold the link itself. O_NOFOLLOW guards only the last component, so `name` has to be a
    // single one.
    const int fd = ::openat(fd_, name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed_lookup(fd_, name, error);
    out = Directory(fd);
    return Lookup::Found;
}

Lookup Directory::open_parent(Directory& out, int& error) const {
    // ".." is never a link, so O_NOFOLLOW is not needed. It leads to the folder's parent at this
    // moment, which is another than the one it was entered from if it was moved since, and from
    // the root to the root itself.
    const int fd = ::openat(fd_, "..", folder_access | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? Lookup::Missing : Lookup::Failed;
    }
    out = Directory(fd);
    return Lookup::Found;
}

bool Directory::make_subdirectory(const char* name, uint32_t permissions, int& error) const {
    // The creation mask still takes bits away: 0777 under a mask of 022 makes a folder with 0755.
    // Exact permissions need set_permissions afterwards.
    if (::mkdirat(fd_, name, static_cast<mode_t>(permissions & permission_bits)) == 0) return true;
    error = errno;
    return false;
}

Lookup Directory::open_subdirectory_to_change(const char* name, Directory& out, int& error) const {
    // Read access, not O_PATH: fchmod and futimens need a descriptor of the folder itself.
    const int fd = ::openat(fd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed_lookup(fd_, name, error);
    out = Directory(fd);
    return Lookup::Found;
}

bool Directory::set_permissions(uint32_t permissions, int& error) const {
    // Fails with EBADF on a folder held with O_PATH, so it has to come from
    // open_subdirectory_to_change.
    if (::fchmod(fd_, static_cast<mode_t>(permissions & permission_bits)) == 0) return true;
    error = errno;
    return false;
}

bool Directory::set_modification_time(Timestamp modified, int& error) const {
    // Needs the same kind of descriptor as set_permissions. Creating or removing an entry in the
    // folder sets its time anew, so this belongs after its contents are complete.
    return set_descriptor_time(fd_, modified, error);
}

bool Directory::make_link(const char* name, const char* target, int& error) const {
    // The target is stored as plain text: it is not resolved and need not exist. symlinkat takes
    // it first and the new name last.
    if (::symlinkat(target, fd_, name) == 0) return true;
    error = errno;
    return false;
}

Lookup Directory::entry_kind(const char* name, PathKind& kind, int& error) const {
    struct stat status;
    if (::fstatat(fd_, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return error == ENOENT ? Lookup::Missing : Lookup::Failed;
    }
    kind = kind_from(status);
    return Lookup::Found;
}

PathAttributes Directory::entry_attributes(const char* name) const {
    struct stat status;
    const int result = ::fstatat(fd_, name, &status, AT_SYMLINK_NOFOLLOW);
    return attributes_from_status(result, status);
}

bool Directory::read_link(const char* name, Text& target, int& error) const {
    const int fd = fd_;
    return read_link_target([fd, name](char* buffer, size_t size) { return ::readlinkat(fd, name, buffer, size); },
                            target, error);
}

bool Directory::set_link_time(const char* name, Timestamp modified, int& error) const {
    const TimePair pair(modified);
    // Sets the time of the link itself; without AT_SYMLINK_NOFOLLOW the file it points to would be
    // changed.
    if (::utimensat(fd_, name, pair.times, AT_SYMLINK_NOFOLLOW) == 0) return true;
    error = errno;
    return false;
}

Lookup Directory::open_file(const char* name, std::FILE*& file, int& error) const {
    file = nullptr;
    // O_NONBLOCK lets a FIFO open at once, to be refused by regular_stream; a link fails here with
    // ELOOP, which failed_lookup turns into SymbolicLink.
    const int fd = ::openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed_lookup(fd_, name, error);
    error = 0;
    file = regular_stream(fd, error);
    if (file != nullptr) return Lookup::Found;
    // 0 means the entry was opened but refused, such as a FIFO or a folder. A socket cannot be
    // opened at all, so it ends above as Failed.
    return error == 0 ? Lookup::WrongKind : Lookup::Failed;
}

// Private until its own permissions are set, like a file being written.
constexpr mode_t private_node_permissions = 0600;

bool Directory::make_node(const char* name, PathKind kind, DeviceNumbers device, int& error) const {
    int result = -1;
    if (kind == PathKind::Fifo) {
        result = ::mkfifoat(fd_, name, private_node_permissions);
    } else if (is_device(kind)) {
        const mode_t type = kind == PathKind::CharacterDevice ? S_IFCHR : S_IFBLK;
        result = ::mknodat(fd_, name, type | private_node_permissions, makedev(device.major, device.minor));
    } else {
        // Other kinds cannot be made here; setting errno lets them leave through the same failure
        // path as a failed call.
        errno = EINVAL;
    }
    if (result == 0) return true;
    error = errno;
    return false;
}

namespace {

// Links the file held by `fd` as `name` in `folder`: by the descriptor itself where the process
// may (AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH), or else by its name under /proc, which leads to
// the file held whatever has its name now.
int link_held_file(int fd, int folder, const char* name) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    // These two can mean that the process lacks the capability. Other errors, such as EEXIST for a
    // name already taken, would come back the second way too, so they go to the caller at once.
    if (errno != ENOENT && errno != EPERM) return -1;
    // Large enough: the prefix has 14 characters, a descriptor at most 10 digits, and the zero
    // byte makes 25.
    char held[32];
    std::snprintf(held, sizeof held, "/proc/self/fd/%d", fd);
    // The entry under /proc is itself a link, so it has to be followed to reach the file.
    return ::linkat(AT_FDCWD, held, folder, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

bool Directory::make_hard_link(const Directory& from, const char* from_name, FileIdentity expected, const char* name,
                               int& error) const {
    // O_PATH needs no read permission on the file and holds it in place while it is checked. With
    // O_NOFOLLOW a link is opened as itself, and the check for a regular file then turns it down.
    const int fd = ::openat(from.fd_, from_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || identity_from(status) != expected) {
        ::close(fd);
        error = 0;  // not the file it was: the caller says so
        return false;
    }
    int result = link_held_file(fd, fd_, name);
    // Without /proc the name is linked, never through a link, once it was found to be the file.
    if (result != 0 && errno == ENOENT) result = ::linkat(from.fd_, from_name, fd_, name, 0);
    // Saved before close can change it. It has a meaning only when the result is false.
    error = errno;
    ::close(fd);
    return result == 0;
}

bool Directory::set_entry_owner(const char* name, uint32_t uid, uint32_t gid, int& error) const {
    // Changes the owner of a link itself, not of what it points to.
    if (::fchownat(fd_, name, static_cast<uid_t>(uid), static_cast<gid_t>(gid), AT_SYMLINK_NOFOLLOW) == 0) return true;
    error = errno;
    return false;
}

bool Directory::set_entry_permissions(const char* name, uint32_t permissions, int& error) const {
    // For a link this fails instead of changing the permissions of the file it points to.
    if (::fchmodat(fd_, name, static_cast<mode_t>(permissions & permission_bits), AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool Directory::set_owner(uint32_t uid, uint32_t gid, int& error) const {
    // Like set_permissions, this fails with EBADF on a folder held with O_PATH.
    if (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return true;
    error = errno;
    return false;
}

}  // namespace zarvo::platform
