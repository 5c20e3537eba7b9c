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

void report_name_not_taken(const char* path, int error) {
    print_report("not extracted\n");
    if (error == EEXIST) {
        warn("%s: appeared while being extracted, not replaced\n", printable_name(path).data());
    } else {
        report_error(path, error);
    }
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

namespace {

// What was found at a name a file's content may go under.
enum class PlaceState { Free, Existing, Refused };

// Opens the file at the name `name`, or creates the temporary file that will take it; what stops
// both is reported.
PlaceState prepare_place(OutputFolder& output, const char* path, const char* name, platform::TemporaryFile& file,
                         FileHandle& existing, platform::FileIdentity& identity) {
    OutputFolder::Place place = output.reach(name, false);
    int error = 0;
    if (place.outcome == Lookup::Found) {
        std::FILE* found = nullptr;
        const Lookup there = place.folder.open_file(place.leaf, found, error);
        if (there == Lookup::Found) {
            existing.reset(found);
            identity = platform::identity_of(found);
            return PlaceState::Existing;
        }
        if (there != Lookup::Missing) {
            report_refusal(there, path, error, path);
            return PlaceState::Refused;
        }
    } else if (place.outcome == Lookup::Missing) {
        place = output.reach(name, true);
    }
    if (place.outcome != Lookup::Found) {
        report_refusal(place.outcome, place.in_the_way.data(), place.error, path);
        return PlaceState::Refused;
    }
    // Private until it is complete: its own permissions are set only then.
    if (!file.create(place.folder, place.leaf, private_permissions, error)) {
        report_refusal(Lookup::Failed, path, error, path);
        return PlaceState::Refused;
    }
    return PlaceState::Free;
}

// Decodes into the sink that suits the entry: a sparse file's holes are passed over.
FileCheck decode_into_new_file(platform::TemporaryFile& output, const char* path, const StoredEntry& entry,
                               EntryDecoding& decoding, int& write_error) {
    if (entry.holes.empty()) {
        NewFileSink written(output.stream());
        const FileCheck check = decode_entry(decoding, entry, written, {"Extracting", path});
        write_error = written.write_error();
        return check;
    }
    SparseFileSink written(output.stream(), entry.holes);
    const FileCheck check = decode_entry(decoding, entry, written, {"Extracting", path});
    written.finish();
    write_error = written.write_error();
    return check;
}

struct WrittenFile {
    bool faithful = false;
    bool in_place = false;  // it took its name
};

// Decodes into a temporary file beside the real name, which it takes only when complete and
// sound, and only while nothing else has taken it: extraction never overwrites. A file that
// is not what was archived never takes the name; its temporary file goes with it. Its owner,
// permissions, attributes and time are set on it before it takes the name.
WrittenFile write_file(platform::TemporaryFile& output, const char* path, const StoredEntry& entry,
                       const RestoreRules& rules, EntryDecoding& decoding) {
    int write_error = 0;
    const FileCheck check = decode_into_new_file(output, path, entry, decoding, write_error);
    int error = 0;
    const bool flushed = output.flush(error);
    if (flushed && check.usable()) {
        RestoreTarget target;
        target.fd = output.descriptor();
        rules.restorer.restore(target, path, details_of(entry), rules.policy.file_permissions(entry.recorded));
    }
    // Not synced: it replaces nothing, and a file per sync would make many small files slow.
    if (!output.close(false, error) || !flushed || write_error != 0) {
        print_report("not extracted\n");
        report_write_error(path, write_error != 0 ? write_error : error);
        report_check(path, check);
        return {};
    }
    if (!check.usable()) {
        print_report("not extracted\n");
        report_check(path, check);
        return {};
    }
    if (!output.take_free_name(error)) {
        report_name_not_taken(path, error);
        return {};
    }
    print_report("%s\n", closing_word(check.verdict, "done", false));
    report_check(path, check);
    return {check.faithful(), true};
}

Text path_in(const char* output_dir, const char* name) {
    Text path = make_text();
    append_text(path, output_dir);
    append_text(path, name);
    return path;
}

}  // namespace

const char* closing_word(FileVerdict verdict, const char* intact, bool testing) {
    // A file of an archive made without a record is "done" when restored, but a test, whose word
    // is the check, cannot call it verified.
    switch (verdict) {
        case FileVerdict::Intact: return intact;
        case FileVerdict::Torn: return "may be torn";
        case FileVerdict::Unchecked: return testing ? "not verified" : intact;
        case FileVerdict::Unverified: return "not verified";
        case FileVerdict::Damaged: return "damaged";
        case FileVerdict::Incomplete: return "incomplete";
    }
    return intact;
}

bool may_create(const char* stored_name) {
    Text why;
    if (!refuses_stored_name(stored_name, StoredNameUse::Entry, why)) return true;
    warn("%s: not created\n", why.data());
    return false;
}

RestoreDetails details_of(const StoredEntry& entry) {
    RestoreDetails details;
    details.recorded = entry.recorded;
    details.record = entry.record;
    if (entry.record != nullptr) {
        details.owner = entry.record->entries[entry.in_archive].owner;
        details.xattrs = entry.record->xattrs_in(entry.record->extras_of(entry.in_archive).xattrs);
    }
    return details;
}

PlacedContent extract_content(OutputFolder& output, const char* output_dir, const StoredEntry& entry,
                              std::span<const ContentName> names, const RestoreRules& rules, EntryDecoding& decoding) {
    PlacedContent placed;
    const Text first_path = path_in(output_dir, names.front().name);
    // What the record says is never restored touches nothing in the output folder.
    if (decoding.verifier.withheld(entry.index)) {
        decode_unextracted("Extracting", first_path.data(), entry, decoding);
        return placed;
    }
    for (const ContentName& name : names) {
        if (!may_create(name.name)) continue;
        // Once decoding has stopped nothing is left to restore: no file, no folder is made for it.
        if (decoding.verifier.stopped() && entry.size > 0) break;
        const Text path = path_in(output_dir, name.name);
        platform::TemporaryFile file;
        FileHandle existing;
        platform::FileIdentity identity;
        switch (prepare_place(output, path.data(), name.name, file, existing, identity)) {
            case PlaceState::Refused: continue;
            case PlaceState::Existing:
                placed.faithful = compare_file(existing.get(), path.data(), entry, decoding);
                if (placed.faithful) placed = {true, name.entry, identity};
                return placed;
            case PlaceState::Free: {
                const platform::FileIdentity made = platform::identity_of(file.stream());
                const WrittenFile written = write_file(file, path.data(), entry, rules, decoding);
                if (written.in_place) placed = {written.faithful, name.entry, made};
                return placed;
            }
        }
    }
    skip_file(first_path.data(), entry, decoding);
    return placed;
}

namespace {

// Whether the regular files `a` and `b` hold the same bytes; prints the comparison's end.
bool same_bytes(std::FILE* a, std::FILE* b) {
    int64_t position = 0;
    for (;; ++position) {
        const int x = std::fgetc(a);
        const int y = std::fgetc(b);
        if (x != y) {
            print_report("differ at %lld: file=%d archive=%d\n", static_cast<long long>(position), x, y);
            return false;
        }
        if (x == EOF) break;
    }
    print_report("identical\n");
    return true;
}

// A file is at the hard link's name already: the very file it links to is identical, and another
// one is compared by its bytes with that file.
bool compare_hard_link(const OutputFolder::Place& place, const OutputFolder::Place& from, const char* path,
                       const char* holder_path, platform::FileIdentity holder) {
    const Text shown = printable_name(path);
    std::FILE* found = nullptr;
    int error = 0;
    const Lookup there = place.folder.open_file(place.leaf, found, error);
    if (there != Lookup::Found) {
        report_refusal(there, path, error, path);
        return false;
    }
    const FileHandle existing(found);
    if (platform::identity_of(found) == holder) {
        print_report("Comparing %s => %s -> identical\n", shown.data(), printable_name(holder_path).data());
        return true;
    }
    std::FILE* content = nullptr;
    if (from.folder.open_file(from.leaf, content, error) != Lookup::Found) {
        report_error(holder_path, error != 0 ? error : ELOOP);
        return false;
    }
    const FileHandle held(content);
    if (platform::identity_of(content) != holder) {
        warn("%s: replaced while being extracted, not compared\n", printable_name(holder_path).data());
        return false;
    }
    print_report("Comparing %s %lld -> ", shown.data(), static_cast<long long>(platform::current_size(content)));
    return same_bytes(existing.get(), content);
}

}  // namespace

bool make_hard_link(OutputFolder& output, const char* path, const StoredEntry& entry, const char* holder_name,
                    const char* holder_path, platform::FileIdentity holder) {
    if (!may_create(entry.name)) return false;
    OutputFolder::Place place = output.reach(entry.name, false);
    if (place.outcome == Lookup::Missing) place = output.reach(entry.name, true);
    if (place.outcome != Lookup::Found) {
        report_refusal(place.outcome, place.in_the_way.data(), place.error, path);
        return false;
    }
    const OutputFolder::Place from = output.reach(holder_name, false);
    if (from.outcome != Lookup::Found) {
        report_refusal(from.outcome, from.in_the_way.data(), from.error, holder_path);
        return false;
    }
    int error = 0;
    if (place.folder.make_hard_link(from.folder, from.leaf, holder, place.leaf, error)) {
        print_report("Linking %s => %s\n", printable_name(path).data(), printable_name(holder_path).data());
        return true;
    }
    if (error == 0) {
        warn("%s: replaced while being extracted, %s not linked to it\n", printable_name(holder_path).data(),
             printable_name(path).data());
        return false;
    }
    if (error != EEXIST) {
        report_error(path, error);
        return false;
    }
    return compare_hard_link(place, from, path, holder_path, holder);
}

Text describe_node(const StoredEntry& entry) {
    Text what = make_text();
    if (entry.kind == RecordedKind::Fifo) {
        append_text(what, "fifo");
        return what;
    }
    const EntryExtras& extras = entry.record->extras_of(entry.in_archive);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%s device %u,%u",
                  entry.kind == RecordedKind::CharacterDevice ? "character" : "block", extras.device_major,
                  extras.device_minor);
    append_text(what, numbers);
    return what;
}

