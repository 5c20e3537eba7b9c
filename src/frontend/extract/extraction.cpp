#include "frontend/extract/extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/archive/stored_names.h"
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

}  // namespace

// The word that closes a report line; `intact` for a file found whole. A
// file of an archive made without a record is "done" when restored, but a test, whose word is
// the check, cannot call it verified.
const char* closing_word(FileVerdict verdict, const char* intact, bool testing) {
    switch (verdict) {
        case FileVerdict::Intact: return intact;
        case FileVerdict::Torn: return "may be torn";
        case FileVerdict::Unchecked: return testing ? "not verified" : intact;
        case FileVerdict::Unverified: return "not verified";
        case FileVerdict::Damaged: return "damaged";
        case FileVerdict::Incomplete: return "incomplete";
        case FileVerdict::Unsupported: return "not supported";
    }
    return intact;
}

void report_check(const char* path, const FileCheck& check) {
    if (check.reason != nullptr) warn("%s: %s\n", printable_name(path).data(), check.reason);
}

namespace {

bool compare_file(std::FILE* existing, const char* path, const StoredEntry& entry, EntryDecoding& decoding) {
    CompareSink compared(existing, decoding.progress);
    const FileCheck check = decode_entry(decoding, entry, compared, {"Comparing", path});
    if (!check.usable()) {
        // What the file was compared with is not what was archived.
        if (!compared.differs()) print_report("not compared\n");
        report_check(path, check);
        return false;
    }
    if (compared.differs()) return false;
    if (compared.file_is_longer()) {
        print_report("file is longer\n");
        return false;
    }
    print_report("identical\n");
    report_check(path, check);
    return check.faithful();
}

// Decodes the entry to nowhere on a report line of `verb` and `path` that says it was not
// extracted, and why.
bool decode_unextracted(const char* verb, const char* path, const StoredEntry& entry, EntryDecoding& decoding) {
    DiscardSink nowhere;
    const FileCheck check = decode_entry(decoding, entry, nowhere, {verb, path});
    print_report("not extracted\n");
    report_check(path, check);
    return false;
}

bool skip_file(const char* path, const StoredEntry& entry, EntryDecoding& decoding) {
    return decode_unextracted("Skipping", path, entry, decoding);
}

}  // namespace

// Why the file at `path` cannot be reached or created: what is in the way, or the error.
void report_refusal(Lookup outcome, const char* in_the_way, int error, const char* path) {
    switch (outcome) {
        case Lookup::SymbolicLink: warn("%s: symbolic link, not followed\n", printable_name(in_the_way).data()); break;
        case Lookup::WrongKind:
            warn("%s: exists and is not a regular file\n", printable_name(in_the_way).data());
            break;
        default: report_error(path, error);
    }
}

// The file is complete and written out: its permissions, then its time (which no later write
// may change), set on the descriptor before it takes its name. Neither failing loses data.
void set_attributes(platform::TemporaryFile& output, const char* path, const EntryAttributes* recorded,
                    const RestorePolicy& policy) {
    int error = 0;
    if (!output.set_permissions(policy.file_permissions(recorded), error)) {
        warn("%s: cannot set its permissions: %s\n", printable_name(path).data(), std::strerror(error));
    }
    if (recorded != nullptr && !output.set_modification_time(recorded->modified, error)) {
        warn("%s: cannot set its modification time: %s\n", printable_name(path).data(), std::strerror(error));
    }
}

namespace {

// Decodes into a temporary file beside the real name, which it takes only when complete and
// sound, and only while nothing else has taken it: extraction never overwrites. A file that
// is not what was archived never takes the name; its temporary file goes with it.
bool write_file(platform::TemporaryFile& output, const char* path, const StoredEntry& entry,
                const RestorePolicy& policy, EntryDecoding& decoding) {
    NewFileSink written(output.stream());
    const FileCheck check = decode_entry(decoding, entry, written, {"Extracting", path});
    int error = 0;
    const bool flushed = output.flush(error);
    if (flushed && check.usable()) set_attributes(output, path, entry.recorded, policy);
    // Not synced: it replaces nothing, and a file per sync would make many small files slow.
    if (!output.close(false, error) || !flushed) {
        print_report("not extracted\n");
        report_write_error(path, written.write_error() != 0 ? written.write_error() : error);
        report_check(path, check);
        return false;
    }
    if (!check.usable()) {
        print_report("not extracted\n");
        report_check(path, check);
        return false;
    }
    if (!output.take_free_name(error)) {
        print_report("not extracted\n");
        if (error == EEXIST) {
            warn("%s: appeared while being extracted, not replaced\n", printable_name(path).data());
        } else {
            report_error(path, error);
        }
        return false;
    }
    print_report("%s\n", closing_word(check.verdict, "done", false));
    report_check(path, check);
    return check.faithful();
}

}  // namespace

