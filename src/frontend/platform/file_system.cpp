#include "frontend/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zarvo::platform {

namespace {

FileIdentity identity_from(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// Folders are held for resolving names below them, not for reading: a folder that may be
// entered but not listed still serves.
#ifdef O_PATH
constexpr int folder_access = O_PATH;
#else
constexpr int folder_access = O_RDONLY;
#endif

// Wraps a descriptor of a regular file opened for reading into a stream; anything else is
// refused (null, `error` = 0) and closed.
std::FILE* regular_stream(int fd, int& error) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
    }
    return file;
}

}  // namespace

PathAttributes query_path(const char* path) {
    PathAttributes attributes;
    struct stat status;
    if (::stat(path, &status) != 0) {
        attributes.error = errno;
        return attributes;
    }
    attributes.identity = identity_from(status);
    if (S_ISDIR(status.st_mode)) {
        attributes.kind = PathKind::Directory;
    } else if (S_ISREG(status.st_mode)) {
        attributes.kind = PathKind::RegularFile;
    } else {
        attributes.kind = PathKind::Other;
    }
    return attributes;
}

bool regular_file_entry(const char* path, RegularEntry& entry) {
    struct stat status;
    if (::lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    entry.identity = identity_from(status);
    entry.permissions = static_cast<uint32_t>(status.st_mode) & 0777;
    entry.writable = ::access(path, W_OK) == 0;
    return true;
}

bool is_folder_entry(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

FileIdentity identity_of(std::FILE* file) {
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) return {};
    return identity_from(status);
}

void DirectoryListing::add(const char* name) {
    offsets_.push_back(names_.size());
    for (const char* c = name; *c != '\0'; ++c) names_.push_back(*c);
    names_.push_back('\0');
}

void DirectoryListing::sort() {
    const char* base = names_.data();
    int32_t* first = offsets_.data();
    if (first == nullptr) return;
    std::sort(first, first + offsets_.size(),
              [base](int32_t a, int32_t b) { return std::strcmp(base + a, base + b) < 0; });
}

bool list_directory(const char* path, DirectoryListing& listing, int& error) {
    DIR* directory = ::opendir(path);
    if (directory == nullptr) {
        error = errno;
        return false;
    }
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        listing.add(entry->d_name);
    }
    ::closedir(directory);
    listing.sort();
    return true;
}

bool make_directory(const char* path, int& error) {
    if (::mkdir(path, 0777) == 0) return true;
    error = errno;
    return false;
}

std::FILE* open_regular_file(const char* path, int& error) {
    error = 0;
    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return regular_stream(fd, error);
}

int64_t current_size(std::FILE* file) {
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

bool append_canonical_path(const char* path, Text& out) {
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    append_text(out, resolved);
    std::free(resolved);
    return true;
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

Directory::Directory(Directory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Directory Directory::duplicate(int& error) const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) error = errno;
    return Directory(fd);
}

Lookup Directory::open_path(const char* path, Directory& out, int& error) {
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
    error = errno;
    if (error == ENOENT) return Lookup::Missing;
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
    const int fd = ::openat(fd_, name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed_lookup(fd_, name, error);
    out = Directory(fd);
    return Lookup::Found;
}

bool Directory::make_subdirectory(const char* name, int& error) const {
    if (::mkdirat(fd_, name, 0777) == 0) return true;
    error = errno;
    return false;
}

Lookup Directory::open_file(const char* name, std::FILE*& file, int& error) const {
    file = nullptr;
    const int fd = ::openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed_lookup(fd_, name, error);
    error = 0;
    file = regular_stream(fd, error);
    if (file != nullptr) return Lookup::Found;
    return error == 0 ? Lookup::WrongKind : Lookup::Failed;
}

}  // namespace zarvo::platform
