/*
 * Runs an extraction, or a test of one or more archives, and turns the results into an exit
 * status. process_archive reads the summary line and then the list from the same stream, lets the
 * verifier reject the header, and only then starts the session on the coded data. Files are
 * decoded in list order, each announced to the verifier by begin_file first, and finish comes
 * after the last. A bad file lowers the status to Incomplete but does not end the loop, since
 * later files may still be good.
 */
#include <cstdio>

#include "frontend/archive_header.h"
#include "frontend/archive_runs.h"
#include "frontend/coding_session.h"
#include "frontend/extraction.h"
#include "frontend/file_handle.h"
#include "frontend/messages.h"
#include "frontend/output_folder.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/progress.h"
#include "frontend/verification.h"

namespace zarvo {

namespace {

// Counts the verdicts of a test run for its closing line. Each tested file raises exactly one
// counter, so the three add up to the file count.
struct TestTally {
    int32_t ok = 0;
    int32_t unverified = 0;
    int32_t failed = 0;

    void add(FileVerdict verdict) {
        if (verdict == FileVerdict::Intact) {
            ++ok;
        } else if (verdict == FileVerdict::Unverified) {
            ++unverified;
        } else {
            ++failed;
        }
    }
};

// Extracts every file of the archive `name`, or with `test` decodes and checks them writing nothing.
ExitStatus process_archive(const char* name, const CommandLine& command_line, bool test) {
    // Read only: extraction never writes to the archive, which may be read-only.
    FileHandle archive = open_archive_or_fatal(name, "rb");
    HeaderLineReader reader;
    const HeaderSummary summary = read_header_summary(archive.get(), name, reader);
    std::printf(test ? "Testing %d file(s) in %s -%d\n" : "Extracting %d file(s) from %s -%d\n",
                static_cast<int>(summary.file_count), printable_name(name).data(), summary.level);
    const StoredFiles stored = parse_header(archive.get(), name, summary.file_count);
    ArchiveVerifier verifier(archive.get(), name, summary, stored);
    // Leaves before the session and the output folder are set up, so a rejected header has nothing
    // decoded or created for it.
    if (verifier.header_rejected()) return ExitStatus::Incomplete;

    CodingSession session(summary.level);
    session.start(CoderMode::Decompress, verifier.coded_input());
    // A test writes nothing, and so needs no output folder.
    const Text output_dir = test ? make_text() : output_dir_for(command_line);
    OutputFolder output(output_dir.data());
    // 64-bit because sizes are 32-bit: two files of 2147483647 bytes already exceed what an
    // int32_t holds.
    int64_t total = 0;
    for (int32_t i = 0; i < summary.file_count; ++i) total += stored.sizes[i];
    Progress progress(total, platform::standard_output_is_terminal());
    bool complete = true;
    TestTally tally;
    for (int32_t i = 0; i < summary.file_count; ++i) {
        verifier.begin_file(i);
        if (test) {
            tally.add(test_file(stored.names[i], stored.sizes[i], session, verifier, progress));
            continue;
        }
        // The two parts are joined as they are, so any separator between them must already end
        // output_dir.
        Text path = make_text();
        append_text(path, output_dir.data());
        append_text(path, stored.names[i]);
        if (!extract_file(output, path.data(), stored.names[i], stored.sizes[i], session, verifier, progress)) {
            complete = false;
        }
    }
    // Needed even when every file was good: bytes left over after the last file show up only here.
    if (!verifier.finish(session)) complete = false;
    if (test) {
        std::printf("Tested %d file(s) of %s: %d ok, %d not verified, %d damaged or incomplete\n",
                    static_cast<int>(summary.file_count), printable_name(name).data(), static_cast<int>(tally.ok),
                    static_cast<int>(tally.unverified), static_cast<int>(tally.failed));
        // Unverified files also keep a test from succeeding: 3 files with 2 ok and 1 unverified
        // end as Incomplete.
        if (tally.ok != summary.file_count) complete = false;
    }
    archive.reset();
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace

ExitStatus run_extraction(const CommandLine& command_line) {
    if (!command_line.test) {
        const Text archive_name = archive_name_for(command_line);
        return process_archive(archive_name.data(), command_line, false);
    }
    // One failed archive does not keep the next from being tested, and a later success does not
    // reset the status.
    ExitStatus status = ExitStatus::Success;
    for (int i = 0; i < command_line.name_count; ++i) {
        if (process_archive(command_line.names[i], command_line, true) != ExitStatus::Success) {
            status = ExitStatus::Incomplete;
        }
    }
    return status;
}

}  // namespace zarvo
