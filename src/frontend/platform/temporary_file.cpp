#include "frontend/platform/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "frontend/platform/signals.h"

namespace zarvo::platform {

namespace {

constexpr char name_characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int random_characters = 6;
// Long enough to recognise, short enough that the temporary name fits where the real one does.
constexpr size_t kept_name_bytes = 200;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// ".<name>.<six letters or digits>.part": hidden, and says what it will become.
Text temporary_name_for(const char* name, uint64_t seed) {
    Text text = make_text();
    append_text(text, ".");
    const size_t length = std::strlen(name);
    append_text(text, name, length < kept_name_bytes ? length : kept_name_bytes);
    append_text(text, ".");
    uint64_t bits = mix(seed);
    for (int i = 0; i < random_characters; ++i) {
        const char c = name_characters[bits % (sizeof(name_characters) - 1)];
        append_text(text, &c, 1);
        bits /= sizeof(name_characters) - 1;
    }
    append_text(text, ".part");
    return text;
}

uint64_t fresh_seed(int attempt, const void* owner) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30)) ^
           mix(static_cast<uint64_t>(::getpid()) << 16 ^ static_cast<uint64_t>(attempt)) ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
}

constexpr int creation_attempts = 100;

}  // namespace

bool TemporaryFile::create(const Directory& folder, const char* name, uint32_t permissions, int& error) {
    folder_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        error = errno;
        return false;
    }
    name_ = make_text();
    append_text(name_, name);
    for (int attempt = 0; attempt < creation_attempts; ++attempt) {
        temporary_name_ = temporary_name_for(name, fresh_seed(attempt, this));
        // Claimed before the file is made, listed once it exists: a signal handled on another
        // thread meanwhile waits for it.
        const EndingSignalsBlocked blocked;
        slot_ = claim_removal_slot(folder_, temporary_name_.data(), error);
        if (slot_ == nullptr) {
            forget();
            return false;
        }
        const int fd = ::openat(folder_, temporary_name_.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(permissions & 0777));
        if (fd < 0) {
            error = errno;
            release_removal_slot(slot_);
            slot_ = nullptr;
            if (error == EEXIST) continue;
            forget();
            return false;
        }
        list_for_removal(slot_);
        stream_ = ::fdopen(fd, "w+b");
        if (stream_ == nullptr) {
            error = errno;
            ::close(fd);
            ::unlinkat(folder_, temporary_name_.data(), 0);
            forget();
            return false;
        }
        return true;
    }
    forget();
    return false;
}

bool TemporaryFile::flush(int& error) {
    errno = 0;
    if (std::fflush(stream_) == 0 && !std::ferror(stream_)) return true;
    error = errno;
    return false;
}

bool TemporaryFile::set_owner(uint32_t uid, uint32_t gid, int& error) {
    if (::fchown(::fileno(stream_), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return true;
    error = errno;
    return false;
}

bool TemporaryFile::set_permissions(uint32_t permissions, int& error) {
    if (::fchmod(::fileno(stream_), static_cast<mode_t>(permissions & 07777)) == 0) return true;
    error = errno;
    return false;
}

bool TemporaryFile::set_modification_time(Timestamp modified, int& error) {
    return set_descriptor_time(::fileno(stream_), modified, error);
}

bool TemporaryFile::close(bool write_through, int& error) {
    errno = 0;
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (write_through) written = written && ::fsync(::fileno(stream_)) == 0;
    error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed && error == 0) error = errno;
    return written && closed;
}

bool TemporaryFile::replace_name(int& error) {
    const EndingSignalsBlocked blocked;
    if (::renameat(folder_, temporary_name_.data(), folder_, name_.data()) != 0) {
        error = errno;
        return false;
    }
    forget();
    return true;
}

bool TemporaryFile::take_free_name(int& error) {
    const EndingSignalsBlocked blocked;
    if (::renameat2(folder_, temporary_name_.data(), folder_, name_.data(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // Where the file system cannot rename without replacing, a hard link is made instead:
        // it too fails when the name is taken.
        if (error != EINVAL && error != ENOSYS) return false;
        if (::linkat(folder_, temporary_name_.data(), folder_, name_.data(), 0) != 0) {
            error = errno;
            return false;
        }
        ::unlinkat(folder_, temporary_name_.data(), 0);
    }
    forget();
    return true;
}

void TemporaryFile::forget() {
    // A handler that has begun may still remove the file through the folder's descriptor: it
    // stays open for the little time the process has left.
    const bool handler_may_use_folder = slot_ != nullptr && !release_removal_slot(slot_);
    slot_ = nullptr;
    if (folder_ >= 0 && !handler_may_use_folder) ::close(folder_);
    folder_ = -1;
}

TemporaryFile::~TemporaryFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (slot_ == nullptr) {
        forget();
        return;
    }
    const EndingSignalsBlocked blocked;
    ::unlinkat(folder_, temporary_name_.data(), 0);
    forget();
}

}  // namespace zarvo::platform
