#include "frontend/cli/driver.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "base/fatal.h"
#include "base/level.h"
#include "base/memory_accounting.h"
#include "frontend/cli/archive_loop.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/command_line.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/signals.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

// The default member size of each level, as "64M at every level" or "16M at -0 to -3, 64M
// from -4".
std::string default_member_sizes_text() {
    std::string text;
    for (int level = min_level; level <= max_level;) {
        int last = level;
        while (last < max_level && default_member_mebibytes[last + 1] == default_member_mebibytes[level]) ++last;
        if (!text.empty()) text += ", ";
        text += std::to_string(default_member_mebibytes[level]) + "M";
        if (level == min_level && last == max_level) return text + " at every level";
        text += level == last ? " at -" + std::to_string(level)
                              : " at -" + std::to_string(level) + " to -" + std::to_string(last);
        level = last + 1;
    }
    return text;
}

// On standard output when asked for, on standard error when a mistake brought it up.
void print_usage(std::FILE* out) {
    std::fprintf(out,
                 "zarvo archiver: context-mixing compression of files and folders\n"
                 "\n"
                 "To compress:\n"
                 "  zarvo -level file               (compresses to file.zarvo)\n"
                 "  zarvo -level archive files...   (creates archive.zarvo)\n"
                 "  zarvo file                      (level -%d)\n"
                 "level: -0 = store, -1 -2 -3 = faster (uses %d, %d, %d MB a thread)\n"
                 "-4 -5 -6 -7 -8 = smaller (uses %d, %d, %d, %d, %d MB a thread), -9 (uses %d MB)\n"
                 "You may also compress directories.\n"
                 "  zarvo -level - files...         (the archive to standard output)\n"
                 "  zarvo -level archive -          (standard input as the file stdin)\n"
                 "\n"
                 "To extract or compare:\n"
                 "  zarvo -d dir1/archive.zarvo      (extract to dir1)\n"
                 "  zarvo -d dir1/archive.zarvo dir2 (extract to dir2)\n"
                 "  zarvo -d archive.zarvo dir2 names (extract only those, and what is in them)\n"
                 "  zarvo -d archive.zarvo - [names] (write the files to standard output)\n"
                 "  zarvo archive.zarvo [dir2 [names]] (extract, as -d does)\n"
                 "  zarvo -t archive.zarvo...        (test: decode and verify, write nothing)\n"
                 "  zarvo -l archive.zarvo...        (list: kind, mode, owner, size, time, name of each entry)\n"
                 "  zarvo -d - dir2 < archive.zarvo  (the archive from standard input; -t - and -l - too)\n"
                 "\n"
                 "As a filter (tar -I 'zarvo -c -5'): zarvo -c [-level] < in > out.zarvo,\n"
                 "  zarvo -c -d < in.zarvo > out; zarvo -c -level files... > out.zarvo\n"
                 "\n"
                 "To view contents: more < archive.zarvo\n"
                 "\n"
                 "Options, anywhere among the names; -- ends them (name a file -x as ./-x or -- -x):\n"
                 "  -0 ... -9       the level, as above (default -%d)\n"
                 "  -d              extract or compare\n"
                 "  -t              test\n"
                 "  -l              list\n"
                 "  -q              quiet: no report lines, no time and memory report\n"
                 "  -c, --stdout    filter: standard input, or the names, to standard output; quiet\n"
                 "  --stdin-name NAME\n"
                 "                  the stored name of standard input archived as - (default stdin)\n"
                 "  --no-record     write no integrity record (changes nothing when extracting)\n"
                 "  -j, --jobs N    N threads, each coding or decoding a member (default: a thread per\n"
                 "                  core, as many as fit in 80%% of the memory free)\n"
                 "  --member-size SIZE\n"
                 "                  input bytes of a member, or K, M or G of them (0: one member;\n"
                 "                  default %s);\n"
                 "                  a thread holds up to a member's output besides its model\n"
                 "  --hard-dereference  store every name of a file with hard links as a copy\n"
                 "  --no-xattrs     do not store extended attributes (ACLs among them)\n"
                 "  --numeric-owner restore (as root) and list owners by number, not by name\n"
                 "  -h, --help      this text\n"
                 "  --version       the version of zarvo\n",
                 default_level, usage_megabytes[1], usage_megabytes[2], usage_megabytes[3], usage_megabytes[4],
                 usage_megabytes[5], usage_megabytes[6], usage_megabytes[7], usage_megabytes[8], usage_megabytes[9],
                 default_level, default_member_sizes_text().c_str());
}

