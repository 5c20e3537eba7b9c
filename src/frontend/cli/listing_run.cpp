// Listing: one line per entry of each archive named (kind, permissions, owner and group, size or
// a device's numbers, modification time, name, and a link's target or a hard link's first name),
// folders among them where the walk met them, then a summary. Only the header and the integrity
// record are read, so an archive of any size is listed at once. Without a sound record only names
// and sizes are known, and the summary says why.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "frontend/archive/integrity_record.h"
#include "frontend/archive/record_search.h"
#include "frontend/archive/stored_names.h"
#include "frontend/cli/archive_loop.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/streamed_archive.h"
#include "frontend/extract/verification.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

constexpr char unknown[] = "?";

// "2001-09-09 03:46:40" in local time, or "?" for a time the calendar cannot show.
void format_time(const Timestamp& modified, char (&text)[32]) {
    const time_t seconds = static_cast<time_t>(modified.seconds);
    struct tm local {};
    if (static_cast<int64_t>(seconds) != modified.seconds || localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        std::snprintf(text, sizeof text, "%s", unknown);
    }
}

// "user/group", by the names the record gives them, or by their numbers where it gives none or
// `numeric`.
Text owner_text(const IntegrityRecord& record, uint32_t index, bool numeric) {
    const RecordedOwner& owner = record.owners[index];
    Text text = make_text();
    char number[16];
    const char* user = record.text(owner.user);
    const char* group = record.text(owner.group);
    std::snprintf(number, sizeof number, "%u", owner.uid);
    append_text(text, numeric || user[0] == '\0' ? number : printable_name(user).data());
    append_text(text, "/");
    std::snprintf(number, sizeof number, "%u", owner.gid);
    append_text(text, numeric || group[0] == '\0' ? number : printable_name(group).data());
    return text;
}

// What a listing line says of one entry or folder.
struct ListedLine {
    const char* kind = unknown;
    const EntryAttributes* attributes = nullptr;  // null when unknown
    const IntegrityRecord* record = nullptr;      // with the owners table, when it has one
    uint32_t owner = 0;
    int64_t size = 0;
    const char* name = "";
    const char* device = nullptr;   // "major,minor", in place of the size
    const char* arrow = nullptr;    // " -> " before a link's target, " => " before a first name
    const char* pointed = nullptr;  // that target or name
};

void print_line(const ListedLine& line, bool numeric) {
    char permissions[8] = "?";
    char time[32] = "?";
    if (line.attributes != nullptr) {
        std::snprintf(permissions, sizeof permissions, "%04o", static_cast<unsigned>(line.attributes->permissions));
        format_time(line.attributes->modified, time);
    }
    const Text owner = line.record != nullptr && line.record->holds_owners()
                           ? owner_text(*line.record, line.owner, numeric)
                           : Text(make_text());
    char size[32];
    if (line.device != nullptr) {
        std::snprintf(size, sizeof size, "%s", line.device);
    } else {
        std::snprintf(size, sizeof size, "%" PRId64, line.size);
    }
    std::printf("%-6s %4s %-15s %12s  %-19s  %s", line.kind, permissions, owner.size() > 1 ? owner.data() : unknown,
                size, time, printable_name(line.name).data());
    if (line.pointed != nullptr) std::printf("%s%s", line.arrow, printable_name(line.pointed).data());
    std::printf("\n");
}

struct Tally {
    int32_t files = 0;
    int32_t links = 0;
    int32_t others = 0;  // hard links, FIFOs, devices
    int64_t bytes = 0;
};

// By kind: the word of the listing line.
constexpr const char* kind_words[recorded_kind_count] = {"file", "link", "hlink", "fifo", "chrdev", "blkdev"};

void count_entry(const IntegrityRecord* record, int32_t index, Tally& tally) {
    const RecordedKind kind = record != nullptr ? record->entries[index].kind : RecordedKind::File;
    if (kind == RecordedKind::File) {
        ++tally.files;
    } else if (kind == RecordedKind::SymbolicLink) {
        ++tally.links;
    } else {
        ++tally.others;
    }
}

// Warns of every file cut across members whose parts are not all there or do not agree; true
// when there is one.
bool has_broken_parts(const OpenedArchive& archive) {
    bool broken = false;
    for (int32_t f = 0; f < archive.whole_file_count(); ++f) {
        if (archive.whole_file(f).parts_agree) continue;
        warn("%s: a part of a file cut across members whose other parts are missing or do not agree\n",
             printable_name(archive.stored().names[archive.whole_file(f).first_entry]).data());
        broken = true;
    }
    return broken;
}