namespace {

platform::PathKind path_kind_of(RecordedKind kind) {
    if (kind == RecordedKind::CharacterDevice) return platform::PathKind::CharacterDevice;
    if (kind == RecordedKind::BlockDevice) return platform::PathKind::BlockDevice;
    return platform::PathKind::Fifo;
}

// What is at a FIFO's or device's name already, compared by kind and device numbers.
bool compare_node(const OutputFolder::Place& place, const char* path, const char* what, platform::PathKind kind,
                  platform::DeviceNumbers numbers) {
    const platform::PathAttributes there = place.folder.entry_attributes(place.leaf);
    print_report("Comparing %s %s -> ", printable_name(path).data(), what);
    if (there.kind == kind && (!platform::is_device(kind) || there.device == numbers)) {
        print_report("identical\n");
        return true;
    }
    const char* found = "something else";
    switch (there.kind) {
        case platform::PathKind::RegularFile: found = "a regular file"; break;
        case platform::PathKind::Directory: found = "a folder"; break;
        case platform::PathKind::SymbolicLink: found = "a symbolic link"; break;
        case platform::PathKind::Fifo: found = "a fifo"; break;
        case platform::PathKind::CharacterDevice: found = "a character device"; break;
        case platform::PathKind::BlockDevice: found = "a block device"; break;
        default: break;
    }
    if (there.kind == kind) {
        print_report("differ: it is device %u,%u\n", there.device.major, there.device.minor);
    } else {
        print_report("differ: it is %s\n", found);
    }
    return false;
}

}  // namespace

