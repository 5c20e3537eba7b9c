/*
 * Opens archives as owned streams and closes streams with their errors checked.
 */
#include "frontend/platform/file_handle.h"

#include <cerrno>

#include "base/fatal.h"
#include "frontend/platform/file_system.h"
#include "frontend/report/messages.h"

namespace zarvo {

bool close_checked(FileHandle& file, int& error) {
    // Cleared so that an older errno is not taken for the flush's.
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    error = errno;
    // release() keeps the handle from closing the stream again; the flush's error wins over the
    // close's.
    const bool closed = std::fclose(file.release()) == 0;
    if (!closed && error == 0) error = errno;
    return flushed && closed;
}

FileHandle open_archive_or_fatal(const char* name) {
    int error = 0;
    FileHandle archive(platform::open_regular_file(name, error));
    if (archive == nullptr) {
        // The path opened but was refused when this is 0.
        if (error != 0) {
            report_error(name, error);
        } else {
            warn("%s: not a regular file, not read\n", printable_name(name).data());
        }
        fatal();
    }
    return archive;
}

}  // namespace zarvo
