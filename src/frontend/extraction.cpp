/*
 * Restores one stored file from the coded stream that the whole archive shares. extract_file
 * checks the stored name, looks up its place in the output folder, then compares with a file found
 * there, writes a new one through a temporary file, or refuses. Each of these ways out decodes
 * `size` bytes through next_byte, because the session carries on from wherever this file stops.
 * Files must therefore be taken in header order, and a return that skipped the decoding would
 * shift the bytes of every later file.
 */
#include "frontend/extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "frontend/file_handle.h"
#include "frontend/messages.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/temporary_file.h"
#include "frontend/progress.h"

namespace zarvo {

namespace {

using platform::Lookup;

int next_byte(CodingSession& session) { return session.decoder().transform_decode(session.coder()); }

// After the first difference the existing file is no longer read, but decoding goes on to the end.
// A shorter file counts as a difference: with 3 bytes on disk and 5 archived, getc gives EOF at i
// = 3 and "differ at 3" is printed.
bool compare_file(std::FILE* existing, const char* path, int32_t size, CodingSession& session) {
    std::printf("Comparing %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    bool differ = false;
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        const int file_byte = differ ? EOF : std::getc(existing);
        const int archive_byte = next_byte(session);
        if (file_byte != archive_byte && !differ) {
            std::printf("differ at %d: file=%d archive=%d\n", static_cast<int>(i), file_byte, archive_byte);
            differ = true;
        }
    }
    if (differ) return false;
    // Reached only when the first `size` bytes agree, so one more byte means the existing file is
    // longer. For size 0 this is the whole comparison.
    if (std::getc(existing) != EOF) {
        std::printf("file is longer\n");
        return false;
    }
    std::printf("identical   \n");
    return true;
}

bool skip_file(const char* path, int32_t size, CodingSession& session) {
    std::printf("Skipping %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        next_byte(session);
    }
    std::printf("not extracted\n");
    return false;
}

// Why the file at `path` cannot be reached or created; the file is then skipped.
bool refuse(Lookup outcome, const char* in_the_way, int error, const char* path, int32_t size,
            CodingSession& session) {
    switch (outcome) {
        case Lookup::SymbolicLink: warn("%s: symbolic link, not followed\n", printable_name(in_the_way).data()); break;
        case Lookup::WrongKind: warn("%s: exists and is not a regular file\n", printable_name(in_the_way).data()); break;
        default: report_error(path, error);
    }
    return skip_file(path, size, session);
}

// Decodes into a temporary file beside the real name, which it takes only when complete and
// only while nothing else has taken it: extraction never overwrites.
bool write_file(platform::TemporaryFile& output, const char* path, int32_t size, CodingSession& session) {
    std::printf("Extracting %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    std::FILE* stream = output.stream();
    errno = 0;
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        std::putc(next_byte(session), stream);
    }
    // A failed putc leaves the stream's error flag set, so one check after the loop covers every
    // byte. errno is saved before close, which may change it.
    const int write_error = std::ferror(stream) ? errno : 0;
    int error = 0;
    // Not synced: it replaces nothing, and a file per sync would make many small files slow.
    if (!output.close(false, error)) {
        std::printf("not extracted\n");
        report_write_error(path, write_error != 0 ? write_error : error);
        return false;
    }
    // Must follow the close, so that the name never stands for bytes still waiting in the stream's
    // buffer. EEXIST means the name was taken after extract_file had found it free.
    if (!output.take_free_name(error)) {
        std::printf("not extracted\n");
        if (error == EEXIST) {
            warn("%s: appeared while being extracted, not replaced\n", printable_name(path).data());
        } else {
            report_error(path, error);
        }
        return false;
    }
    std::printf("done        \n");
    return true;
}

}  // namespace

bool extract_file(OutputFolder& output, const char* path, const char* stored_name, int32_t size,
                  CodingSession& session) {
    if (!is_safe_stored_name(stored_name)) {
        warn("Unsafe stored name \"%s\": not created\n", printable_name(stored_name).data());
        return skip_file(path, size, session);
    }
    // The first lookup passes false; only a Missing outcome leads to the second one with true. Any
    // other outcome but Found is refused below.
    OutputFolder::Place place = output.reach(stored_name, false);
    if (place.outcome == Lookup::Found) {
        std::FILE* found = nullptr;
        int error = 0;
        const Lookup existing = place.folder.open_file(place.leaf, found, error);
        if (existing == Lookup::Found) {
            const FileHandle file(found);
            return compare_file(file.get(), path, size, session);
        }
        // Missing here means that the folder was reached but holds no such file, which falls
        // through to creating it.
        if (existing != Lookup::Missing) return refuse(existing, path, error, path, size, session);
    } else if (place.outcome == Lookup::Missing) {
        place = output.reach(stored_name, true);
    }
    if (place.outcome != Lookup::Found) {
        return refuse(place.outcome, place.in_the_way.data(), place.error, path, size, session);
    }
    platform::TemporaryFile file;
    int error = 0;
    if (!file.create(place.folder, place.leaf, error)) return refuse(Lookup::Failed, path, error, path, size, session);
    return write_file(file, path, size, session);
}

}  // namespace zarvo