// What the summary says of the record and of the archive as a whole; `intact` is false when the
// archive is known to be damaged, `refused` when extraction would refuse names it holds.
Text archive_condition(const OpenedArchive& archive, bool refused, bool& intact) {
    intact = !archive.damaged() && !refused;
    Text condition = make_text();
    if (archive.header_rejected()) {
        append_text(condition, "the header does not match the integrity record: the archive is damaged");
        return condition;
    }
    if (archive.several_members()) {
        append_text(condition, intact ? "integrity records intact" : "the archive is damaged");
        return condition;
    }
    if (archive.recorded_attributes() != nullptr) {
        append_text(condition,
                    intact ? "integrity record intact" : "integrity record intact, but the archive is damaged");
        return condition;
    }
    if (!archive.record_announced()) {
        append_text(condition, "no integrity record: kinds, permissions and times unknown");
    } else if (archive.record_state() == RecordState::Missing) {
        append_text(condition, "integrity record missing: kinds, permissions and times unknown");
    } else if (archive.sound_record() == nullptr) {
        append_text(condition, "integrity record damaged: kinds, permissions and times unknown");
    } else {
        append_text(condition, "integrity record intact, of version 1: no kinds, permissions or times");
    }
    // A lost record says enough by itself; anything else wrong is said in so many words.
    if (refused || (!intact && archive.sound_record() != nullptr)) append_text(condition, "; the archive is damaged");
    return condition;
}

// Warns of every name of the archive that extraction would refuse; true when there is one.
bool refuses_names(const OpenedArchive& archive) {
    bool refused = false;
    const auto check = [&refused](const char* name, StoredNameUse use) {
        Text why;
        if (!refuses_stored_name(name, use, why)) return;
        warn("%s: extraction would not create it\n", why.data());
        refused = true;
    };
    const IntegrityRecord* record = archive.recorded_attributes();
    if (record != nullptr) {
        const StoredNameUse use = folder_name_use(record->version);
        for (int32_t i = 0; i < record->folders.count(); ++i) check(record->folders.name(i), use);
    }
    // The header's name is what a reader without the record makes; the true name, where the
    // record holds one, what zarvo makes.
    for (int32_t i = 0; i < archive.file_count(); ++i) {
        check(archive.stored().names[i], StoredNameUse::Entry);
        if (archive.entry_name(i) != archive.stored().names[i]) check(archive.entry_name(i), StoredNameUse::Entry);
    }
    return refused;
}

// The listing line of entry `i`, which the archive's record (or null) describes.
ListedLine entry_line(const OpenedArchive& archive, const IntegrityRecord* record, int32_t i, const char* kind,
                      char (&device)[32]) {
    ListedLine line;
    line.kind = kind;
    line.size = archive.stored().sizes[i];
    line.name = archive.entry_name(i);
    if (record == nullptr) return line;
    const RecordedEntry& entry = record->entries[i];
    const EntryExtras& extras = record->extras_of(i);
    line.attributes = &entry.attributes;
    line.record = record;
    line.owner = entry.owner;
    if (entry.kind == RecordedKind::CharacterDevice || entry.kind == RecordedKind::BlockDevice) {
        std::snprintf(device, sizeof device, "%u,%u", extras.device_major, extras.device_minor);
        line.device = device;
    } else if (entry.kind == RecordedKind::HardLink) {
        line.arrow = " => ";
        line.pointed = record->text(extras.first_name);
    } else if (entry.kind == RecordedKind::SymbolicLink && extras.link_target.length > 0) {
        line.arrow = " -> ";
        line.pointed = record->text(extras.link_target);
    }
    return line;
}

// An archive on standard input, read once: its members are listed as they come, a file cut across
// members as one line once its last part is read.
ExitStatus list_stream(const char* name, bool numeric) {
    StreamedArchive stream(name, 0);
    Tally tally;
    int32_t folders = 0;
    int64_t members = 0;
    bool refused = false;
    // The line of a file cut across members waits for its last part; its member is kept for it.
    std::unique_ptr<OpenedArchive> pending_member;
    ListedLine pending;
    bool waiting = false;
    const auto flush = [&] {
        if (waiting) print_line(pending, numeric);
        waiting = false;
        pending_member.reset();
    };
    for (std::unique_ptr<OpenedArchive> member = stream.next(); member != nullptr; member = stream.next()) {
        ++members;
        const IntegrityRecord& record = *member->sound_record();
        const StoredFiles& stored = member->stored();
        if (refuses_names(*member)) refused = true;
        int32_t folder = 0;
        for (int32_t i = 0; i <= stored.sizes.size(); ++i) {
            for (; folder < record.folders.count() && record.folders.position(folder) <= i; ++folder) {
                flush();
                ListedLine line;
                line.kind = "folder";
                line.attributes = &record.folders.attributes(folder);
                line.record = &record;
                line.owner = folder < record.folder_extras.size() ? record.folder_extras[folder].owner : 0;
                line.name = record.folders.name(folder);
                print_line(line, numeric);
                ++folders;
            }
            if (i == stored.sizes.size()) break;
            tally.bytes += stored.sizes[i];
            const bool goes_on = record.has_flag(i, entry_continues);
            if (record.extras_of(i).part_offset > 0 && waiting &&
                std::strcmp(pending.name, member->entry_name(i)) == 0) {
                pending.size += stored.sizes[i];
                if (!goes_on) flush();
                continue;
            }
            flush();
            // A device's numbers are no cut file's: only a line printed at once points at them.
            char device[32];
            const ListedLine line =
                entry_line(*member, &record, i, kind_words[static_cast<int>(record.entries[i].kind)], device);
            count_entry(&record, i, tally);
            if (!goes_on) {
                print_line(line, numeric);
                continue;
            }
            pending = line;
            waiting = true;
        }
        if (waiting && pending_member == nullptr) pending_member = std::move(member);
    }
    flush();
    const bool intact = stream.complete() && !refused;
    std::printf("%s: %d file(s), %d link(s), ", printable_name(name).data(), static_cast<int>(tally.files),
                static_cast<int>(tally.links));
    if (tally.others > 0) std::printf("%d other entries, ", static_cast<int>(tally.others));
    std::printf("%d folder(s), %" PRId64 " bytes in %" PRId64 " archive bytes, level %d", static_cast<int>(folders),
                tally.bytes, stream.offset(), stream.level());
    // Said as for the archive on disk: the members only when there are several.
    if (members > 1) std::printf(", %" PRId64 " members", members);
    const char* sound = members > 1 ? "integrity records intact" : "integrity record intact";
    std::printf("; %s\n", intact ? sound : "the archive is damaged");
    return intact ? ExitStatus::Success : ExitStatus::Incomplete;
}

