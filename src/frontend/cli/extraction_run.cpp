#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/fatal.h"
#include "frontend/archive/archive_header.h"
#include "frontend/cli/archive_loop.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/kernel_choice.h"
#include "frontend/cli/thread_choice.h"
#include "frontend/extract/archive_extraction.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/extract/streamed_archive.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/member_streams.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

// The output folder that stands for standard output; a folder of that name is reached as "./-".
constexpr char standard_output_name[] = "-";

void announce_extraction(const char* name, const HeaderSummary& summary) {
    std::printf("Extracting %d file(s) from %s -%d\n", static_cast<int>(summary.file_count),
                printable_name(name).data(), summary.level);
}

void announce_test(const char* name, const HeaderSummary& summary) {
    std::printf("Testing %d file(s) in %s -%d\n", static_cast<int>(summary.file_count), printable_name(name).data(),
                summary.level);
}

// The bytes of the members decoded in full and found sound, and how the stream ended: what a
// run that failed says, since what went to standard output cannot be taken back.
void report_good_output(const char* name, int64_t good_bytes, int64_t members) {
    warn("%s: the output is good through its first %" PRId64 " bytes, those of the %" PRId64
         " member(s) whose files all passed their checks; the entry under way, which would start at byte %" PRId64
         ", is not restored\n",
         printable_name(name).data(), good_bytes, members, good_bytes);
}

// The archive on standard input, read once, a member at a time; its members are decoded in turn,
// each once it is read in full, and the run stops at the first that is not sound, so that what
// was written is what the archive holds up to there.
// The first entry of `member` that is a part of a file cut across members, or -1.
int32_t first_part_in(const OpenedArchive& member) {
    const IntegrityRecord& record = *member.sound_record();
    for (int32_t i = 0; i < member.file_count(); ++i) {
        if (record.has_flag(i, entry_continues) || record.extras_of(i).part_offset > 0) return i;
    }
    return -1;
}

ExitStatus process_stream(const char* name, const char* what, Destination& destination, EntrySelection& selection,
                          TestDestination* test, bool into_folder) {
    StreamedArchive stream(name, 0);
    std::printf("%s %s -%d, a member at a time\n", what, printable_name(name).data(), stream.level());
    RunCodingSetup coding;
    const CodingSetup setup = coding.setup();
    std::unique_ptr<OpenedArchive> first;  // what begin saw lives until finish
    bool complete = true;
    int64_t good_bytes = 0;
    int64_t good_members = 0;
    int32_t entries = 0;
    for (std::unique_ptr<OpenedArchive> member = stream.next(); member != nullptr; member = stream.next()) {
        // Its parts would each be taken for the whole file: nothing of it is made.
        const int32_t part = into_folder ? first_part_in(*member) : -1;
        if (part >= 0) {
            warn(
                "%s: a file cut across members is not extracted from a stream into a folder; write it to standard "
                "output instead (zarvo -d - - > FILE)\n",
                printable_name(member->stored().names[part]).data());
            complete = false;
            break;
        }
        if (first == nullptr && !destination.begin(*member, selection)) complete = false;
        // Bytes for standard output wait until their member is found sound, so that what went out
        // is always what the archive holds, up to a member's end.
        platform::HeldOutput held;
        std::optional<StreamDestination> held_destination;
        if (destination.data() != nullptr) held_destination.emplace(held.stream());
        Destination& into = held_destination ? static_cast<Destination&>(*held_destination) : destination;
        bool sound = extract_streamed_member(*member, into, selection, setup);
        int error = 0;
        if (held_destination && std::fflush(held.stream()) != 0) end_for_standard_output_error(errno);
        if (held_destination && sound && !held.release(destination.data(), error)) end_for_standard_output_error(error);
        int64_t bytes = 0;
        for (int32_t i = 0; i < member->file_count(); ++i) bytes += member->stored().sizes[i];
        entries += member->file_count();
        if (first == nullptr) first = std::move(member);
        if (!sound) {
            complete = false;
            report_good_output(name, good_bytes, good_members);
            break;
        }
        good_bytes += bytes;
        ++good_members;
    }
    if (!stream.complete()) {
        complete = false;
        report_good_output(name, good_bytes, good_members);
    }
    if (selection.report_unmatched() > 0) complete = false;
    if (first != nullptr) {
        if (test != nullptr) test->count_files(entries);
        if (!destination.finish(*first)) complete = false;
    }
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

// Decodes the entries of the archive `name` that `selection` chooses into `destination`, up to
// `requested` members at once (0: as the machine allows).
ExitStatus process_archive(const char* name, OpenedArchive::Announcement announce, Destination& destination,
                           EntrySelection& selection, int requested) {
    if (is_standard_stream(name)) {
        auto* test = dynamic_cast<TestDestination*>(&destination);
        const bool into_folder = dynamic_cast<FolderDestination*>(&destination) != nullptr;
        return process_stream(name, test != nullptr ? "Testing" : "Extracting from", destination, selection, test,
                              into_folder);
    }
    const OpenedArchive archive(name, announce);
    RunCodingSetup coding;
    // Bytes for standard output wait for their member's turn in memory.
    const int64_t held = destination.data() != nullptr ? largest_member_bytes(archive) : 0;
    const int threads = threads_for_run(requested, archive.summary().level, held, archive.member_count());
    CodingSetup setup = coding.setup();
    // One trace of probabilities makes sense for one decoding at a time only.
    if (threads > 1) setup.trace = nullptr;
    const bool complete = extract_archive(archive, destination, selection, setup, threads);
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

// The chosen files' bytes go to standard output; everything printed goes to standard error.
ExitStatus extract_to_standard_output(const char* archive_name, EntrySelection& selection, int threads) {
    int error = 0;
    FileHandle data(platform::take_standard_output_for_data(error));
    if (data == nullptr) {
        report_error("standard output", error);
        fatal();
    }
    StreamDestination destination(data.get());
    const ExitStatus status = process_archive(archive_name, announce_extraction, destination, selection, threads);
    if (!close_checked(data, error)) end_for_standard_output_error(error);
    return status;
}

// Every archive named is tested, whatever became of the ones before it; with several, a summary
// follows. The status is the worst met.
ExitStatus test_archives(const CommandLine& command_line) {
    EntrySelection everything(nullptr, 0);
    const ArchiveCounts counts = for_each_archive(command_line, [&](const char* name) {
        TestDestination destination;
        return process_archive(name, announce_test, destination, everything, command_line.threads);
    });
    if (command_line.name_count > 1) {
        std::printf(
            "Tested %d archives: %d sound, %d with files damaged, incomplete or not verified, %d not readable\n",
            command_line.name_count, static_cast<int>(counts.sound), static_cast<int>(counts.unsound),
            static_cast<int>(counts.unreadable));
    }
    return counts.status();
}

}  // namespace

ExitStatus run_extraction(const CommandLine& command_line) {
    if (command_line.test) return test_archives(command_line);
    const Text archive_name = archive_name_for(command_line);
    // The names after the output folder choose what is extracted.
    const int chosen_count = command_line.name_count > 2 ? command_line.name_count - 2 : 0;
    EntrySelection selection(command_line.names + 2, chosen_count);
    if (command_line.name_count >= 2 && std::strcmp(command_line.names[1], standard_output_name) == 0) {
        return extract_to_standard_output(archive_name.data(), selection, command_line.threads);
    }
    const Text output_dir = output_dir_for(command_line);
    FolderDestination destination(output_dir.data(), RestorePolicy::of_this_process());
    return process_archive(archive_name.data(), announce_extraction, destination, selection, command_line.threads);
}

}  // namespace zarvo
