// Whole-program runs: standard streams that are closed at the start, standard output that is a
// closed pipe, a log or a terminal, and signals ignored by the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// A reader of standard output that has gone away (`zarvo -l a.zarvo | head -1`) ends the run as
// it ends `tar t | head`: nothing said, and the end of a process killed by SIGPIPE (141 in a
// shell). Report lines or data, it is all one; a run that writes files first removes the one
// under way, and leaves no temporary file.
TEST(StandardOutput, ClosedPipeEndsTheRunQuietlyBySigpipe) {
    TempFolder folder;
    write_bytes(folder / "big", text_like_bytes(100000, 31));
    const RunResult create = run_zarvo(folder.path(), {"-0", "p", "big"}, output_to(OutputTo::ClosedPipe));
    EXPECT_EQ(create.signal, SIGPIPE);
    EXPECT_EQ(create.err, "");
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"big"});

    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "p", "big"}).status, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-d", "p.zarvo", "out"}, ""},
        {{"-l", "p.zarvo"}, ""},
        {{"-t", "p.zarvo", "p.zarvo"}, ""},
        // The report lines are on standard error here; the one of the file cut short says so.
        {{"-d", "p.zarvo", "-"}, "Extracting 1 file(s) from p.zarvo -0\nWriting big 100000 -> not written\n"},
        {{"-q", "-d", "p.zarvo", "-"}, ""},
    };
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments, output_to(OutputTo::ClosedPipe));
        EXPECT_EQ(run.signal, SIGPIPE) << ::testing::PrintToString(c.arguments) << run.err;
        EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.arguments);
    }
    EXPECT_TRUE(entries_of(folder / "out").empty());
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"big", "out", "p.zarvo"}));
}

// A caller that ignores SIGPIPE asks to hear of the closed pipe instead: it is reported, as any
// failed write, with status 2.
TEST(StandardOutput, ClosedPipeIsReportedWhenTheCallerIgnoresSigpipe) {
    TempFolder folder;
    write_text(folder / "a", "alpha");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "p", "a"}).status, 0);
    RunOptions options = output_to(OutputTo::ClosedPipe);
    options.ignored_signals = {SIGPIPE};
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-l", "p.zarvo"}, {"-d", "p.zarvo", "out"}, {"-q", "-d", "p.zarvo", "-"}}) {
        const RunResult run = run_zarvo(folder.path(), arguments, options);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(run.err, "standard output: write error: Broken pipe\n") << ::testing::PrintToString(arguments);
    }
    EXPECT_TRUE(entries_of(folder / "out").empty());
}

// The reader goes away in the middle of the run: the file already in place stays, the one under
// way is removed.
TEST(StandardOutput, PipeClosedDuringExtractionKeepsTheFilesInPlace) {
    TempFolder folder;
    const Bytes big = text_like_bytes(1 << 20, 32);
    write_bytes(folder / "arc.zarvo", stored_archive({{"small", text_bytes("small")}, {"big", big}}));
    make_dirs(folder / "out");
    // Room for the first write ("Extracting 2 file(s) from arc.zarvo -0\nExtracting out/small 5 -> ",
    // 65 bytes) but not for the second, which closes that line and begins the next.
    StalledRun run(folder.path(), {"arc.zarvo", "out"}, {}, 80);
    ASSERT_TRUE(run.wait_until_stalled());
    EXPECT_EQ(entries_of(folder / "out").size(), 2u);  // small, and big under its temporary name
    const RunResult result = run.close_output();
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries_of(folder / "out"), std::vector<std::string>{"small"});
    EXPECT_EQ(read_text(folder / "out/small"), "small");
}