bool make_special(OutputFolder& output, const char* path, const StoredEntry& entry, const RestoreRules& rules) {
    if (!may_create(entry.name)) return false;
    const Text what = describe_node(entry);
    const platform::PathKind kind = path_kind_of(entry.kind);
    const EntryExtras& extras = entry.record->extras_of(entry.in_archive);
    const platform::DeviceNumbers numbers{extras.device_major, extras.device_minor};
    OutputFolder::Place place = output.reach(entry.name, false);
    if (place.outcome == Lookup::Found &&
        place.folder.entry_attributes(place.leaf).kind != platform::PathKind::Unreadable) {
        return compare_node(place, path, what.data(), kind, numbers);
    }
    // Only root may make a device: for anyone else it would fail, after making its folders.
    if (platform::is_device(kind) && !rules.policy.restores_owners()) {
        warn("%s: a %s, which only root may create: not created\n", printable_name(path).data(), what.data());
        return false;
    }
    if (place.outcome == Lookup::Missing) place = output.reach(entry.name, true);
    if (place.outcome != Lookup::Found) {
        report_refusal(place.outcome, place.in_the_way.data(), place.error, path);
        return false;
    }
    int error = 0;
    print_report("Extracting %s %s -> ", printable_name(path).data(), what.data());
    if (!place.folder.make_node(place.leaf, kind, numbers, error)) {
        report_name_not_taken(path, error);
        return false;
    }
    RestoreTarget target;
    target.folder = &place.folder;
    target.name = place.leaf;
    rules.restorer.restore(target, path, details_of(entry), rules.policy.file_permissions(entry.recorded));
    print_report("done\n");
    return true;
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
    // The record vouches for its copy of the target too: two that differ are damage.
    if (entry.record != nullptr) {
        const PooledBytes recorded = entry.record->extras_of(entry.in_archive).link_target;
        if (recorded.length > 0 && std::strcmp(entry.record->text(recorded), target.data()) != 0) {
            warn("%s: its target differs from the one its record holds, not created\n", printable_name(path).data());
            return false;
        }
    }
    return true;
}

