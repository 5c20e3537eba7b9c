/*
 * Rearranges descriptors 0 to 2 so that data and printed messages do not mix on standard output.
 * silenced_output links the two ways of doing so: while it is set, data streams are made from the
 * saved descriptor instead of descriptor 1.
 */
#include "frontend/platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zarvo::platform {

namespace {

// What standard output was while a quiet run silences it, -1 otherwise. The descriptors are the
// process's, and so is this.
int silenced_output = -1;

// Takes over the descriptor: the stream owns it on success, and it is closed on failure, after
// errno has been saved.
std::FILE* open_for_data(int descriptor, int& error) {
    std::FILE* stream = ::fdopen(descriptor, "wb");
    if (stream == nullptr) {
        error = errno;
        ::close(descriptor);
    }
    return stream;
}

}  // namespace

bool open_missing_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so this one is the lowest free number.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::FILE* take_standard_output_for_data(int& error) {
    // Text already buffered must leave before descriptor 1 changes, or it would go to the new
    // place.
    std::fflush(stdout);
    if (silenced_output >= 0) {
        const int data = ::fcntl(silenced_output, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (data < 0) {
            error = errno;
            return nullptr;
        }
        return open_for_data(data, error);
    }
    // The copy is made before dup2 replaces descriptor 1, and numbered 3 or higher to stay clear
    // of the standard streams.
    const int data = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (data < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = errno;
        if (data >= 0) ::close(data);
        return nullptr;
    }
    return open_for_data(data, error);
}

bool SilencedStandardOutput::silence(int& error) {
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // When the copy failed, nothing is opened, so errno still tells why.
    const int null = saved_ >= 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        error = errno;
        if (null >= 0) ::close(null);
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        return false;
    }
    ::close(null);
    silenced_output = saved_;
    return true;
}

SilencedStandardOutput::~SilencedStandardOutput() {
    if (saved_ < 0) return;
    // Lines buffered during the silence must go to /dev/null before the old output returns.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    silenced_output = -1;
}

}  // namespace zarvo::platform