ExitStatus list_archive(const char* name, bool numeric) {
    if (is_standard_stream(name)) return list_stream(name, numeric);
    const OpenedArchive archive(name);
    const HeaderSummary& summary = archive.summary();
    const IntegrityRecord* record = archive.recorded_attributes();
    const bool with_attributes = record != nullptr;
    // A version-1 record knows only files; without one, an entry may have been a link.
    const char* unknown_kind = archive.sound_record() != nullptr ? "file" : unknown;
    Tally tally;
    int32_t folder = 0;
    const int32_t folder_count = with_attributes ? record->folders.count() : 0;
    // A file cut across members is one line, of all its parts' bytes.
    for (int32_t f = 0; f <= archive.whole_file_count(); ++f) {
        const bool end = f == archive.whole_file_count();
        const int32_t i = end ? summary.file_count : archive.whole_file(f).first_entry;
        for (; folder < folder_count && record->folders.position(folder) <= i; ++folder) {
            ListedLine line;
            line.kind = "folder";
            line.attributes = &record->folders.attributes(folder);
            line.record = record;
            line.owner = folder < record->folder_extras.size() ? record->folder_extras[folder].owner : 0;
            line.name = record->folders.name(folder);
            print_line(line, numeric);
        }
        if (end) break;
        const int64_t size = archive.whole_file(f).size;
        const char* kind = with_attributes ? kind_words[static_cast<int>(record->entries[i].kind)] : unknown_kind;
        char device[32];
        ListedLine line = entry_line(archive, record, i, kind, device);
        line.size = size;
        print_line(line, numeric);
        count_entry(record, i, tally);
        tally.bytes += size;
    }
    // With the header refused, nothing of it counts: the archive is damaged already.
    bool refused = false;
    if (!archive.header_rejected()) {
        const bool names_refused = refuses_names(archive);
        refused = has_broken_parts(archive) || names_refused;
    }
    bool intact = true;
    const Text condition = archive_condition(archive, refused, intact);
    const Text shown = printable_name(name);
    if (with_attributes) {
        std::printf("%s: %d file(s), %d link(s), ", shown.data(), static_cast<int>(tally.files),
                    static_cast<int>(tally.links));
        if (tally.others > 0) std::printf("%d other entries, ", static_cast<int>(tally.others));
        std::printf("%d folder(s), %" PRId64 " bytes in %" PRId64 " archive bytes, level %d",
                    static_cast<int>(folder_count), tally.bytes, archive.size(), summary.level);
        if (archive.several_members()) std::printf(", %" PRId64 " members", archive.members_in_chain());
        std::printf("; %s\n", condition.data());
    } else {
        std::printf("%s: %d file(s), %" PRId64 " bytes in %" PRId64 " archive bytes, level %d; %s\n", shown.data(),
                    static_cast<int>(summary.file_count), tally.bytes, archive.size(), summary.level, condition.data());
    }
    return intact ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace

ExitStatus run_listing(const CommandLine& command_line) {
    const bool numeric = command_line.numeric_owner;
    const ArchiveCounts counts =
        for_each_archive(command_line, [numeric](const char* name) { return list_archive(name, numeric); });
    if (command_line.name_count > 1) {
        std::printf("Listed %d archives: %d sound, %d damaged, %d not readable\n", command_line.name_count,
                    static_cast<int>(counts.sound), static_cast<int>(counts.unsound),
                    static_cast<int>(counts.unreadable));
    }
    return counts.status();
}

}  // namespace zarvo