bool write_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding) {
    // Bytes on standard output cannot be taken back: what is never restored is never written.
    if (decoding.verifier.withheld(entry.index)) {
        DiscardSink nowhere;
        const FileCheck check = decode_entry(decoding, entry, nowhere, {"Writing", entry.name});
        print_report("not extracted\n");
        report_check(entry.name, check);
        return false;
    }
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

bool check_entry_without_content(const char* path, const StoredEntry& entry, EntryDecoding& decoding) {
    DiscardSink nowhere;
    const FileCheck check = decode_entry(decoding, entry, nowhere);
    if (check.usable()) return true;
    report_check(path, check);
    return false;
}

FileVerdict test_file(const StoredEntry& entry, EntryDecoding& decoding, FileVerdict first_verdict) {
    // Decoded and checked all the same: what follows it in the archive is tested too.
    Text refusal;
    const bool refused = refuses_stored_name(entry.name, StoredNameUse::Entry, refusal);
    DiscardSink nowhere;
    FileCheck check = decode_entry(decoding, entry, nowhere, {"Testing", entry.name});
    // A hard link holds what its first name holds.
    if (check.verdict == FileVerdict::Intact && first_verdict != FileVerdict::Intact) {
        check = {first_verdict, "its first name's content is not sound"};
    }
    print_report("%s\n", refused ? "damaged" : closing_word(check.verdict, "ok", true));
    if (refused) warn("%s: extraction would not create it\n", refusal.data());
    report_check(entry.name, check);
    return refused ? FileVerdict::Damaged : check.verdict;
}

}  // namespace zarvo
