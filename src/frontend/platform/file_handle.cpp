#include "frontend/platform/file_handle.h"

#include <cerrno>

#include "base/fatal.h"
#include "frontend/report/messages.h"

namespace zarvo {

bool close_checked(FileHandle& file, int& error) {
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    error = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!closed && error == 0) error = errno;
    return flushed && closed;
}

FileHandle open_archive_or_fatal(const char* name, const char* mode) {
    FileHandle archive(std::fopen(name, mode));
    if (archive == nullptr) {
        report_error(name, errno);
        fatal();
    }
    return archive;
}

}  // namespace zarvo