void print_version() { std::printf("zarvo %s\n", ZARVO_VERSION); }

// Read when the process starts, so that the time reported includes the listing and header work
// before the coding.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

// Seconds of wall time since the process started: with members coded on several threads the
// processor time would add up the threads' times.
double seconds_since_start() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - process_start).count();
}

// The memory figure is the most that every session's tables, the members' held output and the
// run's own arrays held together at one moment.
void print_run_report() {
    std::printf("Time %1.2f sec, used %" PRId64 " bytes of memory\n", seconds_since_start(), memory_peak());
}

// A mistake in the command line: what is wrong, then the usage text, on standard error.
ExitStatus refuse_command_line(const CommandLine& command_line) {
    if (!command_line.usage_error.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "zarvo: %s\n", command_line.usage_error.c_str());
    }
    print_usage(stderr);
    return ExitStatus::Failed;
}

// Creation and extraction report on standard output, silenced when the run is quiet.
ExitStatus run_archive(const CommandLine& command_line) {
    platform::SilencedStandardOutput silenced;
    int error = 0;
    if (command_line.quiet && !silenced.silence(error)) {
        report_error("/dev/null", error);
        fatal();
    }
    const ExitStatus status = command_line.extract ? run_extraction(command_line) : run_compression(command_line);
    if (!command_line.quiet) print_run_report();
    return status;
}

ExitStatus run(const CommandLine& command_line) {
    if (!command_line.usage_error.empty() || command_line.missing_operand) return refuse_command_line(command_line);
    if (command_line.show_usage) {
        print_usage(stdout);
        return ExitStatus::Success;
    }
    if (command_line.show_version) {
        print_version();
        return ExitStatus::Success;
    }
    const std::string ignored_level = ignored_level_warning(command_line);
    if (!ignored_level.empty()) warn("%s", ignored_level.c_str());
    // A listing reads only headers and records: its time and memory say nothing, and would only
    // clutter output that is meant to be read, or filtered, as a list. Being what was asked for,
    // it is not silenced by -q either.
    if (command_line.list) return run_listing(command_line);
    return run_archive(command_line);
}

// The reader of standard output has gone: the run, cleaned up, ends as one ended by SIGPIPE, with
// nothing said. Unless SIGPIPE was ignored when it started: its caller wants to hear of it then.
ExitStatus end_without_reader() {
    platform::end_as_by_closed_pipe();
    report_write_error("standard output", EPIPE);
    return ExitStatus::Failed;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // With a standard stream closed, the first file opened would take its number and receive
    // the messages; nothing can be said then, not even why the run stops.
    if (!platform::open_missing_standard_streams()) return static_cast<int>(ExitStatus::Failed);
    platform::take_over_signals();
    ExitStatus status = ExitStatus::Success;
    bool reader_gone = false;
    try {
        const CommandLine command_line = parse_command_line(argc, argv);
        status = run(command_line);
    } catch (const ReaderGone&) {
        reader_gone = true;
        status = ExitStatus::Failed;
    } catch (const FatalError& error) {
        if (error.message()) warn("%s\n", error.message()->c_str());
        status = ExitStatus::Failed;
    } catch (const std::bad_alloc&) {
        warn("Out of memory\n");
        status = ExitStatus::Failed;
    }
    // Report lines that could not be written are a failure of the run too. After a fatal error
    // they have had their say.
    if (status != ExitStatus::Failed) {
        try {
            flush_standard_output();
        } catch (const ReaderGone&) {
            reader_gone = true;
            status = ExitStatus::Failed;
        } catch (const FatalError&) {
            status = ExitStatus::Failed;
        }
    }
    std::fflush(stdout);
    if (reader_gone) status = end_without_reader();
    return static_cast<int>(status);
}

}  // namespace zarvo
