/*
 * Keeps descriptors 0, 1 and 2 occupied and can move standard output's destination to a new
 * stream, leaving descriptor 1 pointing at standard error.
 */
#include "frontend/platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zarvo::platform {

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
    // Text already buffered must leave before descriptor 1 changes, or it would come out on
    // standard error.
    std::fflush(stdout);
    // The search starts at 3, so the copy cannot land on a standard descriptor.
    const int data = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (data < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = errno;
        if (data >= 0) ::close(data);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(data, "wb");
    if (stream == nullptr) {
        error = errno;
        ::close(data);
    }
    return stream;
}

}  // namespace zarvo::platform
