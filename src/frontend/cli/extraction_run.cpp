#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "frontend/archive/archive_header.h"
#include "frontend/cli/archive_loop.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/kernel_choice.h"
#include "frontend/extract/archive_extraction.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/platform/file_handle.h"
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

// Decodes the entries of the archive `name` that `selection` chooses into `destination`.
ExitStatus process_archive(const char* name, OpenedArchive::Announcement announce, Destination& destination,
                           EntrySelection& selection) {
    const OpenedArchive archive(name, announce);
    RunCodingSetup coding;
    const bool complete = extract_archive(archive, destination, selection, coding.setup());
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

// The chosen files' bytes go to standard output; everything printed goes to standard error.
ExitStatus extract_to_standard_output(const char* archive_name, EntrySelection& selection) {
    int error = 0;
    FileHandle data(platform::take_standard_output_for_data(error));
    if (data == nullptr) {
        report_error("standard output", error);
        fatal();
    }
    StreamDestination destination(data.get());
    const ExitStatus status = process_archive(archive_name, announce_extraction, destination, selection);
    if (!close_checked(data, error)) end_for_standard_output_error(error);
    return status;
}

// Every archive named is tested, whatever became of the ones before it; with several, a summary
// follows. The status is the worst met.
ExitStatus test_archives(const CommandLine& command_line) {
    EntrySelection everything(nullptr, 0);
    const ArchiveCounts counts = for_each_archive(command_line, [&](const char* name) {
        TestDestination destination;
        return process_archive(name, announce_test, destination, everything);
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
        return extract_to_standard_output(archive_name.data(), selection);
    }
    const Text output_dir = output_dir_for(command_line);
    FolderDestination destination(output_dir.data(), RestorePolicy::of_this_process(command_line.numeric_owner));
    return process_archive(archive_name.data(), announce_extraction, destination, selection);
}

}  // namespace zarvo
