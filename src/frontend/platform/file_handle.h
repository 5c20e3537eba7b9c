// Owning handle for a C stream, so that a fatal error unwinding through a run still closes
// (and flushes) every file it had open.
#pragma once

#include <cstdio>
#include <memory>

namespace zarvo {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Flushes and closes; false when a write of the stream failed at any point, with errno in
// `error` (0 when none was left).
bool close_checked(FileHandle& file, int& error);

// Opens an archive for reading without ever waiting: anything but a regular file (a FIFO, a
// device, a folder, a terminal as /dev/stdin) is refused before a byte is read. When it cannot
// be opened, reports why under its name and ends the run.
FileHandle open_archive_or_fatal(const char* name);

}  // namespace zarvo
