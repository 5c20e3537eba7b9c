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

namespace zarvo::platform {

PathAttributes query_path(const char* path) {
    PathAttributes attributes;
    struct stat status;
    if (::stat(path, &status) != 0) {
        attributes.error = errno;
        return attributes;
    }
    attributes.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    if (S_ISDIR(status.st_mode)) {
        attributes.kind = PathKind::Directory;
    } else if (S_ISREG(status.st_mode)) {
        attributes.kind = PathKind::RegularFile;
    } else {
        attributes.kind = PathKind::Other;
    }
    return attributes;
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
    std::sort(first, first + offsets_.size(), [base](int32_t a, int32_t b) {
        return std::strcmp(base + a, base + b) < 0;
    });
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

bool make_directory(const char* path) { return ::mkdir(path, 0777) == 0; }

std::FILE* open_regular_file(const char* path, int& error) {
    error = 0;
    // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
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

std::FILE* create_new_file(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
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

}  // namespace zarvo::platform
