#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/fatal.h"
#include "base/level.h"
#include "base/ordered_work.h"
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
#include "frontend/report/held_report.h"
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

// The first entry of `member` that is a part of a file cut across members, or -1.
int32_t first_part_in(const OpenedArchive& member) {
    const IntegrityRecord& record = *member.sound_record();
    for (int32_t i = 0; i < member.file_count(); ++i) {
        if (record.has_flag(i, entry_continues) || record.extras_of(i).part_offset > 0) return i;
    }
    return -1;
}

// One member of a stream, read and waiting for its decoding, or decoded and waiting for its turn.
struct StreamedMember {
    std::shared_ptr<const OpenedArchive> archive;
    HeldReport report;
    platform::HeldOutput data;  // its bytes for standard output, until it is found sound
    bool sound = false;
    int64_t bytes = 0;
};

// The archive on standard input, read once, a member at a time, on the run's thread; the members
// read are decoded side by side, up to `threads` at once (a folder's, one at a time), and handed
// back in order. The run stops at the first that is not sound, and a member's bytes for standard
// output go out only once it is found sound, so that what was written is what the archive holds.
ExitStatus process_stream(const char* name, const char* what, Destination& destination, EntrySelection& selection,
                          TestDestination* test, bool into_folder, int requested) {
    StreamedArchive stream(name, 0);
    std::printf("%s %s -%d, a member at a time\n", what, printable_name(name).data(), stream.level());
    RunCodingSetup coding;
    const int64_t member_bytes = default_member_size_for_level(stream.level());
    const int threads = into_folder ? 1 : threads_for_run(requested, stream.level(), 2 * member_bytes, INT32_MAX);
    CodingSetup setup = coding.setup();
    if (threads > 1) setup.trace = nullptr;
    std::shared_ptr<const OpenedArchive> first;  // what begin saw lives until finish
    // Into a folder, every member's header and record live until its folders are finished, at
    // the end; their coded data goes once they are decoded.
    auto* folder = dynamic_cast<FolderDestination*>(&destination);
    if (into_folder) folder->hold_folders_until_the_end();
    std::vector<std::shared_ptr<OpenedArchive>> begun;
    std::mutex mutex;  // the deque grows on this thread while members decode
    std::deque<std::unique_ptr<StreamedMember>> members;
    const auto member_at = [&](int32_t k) -> StreamedMember& {
        const std::lock_guard<std::mutex> lock(mutex);
        return *members[static_cast<size_t>(k)];
    };
    bool complete = true;
    bool stopped = false;
    int64_t good_bytes = 0;
    int64_t good_members = 0;
    int32_t entries = 0;
    const auto prepare = [&](int32_t) {
        if (stopped) return false;
        std::shared_ptr<OpenedArchive> archive = stream.next();
        if (archive == nullptr) return false;
        // Its parts would each be taken for the whole file: nothing of it is made.
        const int32_t part = into_folder ? first_part_in(*archive) : -1;
        if (part >= 0) {
            warn(
                "%s: a file cut across members is not extracted from a stream into a folder; write it to standard "
                "output instead (zarvo -d - - > FILE)\n",
                printable_name(archive->stored().names[part]).data());
            complete = false;
            stopped = true;
            return false;
        }
        if (first == nullptr) first = archive;
        // A folder's destination takes each member as an archive of its own, one at a time: its
        // folders, files and links.
        if (into_folder) {
            begun.push_back(archive);
            if (!destination.begin(*archive, selection)) complete = false;
        }
        auto member = std::make_unique<StreamedMember>();
        for (int32_t i = 0; i < archive->file_count(); ++i) member->bytes += archive->stored().sizes[i];
        entries += archive->file_count();
        member->archive = std::move(archive);
        const std::lock_guard<std::mutex> lock(mutex);
        members.push_back(std::move(member));
        return true;
    };
    OrderedJobs jobs;
    jobs.work = [&](int32_t k) {
        StreamedMember& member = member_at(k);
        const ReportBinding bound(member.report);
        const OpenedArchive& opened = *member.archive;
        // Standard output's and a test's destinations are the member's own, beside the others'.
        std::optional<StreamDestination> held;
        std::optional<TestDestination> tested;
        if (destination.data() != nullptr) held.emplace(member.data.stream());
        member.sound = true;
        if (test != nullptr) {
            tested.emplace();
            tested->add_into(*test);
            if (!tested->begin(opened, selection)) member.sound = false;
        }
        Destination& into = held     ? static_cast<Destination&>(*held)
                            : tested ? static_cast<Destination&>(*tested)
                                     : destination;
        bool sound = extract_streamed_member(opened, into, selection, setup);
        // The member's own end for a folder and a test: its links and folders made, its counts added.
        if ((into_folder || tested) && !into.finish(opened)) sound = false;
        member.sound = member.sound && sound;
        if (held && std::fflush(member.data.stream()) != 0) end_for_standard_output_error(errno);
    };
    jobs.turn = [&](int32_t k) { member_at(k).report.release(); };
    jobs.finished = [&](int32_t k) {
        std::unique_ptr<StreamedMember> member;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            member = std::move(members[static_cast<size_t>(k)]);
        }
        if (into_folder) begun[static_cast<size_t>(k)]->close_coded_data();
        if (stopped) return;
        if (!member->sound) {
            complete = false;
            stopped = true;
            if (test == nullptr) report_good_output(name, good_bytes, good_members);
            return;
        }
        int error = 0;
        if (destination.data() != nullptr && !member->data.release(destination.data(), error)) {
            end_for_standard_output_error(error);
        }
        good_bytes += member->bytes;
        ++good_members;
    };
    jobs.stop = [] {};
    run_ordered_while(prepare, threads, jobs);
    if (!stream.complete() && !stopped) {
        complete = false;
        if (test == nullptr) report_good_output(name, good_bytes, good_members);
    }
    if (into_folder) folder->finish_held_folders();
    if (selection.report_unmatched() > 0) complete = false;
    if (first != nullptr && !into_folder) {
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
                              into_folder, requested);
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
    FolderDestination destination(output_dir.data(), RestorePolicy::of_this_process(command_line.numeric_owner));
    return process_archive(archive_name.data(), announce_extraction, destination, selection, command_line.threads);
}

}  // namespace zarvo