// A log gets one plain line per file: the prefix, then the closing word or number, with nothing
// between and nothing after, so that `grep ' ok$'` finds every file tested.
TEST(StandardOutput, LogGetsOnePlainLinePerFile) {
    TempFolder folder;
    write_bytes(folder / "big", text_like_bytes(200000, 33));
    write_text(folder / "small", "small");
    const RunResult create = run_zarvo(folder.path(), {"-0", "arc", "big", "small"});
    ASSERT_EQ(create.status, 0);
    EXPECT_EQ(create.out.substr(0, create.out.find("200005 -> ")),
              "Creating archive arc.zarvo with 2 file(s)...\nbig 200000 -> 200005\nsmall 5 -> 10\n");
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0);
    EXPECT_EQ(extract.out.substr(0, extract.out.find("Time ")),
              "Extracting 2 file(s) from arc.zarvo -0\nCreated directory out\n"
              "Extracting out/big 200000 -> done\nExtracting out/small 5 -> done\n");
    const RunResult compare = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(report_of(compare.out, "Comparing out/big 200000 -> "), "identical");
    const RunResult test = run_zarvo(folder.path(), {"-t", "arc.zarvo"});
    EXPECT_EQ(test.out.substr(0, test.out.find("Tested ")),
              "Testing 2 file(s) in arc.zarvo -0\nTesting big 200000 -> ok\nTesting small 5 -> ok\n");
}

// On a terminal the line of a file shows how far the file and the run are, the speed and the
// time left, each time backed over, and wiped before the closing word.
TEST(StandardOutput, TerminalShowsTheProgressOfTheFileAndTheRun) {
    TempFolder folder;
    write_bytes(folder / "big", text_like_bytes(200000, 34));
    write_text(folder / "small", "small");
    constexpr size_t width = 53;
    const std::string wipe = std::string(width, ' ') + std::string(width, '\b');
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-0", "arc", "small", "big"}, {"arc.zarvo", "out"}}) {
        const RunResult run = run_zarvo(folder.path(), arguments, output_to(OutputTo::Terminal));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const size_t first = run.out.find("  8% of file,   8% of run, ");
        ASSERT_NE(first, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(first + 33, 7), " MB/s, ") << run.out;
        EXPECT_EQ(run.out.substr(first + 48, 5 + width), " left" + std::string(width, '\b')) << run.out;
        const std::string closing = arguments[0] == "-0" ? "200005\n" : "done\n";
        EXPECT_NE(run.out.find(wipe + closing), std::string::npos) << run.out;
        // The small file, too short for a count, shows none, and has nothing to wipe.
        EXPECT_NE(run.out.find(arguments[0] == "-0" ? "\nsmall 5 -> 10\n" : "\nExtracting out/small 5 -> done\n"),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(read_bytes(folder / "out/big"), read_bytes(folder / "big"));
}

// A file that says it is longer than it reads, so that compressing it warns after the archive is
// open; empty when this system has none.
std::string shrinking_file() {
    for (const char* path :
         {"/sys/kernel/address_bits", "/sys/kernel/profiling", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat status {};
        if (::stat(path, &status) == 0 && S_ISREG(status.st_mode) && exists(path) &&
            static_cast<off_t>(read_text(path).size()) < status.st_size) {
            return path;
        }
    }
    return "";
}

// Started with descriptors 0 to 2 closed, zarvo would open the archive under one of their numbers
// and write the warnings meant for standard error into it. It opens them on /dev/null first: the
// archive is the one a run with all its streams makes.
TEST(StandardStreams, ClosedAtTheStartReceiveNothingMeantForThem) {
    TempFolder folder;
    const std::string shrinking = shrinking_file();
    if (shrinking.empty()) GTEST_SKIP() << "no file here that reads shorter than its size";
    write_text(folder / "kept", "kept");
    const RunResult with_streams = run_zarvo(folder.path(), {"-0", "with", "kept", shrinking});
    EXPECT_EQ(with_streams.status, 1);
    EXPECT_NE(with_streams.err.find("file shrank"), std::string::npos) << with_streams.err;
    RunOptions closed;
    closed.standard_streams_closed = true;
    EXPECT_EQ(run_zarvo(folder.path(), {"-0", "without", "kept", shrinking}, closed).status, 1);
    EXPECT_EQ(read_bytes(folder / "without.zarvo"), read_bytes(folder / "with.zarvo"));
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"kept", "with.zarvo", "without.zarvo"}));
}

// A signal ignored when the run starts, as under nohup, stays ignored.
TEST(Signals, IgnoredAtTheStartStaysIgnored) {
    TempFolder folder;
    write_bytes(folder / "big", text_like_bytes(100000, 35));
    StalledRun run(folder.path(), {"-0", "arc", "big"}, {SIGHUP, SIGUSR1});
    ASSERT_TRUE(run.wait_until_stalled());
    run.send(SIGHUP);
    run.send(SIGUSR1);
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "big"}));
}

}  // namespace
}  // namespace zarvo::testing
