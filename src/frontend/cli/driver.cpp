#include "frontend/cli/driver.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <new>

#include "base/fatal.h"
#include "base/level.h"
#include "base/memory_accounting.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/command_line.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/signals.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

void print_usage() {
    std::printf(
        "zarvo archiver: context-mixing compression of files and folders\n"
        "\n"
        "To compress or extract, drop a file or folder on the zarvo icon.\n"
        "The output will be put in the same folder as the input.\n"
        "\n"
        "Or from a command window: To compress:\n"
        "  zarvo -level file               (compresses to file.zarvo)\n"
        "  zarvo -level archive files...   (creates archive.zarvo)\n"
        "  zarvo file                      (level -%d, pause when done)\n"
        "level: -0 = store, -1 -2 -3 = faster (uses %d, %d, %d MB)\n"
        "-4 -5 -6 -7 -8 = smaller (uses %d, %d, %d, %d, %d MB)\n"
        "You may also compress directories.\n"
        "\n"
        "To extract or compare:\n"
        "  zarvo -d dir1/archive.zarvo      (extract to dir1)\n"
        "  zarvo -d dir1/archive.zarvo dir2 (extract to dir2)\n"
        "  zarvo -d archive.zarvo dir2 names (extract only those, and what is in them)\n"
        "  zarvo -d archive.zarvo - [names] (write the files to standard output)\n"
        "  zarvo archive.zarvo              (extract, pause when done)\n"
        "  zarvo -t archive.zarvo           (test: decode and verify, write nothing)\n"
        "  zarvo -l archive.zarvo           (list: kind, mode, size, time and name of each entry)\n"
        "\n"
        "To view contents: more < archive.zarvo\n"
        "\n"
        "  zarvo --help                     (this text)\n"
        "  zarvo --version                  (the version of zarvo)\n"
        "\n",
        default_level, usage_megabytes[1], usage_megabytes[2], usage_megabytes[3], usage_megabytes[4],
        usage_megabytes[5], usage_megabytes[6], usage_megabytes[7], usage_megabytes[8]);
}

void print_version() { std::printf("zarvo %s\n", ZARVO_VERSION); }

// Seconds of processor time since the process started, which includes the listing and header
// work before the coding.
double seconds_since_start() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void print_run_report() {
    std::printf("Time %1.2f sec, used %" PRId64 " bytes of memory\n", seconds_since_start(), memory_peak());
}

ExitStatus run(const CommandLine& command_line) {
    if (command_line.show_usage) {
        print_usage();
        return command_line.missing_operand ? ExitStatus::Failed : ExitStatus::Success;
    }
    if (command_line.show_version) {
        print_version();
        return ExitStatus::Success;
    }
    // A listing reads only headers and records: its time and memory say nothing, and would only
    // clutter output that is meant to be read, or filtered, as a list.
    if (command_line.list) return run_listing(command_line);
    const ExitStatus status = command_line.extract ? run_extraction(command_line) : run_compression(command_line);
    print_run_report();
    return status;
}

// Keeps a console window opened by dropping a file on the program visible until it is read.
// Only a person is waited for: from a pipe or a file, the character read would be taken from
// whatever else that input holds.
void pause_for_enter() {
    if (!platform::standard_input_is_terminal()) return;
    std::printf("\nClose this window or press ENTER to continue...\n");
    std::fflush(stdout);
    std::getchar();
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // With a standard stream closed, the first file opened would take its number and receive
    // the messages; nothing can be said then, not even why the run stops.
    if (!platform::open_missing_standard_streams()) return static_cast<int>(ExitStatus::Failed);
    platform::take_over_signals();
    bool pause_at_end = argc <= 1;
    ExitStatus status = ExitStatus::Success;
    try {
        const CommandLine command_line = parse_command_line(argc, argv);
        pause_at_end = command_line.pause_at_end;
        status = run(command_line);
    } catch (const FatalError& error) {
        if (error.message()) std::printf("%s\n", error.message()->c_str());
        status = ExitStatus::Failed;
    } catch (const std::bad_alloc&) {
        std::printf("Out of memory\n");
        status = ExitStatus::Failed;
    }
    if (pause_at_end) pause_for_enter();
    // Report lines that could not be written are a failure of the run too. After a fatal error
    // they have had their say.
    if (status != ExitStatus::Failed) {
        try {
            flush_standard_output();
        } catch (const FatalError&) {
            status = ExitStatus::Failed;
        }
    }
    std::fflush(stdout);
    return static_cast<int>(status);
}

}  // namespace zarvo
