/*
 * Flushes before closing so that a failed write is noticed, and reports the earliest error code it
 * has.
 */
#include "frontend/file_handle.h"

#include <cerrno>

namespace zarvo {

bool close_checked(FileHandle& file, int& error) {
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    error = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!closed && error == 0) error = errno;
    return flushed && closed;
}

}  // namespace zarvo
