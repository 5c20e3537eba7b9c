// Files that appear whole or not at all: written under a fresh hidden name in the folder of
// their real name, and renamed onto it only when complete. Until then each one is on the list
// of files that a signal which ends the process removes first (removal_list.h, signals.h); a
// fatal error removes it on the way out. Temporary files may be made in several threads at once.
#pragma once

#include <cstdio>

#include "base/text.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/removal_list.h"

namespace zarvo::platform {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();  // removes the file unless it was renamed onto its name
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates an empty file with `permissions` (less the creation mask), open for reading and
    // writing, under a fresh name beside `name` in `folder`; false with errno in `error`.
    bool create(const Directory& folder, const char* name, uint32_t permissions, int& error);
    std::FILE* stream() const { return stream_; }
    const char* temporary_name() const { return c_str(temporary_name_); }
    // Writes out what the stream holds; after it, set_modification_time stands until the close.
    bool flush(int& error);
    // The descriptor under the stream, for what is set on the file itself.
    int descriptor() const { return ::fileno(stream_); }
    // Gives the file its owner and group; before its permissions, which a change of owner may
    // take bits from.
    bool set_owner(uint32_t uid, uint32_t gid, int& error);
    // Gives the file the permission bits `permissions` (rwx, set-ID and sticky bits).
    bool set_permissions(uint32_t permissions, int& error);
    // Once the last byte is written and flushed.
    bool set_modification_time(Timestamp modified, int& error);

    // Flushes and closes the stream, first writing the file through to the disk when
    // `write_through` (a file that will replace another must be whole on the disk before it
    // does); false when any write of it failed, with errno in `error` (0 when none was left).
    bool close(bool write_through, int& error);
    // Renames the closed file onto its name, replacing whatever is there; a symbolic link there
    // is replaced, not followed.
    bool replace_name(int& error);
    // Renames the closed file onto its name only while nothing has that name: EEXIST when
    // something appeared there meanwhile, and the file stays temporary.
    bool take_free_name(int& error);

private:
    void forget();

    int folder_ = -1;              // a duplicate of the folder's descriptor, held while the file is listed
    RemovalSlot* slot_ = nullptr;  // where it is listed for the signal handler
    Text temporary_name_;
    Text name_;
    std::FILE* stream_ = nullptr;
};

}  // namespace zarvo::platform