bool may_create(const char* stored_name) {
    Text why;
    if (!refuses_stored_name(stored_name, StoredNameUse::Entry, why)) return true;
    warn("%s: not created\n", why.data());
    return false;
}

bool extract_file(OutputFolder& output, const char* path, const StoredEntry& entry, const RestorePolicy& policy,
                  EntryDecoding& decoding) {
    if (!may_create(entry.name)) return skip_file(path, entry, decoding);
    // What the record says is never restored touches nothing in the output folder.
    if (decoding.verifier.withheld(entry.index)) return decode_unextracted("Extracting", path, entry, decoding);
    // Once decoding has stopped nothing is left to restore: no file, no folder is made for it.
    if (decoding.verifier.stopped() && entry.size > 0) return skip_file(path, entry, decoding);
    OutputFolder::Place place = output.reach(entry.name, false);
    if (place.outcome == Lookup::Found) {
        std::FILE* found = nullptr;
        int error = 0;
        const Lookup existing = place.folder.open_file(place.leaf, found, error);
        if (existing == Lookup::Found) {
            const FileHandle file(found);
            return compare_file(file.get(), path, entry, decoding);
        }
        if (existing != Lookup::Missing) {
            report_refusal(existing, path, error, path);
            return skip_file(path, entry, decoding);
        }
    } else if (place.outcome == Lookup::Missing) {
        place = output.reach(entry.name, true);
    }
    if (place.outcome != Lookup::Found) {
        report_refusal(place.outcome, place.in_the_way.data(), place.error, path);
        return skip_file(path, entry, decoding);
    }
    platform::TemporaryFile file;
    int error = 0;
    // Private until it is complete: its own permissions are set only then.
    if (!file.create(place.folder, place.leaf, private_permissions, error)) {
        report_refusal(Lookup::Failed, path, error, path);
        return skip_file(path, entry, decoding);
    }
    return write_file(file, path, entry, policy, decoding);
}

bool decode_link_target(const char* path, const StoredEntry& entry, EntryDecoding& decoding, Text& target) {
    LinkTargetSink kept(target);
    const FileCheck check = decode_entry(decoding, entry, kept);
    if (!check.usable()) {
        report_check(path, check);
        return false;
    }
    // No system makes such a link: the archive does not hold what was archived.
    if (!kept.finish(entry.size)) {
        warn("%s: not a link target the system can hold, not created\n", printable_name(path).data());
        return false;
    }
    return true;
}

bool write_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding) {
    // Bytes on standard output cannot be taken back: what is never restored is never written.
    if (decoding.verifier.withheld(entry.index)) return decode_unextracted("Writing", entry.name, entry, decoding);
    StandardOutputDataSink written(out, decoding.progress);
    const FileCheck check = decode_entry(decoding, entry, written, {"Writing", entry.name});
    print_report("%s\n", closing_word(check.verdict, "done", false));
    report_check(entry.name, check);
    return check.faithful();
}

void pass_over(const StoredEntry& entry, EntryDecoding& decoding) {
    DiscardSink nowhere;
    decode_entry(decoding, entry, nowhere);
}

FileVerdict test_file(const StoredEntry& entry, EntryDecoding& decoding) {
    // Decoded and checked all the same: what follows it in the archive is tested too.
    Text refusal;
    const bool refused = refuses_stored_name(entry.name, StoredNameUse::Entry, refusal);
    DiscardSink nowhere;
    const FileCheck check = decode_entry(decoding, entry, nowhere, {"Testing", entry.name});
    print_report("%s\n", refused ? "damaged" : closing_word(check.verdict, "ok", true));
    if (refused) warn("%s: extraction would not create it\n", refusal.data());
    report_check(entry.name, check);
    return refused ? FileVerdict::Damaged : check.verdict;
}

}  // namespace zarvo
