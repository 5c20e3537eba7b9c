#include "frontend/extract/extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "base/stream_bytes.h"
#include "base/text.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/temporary_file.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

using platform::Lookup;

// Until a new file is complete, only its owner may read it.
constexpr uint32_t private_permissions = 0600;
// The longest target a link can have here, without its terminating zero.
constexpr int32_t max_link_target = 4095;

// The word that closes a report line, twelve columns wide; `intact` for a file found whole. A
// file of an archive made without a record is "done" when restored, but a test, whose word is
// the check, cannot call it verified.
const char* closing_word(FileVerdict verdict, const char* intact, bool testing) {
    switch (verdict) {
        case FileVerdict::Intact: return intact;
        case FileVerdict::Unchecked: return testing ? "not verified" : intact;
        case FileVerdict::Unverified: return "not verified";
        case FileVerdict::Damaged: return "damaged     ";
        case FileVerdict::Incomplete: return "incomplete  ";
    }
    return intact;
}

void report_check(const char* path, const FileCheck& check) {
    if (check.reason != nullptr) warn("%s: %s\n", printable_name(path).data(), check.reason);
}

bool compare_file(std::FILE* existing, const char* path, int32_t size, CodingSession& session,
                  ArchiveVerifier& verifier, Progress& progress) {
    std::printf("Comparing %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    progress.begin_file(size);
    bool differ = false;
    for (int32_t i = 0; i < size; ++i) {
        progress.show(i);
        const int file_byte = differ ? EOF : read_byte(existing);
        const int archive_byte = verifier.next_byte(session);
        if (archive_byte < 0) break;
        if (file_byte != archive_byte && !differ) {
            progress.end_file();
            std::printf("differ at %d: file=%d archive=%d\n", static_cast<int>(i), file_byte, archive_byte);
            differ = true;
        }
    }
    progress.end_file();
    const FileCheck check = verifier.end_file(session);
    if (!check.usable()) {
        // What the file was compared with is not what was archived.
        if (!differ) std::printf("not compared\n");
        report_check(path, check);
        return false;
    }
    if (differ) return false;
    if (read_byte(existing) != EOF) {
        std::printf("file is longer\n");
        return false;
    }
    std::printf("identical   \n");
    return true;
}

bool skip_file(const char* path, int32_t size, CodingSession& session, ArchiveVerifier& verifier, Progress& progress) {
    std::printf("Skipping %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    progress.begin_file(size);
    for (int32_t i = 0; i < size; ++i) {
        progress.show(i);
        if (verifier.next_byte(session) < 0) break;
    }
    progress.end_file();
    std::printf("not extracted\n");
    report_check(path, verifier.end_file(session));
    return false;
}

// Why the file at `path` cannot be reached or created; the file is then skipped.
bool refuse(Lookup outcome, const char* in_the_way, int error, const char* path, int32_t size, CodingSession& session,
            ArchiveVerifier& verifier, Progress& progress) {
    switch (outcome) {
        case Lookup::SymbolicLink: warn("%s: symbolic link, not followed\n", printable_name(in_the_way).data()); break;
        case Lookup::WrongKind:
            warn("%s: exists and is not a regular file\n", printable_name(in_the_way).data());
            break;
        default: report_error(path, error);
    }
    return skip_file(path, size, session, verifier, progress);
}

// The file is complete and written out: its permissions, then its time (which no later write
// may change), set on the descriptor before it takes its name. Neither failing loses data.
void set_attributes(platform::TemporaryFile& output, const char* path, const NewFileAttributes& attributes) {
    int error = 0;
    if (!output.set_permissions(attributes.policy->file_permissions(attributes.recorded), error)) {
        warn("%s: cannot set its permissions: %s\n", printable_name(path).data(), std::strerror(error));
    }
    if (attributes.recorded != nullptr && !output.set_modification_time(attributes.recorded->modified, error)) {
        warn("%s: cannot set its modification time: %s\n", printable_name(path).data(), std::strerror(error));
    }
}

// Decodes into a temporary file beside the real name, which it takes only when complete and
// sound, and only while nothing else has taken it: extraction never overwrites. A file that
// is not what was archived never takes the name; its temporary file goes with it.
bool write_file(platform::TemporaryFile& output, const char* path, int32_t size, const NewFileAttributes& attributes,
                CodingSession& session, ArchiveVerifier& verifier, Progress& progress) {
    std::printf("Extracting %s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    progress.begin_file(size);
    std::FILE* stream = output.stream();
    errno = 0;
    for (int32_t i = 0; i < size; ++i) {
        progress.show(i);
        const int c = verifier.next_byte(session);
        if (c < 0) break;
        write_byte(c, stream);
    }
    progress.end_file();
    const FileCheck check = verifier.end_file(session);
    const int write_error = std::ferror(stream) ? errno : 0;
    int error = 0;
    const bool flushed = output.flush(error);
    if (flushed && check.usable()) set_attributes(output, path, attributes);
    // Not synced: it replaces nothing, and a file per sync would make many small files slow.
    if (!output.close(false, error) || !flushed) {
        std::printf("not extracted\n");
        report_write_error(path, write_error != 0 ? write_error : error);
        report_check(path, check);
        return false;
    }
    if (!check.usable()) {
        std::printf("not extracted\n");
        report_check(path, check);
        return false;
    }
    if (!output.take_free_name(error)) {
        std::printf("not extracted\n");
        if (error == EEXIST) {
            warn("%s: appeared while being extracted, not replaced\n", printable_name(path).data());
        } else {
            report_error(path, error);
        }
        return false;
    }
    std::printf("%s\n", closing_word(check.verdict, "done        ", false));
    return true;
}

}  // namespace

bool may_create(const char* stored_name) {
    if (!is_safe_stored_name(stored_name)) {
        warn("Unsafe stored name \"%s\": not created\n", printable_name(stored_name).data());
        return false;
    }
    if (!names_a_file(stored_name)) {
        warn("Stored name \"%s\" names a folder, not a file: not created\n", printable_name(stored_name).data());
        return false;
    }
    return true;
}

bool extract_file(OutputFolder& output, const char* path, const char* stored_name, int32_t size,
                  const NewFileAttributes& attributes, CodingSession& session, ArchiveVerifier& verifier,
                  Progress& progress) {
    if (!may_create(stored_name)) return skip_file(path, size, session, verifier, progress);
    // Once decoding has stopped nothing is left to restore: no file, no folder is made for it.
    if (verifier.stopped() && size > 0) return skip_file(path, size, session, verifier, progress);
    OutputFolder::Place place = output.reach(stored_name, false);
    if (place.outcome == Lookup::Found) {
        std::FILE* found = nullptr;
        int error = 0;
        const Lookup existing = place.folder.open_file(place.leaf, found, error);
        if (existing == Lookup::Found) {
            const FileHandle file(found);
            return compare_file(file.get(), path, size, session, verifier, progress);
        }
        if (existing != Lookup::Missing) return refuse(existing, path, error, path, size, session, verifier, progress);
    } else if (place.outcome == Lookup::Missing) {
        place = output.reach(stored_name, true);
    }
    if (place.outcome != Lookup::Found) {
        return refuse(place.outcome, place.in_the_way.data(), place.error, path, size, session, verifier, progress);
    }
    platform::TemporaryFile file;
    int error = 0;
    // Private until it is complete: its own permissions are set only then.
    if (!file.create(place.folder, place.leaf, private_permissions, error)) {
        return refuse(Lookup::Failed, path, error, path, size, session, verifier, progress);
    }
    return write_file(file, path, size, attributes, session, verifier, progress);
}

bool decode_link_target(const char* path, int32_t size, CodingSession& session, ArchiveVerifier& verifier,
                        Text& target) {
    target = make_text();
    for (int32_t i = 0; i < size; ++i) {
        const int c = verifier.next_byte(session);
        if (c < 0) break;
        if (i < max_link_target) target.push_back(static_cast<char>(c));
    }
    target.push_back('\0');
    const FileCheck check = verifier.end_file(session);
    if (!check.usable()) {
        report_check(path, check);
        return false;
    }
    // No system makes such a link: the archive does not hold what was archived.
    if (size > max_link_target || std::strlen(target.data()) != static_cast<size_t>(size)) {
        warn("%s: not a link target the system can hold, not created\n", printable_name(path).data());
        return false;
    }
    return true;
}

bool write_to_stream(std::FILE* out, const char* stored_name, int32_t size, CodingSession& session,
                     ArchiveVerifier& verifier, Progress& progress) {
    std::printf("Writing %s %ld -> ", printable_name(stored_name).data(), static_cast<long>(size));
    progress.begin_file(size);
    for (int32_t i = 0; i < size; ++i) {
        progress.show(i);
        const int c = verifier.next_byte(session);
        if (c < 0) break;
        // A reader that went away (a closed pipe) ends the run: nothing more can reach it.
        if (write_byte(c, out) == EOF) {
            progress.end_file();
            std::printf("not written\n");
            report_write_error("standard output", errno);
            fatal();
        }
    }
    progress.end_file();
    const FileCheck check = verifier.end_file(session);
    std::printf("%s\n", closing_word(check.verdict, "done        ", false));
    report_check(stored_name, check);
    return check.usable();
}

void pass_over(int32_t size, CodingSession& session, ArchiveVerifier& verifier) {
    for (int32_t i = 0; i < size; ++i) {
        if (verifier.next_byte(session) < 0) break;
    }
    verifier.end_file(session);
}

FileVerdict test_file(const char* stored_name, int32_t size, CodingSession& session, ArchiveVerifier& verifier,
                      Progress& progress) {
    std::printf("Testing %s %ld -> ", printable_name(stored_name).data(), static_cast<long>(size));
    progress.begin_file(size);
    for (int32_t i = 0; i < size; ++i) {
        progress.show(i);
        if (verifier.next_byte(session) < 0) break;
    }
    progress.end_file();
    const FileCheck check = verifier.end_file(session);
    std::printf("%s\n", closing_word(check.verdict, "ok          ", true));
    report_check(stored_name, check);
    return check.verdict;
}

}  // namespace zarvo
