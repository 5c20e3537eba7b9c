// Whole-program runs: the usage text, the pause, fatal errors and the exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

const std::string usage_body =
    "\n"
    "To compress or extract, drop a file or folder on the zarvo icon.\n"
    "The output will be put in the same folder as the input.\n"
    "\n"
    "Or from a command window: To compress:\n"
    "  zarvo -level file               (compresses to file.zarvo)\n"
    "  zarvo -level archive files...   (creates archive.zarvo)\n"
    "  zarvo file                      (level -5, pause when done)\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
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
    "\n";

const std::string pause_prompt = "\nClose this window or press ENTER to continue...\n";

// "zarvo MAJOR.MINOR.PATCH" and a line end.
bool is_version_line(const std::string& out) {
    const std::string prefix = "zarvo ";
    if (out.rfind(prefix, 0) != 0 || out.size() < prefix.size() + 6 || out.back() != '\n') return false;
    int dots = 0;
    bool digit_before = false;
    for (size_t i = prefix.size(); i + 1 < out.size(); ++i) {
        const char c = out[i];
        if (c == '.' && digit_before) {
            ++dots;
            digit_before = false;
        } else if (c >= '0' && c <= '9') {
            digit_before = true;
        } else {
            return false;
        }
    }
    return dots == 2 && digit_before;
}

// The title line is ours to word; everything after it is fixed.
std::string after_title(const std::string& out) { return out.substr(out.find('\n') + 1); }

TEST(Usage, NoArgumentsPrintsUsageThenPauses) {
    TempFolder folder;
    const RunResult run = run_zarvo(folder.path(), {}, typed_on_terminal("\n"));
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.out.find('\n'), 0u);  // a title line
    EXPECT_EQ(after_title(run.out), usage_body + pause_prompt);
    EXPECT_EQ(run.err, "");
}

// Only a person at a terminal is waited for; from a file or a pipe nothing is read.
TEST(Usage, PausesOnlyForATerminal) {
    TempFolder folder;
    for (const std::string& input : {std::string("\n"), std::string()}) {
        const RunResult run = run_zarvo(folder.path(), {}, with_input(input));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(after_title(run.out), usage_body);
    }
}

// Each run of a loop over names read from a pipe leaves the rest of the list to the loop.
TEST(Usage, RunsInALoopOverPipedNamesLeaveTheNamesAlone) {
    TempFolder folder;
    for (const char* name : {"a", "b", "c"}) write_text(folder / name, name);
    const std::string script =
        "printf '%s\\n' a b c | while read f; do '" + std::string(ZARVO_BINARY) + "' \"$f\" >/dev/null; done";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.path().c_str()) == 0) ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(exists(folder / (std::string(name) + ".zarvo"))) << name;
}

// Only these exact words are options of their own; asked for by name, neither waits.
TEST(Usage, HelpAndVersion) {
    TempFolder folder;
    const RunResult help = run_zarvo(folder.path(), {"--help"}, typed_on_terminal("\n"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(after_title(help.out), usage_body);
    EXPECT_FALSE(exists(folder / "--help.zarvo"));
    const RunResult version = run_zarvo(folder.path(), {"--version"}, typed_on_terminal("\n"));
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(is_version_line(version.out)) << version.out;
    EXPECT_EQ(version.err, "");
}

// Every other word that starts with a dash keeps its old meaning: a name.
TEST(Usage, OtherDashWordsAreNames) {
    TempFolder folder;
    for (const char* name : {"-10", "-5x", "--helpx", "--Version", "-help"}) {
        write_text(folder / name, name);
        const RunResult run = run_zarvo(folder.path(), {name});
        EXPECT_EQ(run.status, 0) << name << run.out;
        EXPECT_TRUE(exists(folder / (std::string(name) + ".zarvo"))) << name;
    }
    std::filesystem::rename(folder / "-10.zarvo", folder / "-old.zarvo");
    std::filesystem::remove(folder / "-10");
    const RunResult extract = run_zarvo(folder.path(), {"-old.zarvo"});
    EXPECT_EQ(extract.status, 0) << extract.out;
    EXPECT_EQ(read_text(folder / "-10"), "-10");
}

// An option left without the names it needs is a mistake that a script must see: the usage
// text, no pause, and status 2. Only a bare command line and --help ask for the text.
TEST(Usage, OptionWithoutItsOperandIsAnError) {
    TempFolder folder;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-7"}, {"-d"}, {"-t"}, {"--no-record"}, {"--no-record", "-1"}}) {
        const RunResult run = run_zarvo(folder.path(), arguments, typed_on_terminal("\n"));
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_EQ(after_title(run.out), usage_body) << arguments[0];
    }
    EXPECT_TRUE(entries_of(folder.path()).empty());
}

TEST(Usage, InvalidOption) {
    TempFolder folder;
    const RunResult alone = run_zarvo(folder.path(), {"-x"}, typed_on_terminal("\n"));
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.out, "Valid options are -0 through -9, -d, -l or -t\n\n" + pause_prompt);
    const RunResult with_name = run_zarvo(folder.path(), {"-x", "file"});
    EXPECT_EQ(with_name.status, 2);
    EXPECT_EQ(with_name.out, "Valid options are -0 through -9, -d, -l or -t\n\n");
}

TEST(ExitStatus, FatalErrorsEndWithTwo) {
    TempFolder folder;
    write_text(folder / "text.zarvo", "not an archive\r\n");
    write_text(folder / "broken.zarvo", "zarvo -0\r\n5\tname without line end\n\x1a");
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    // clang-format off
    const Case cases[] = {
        {{"-0", "gone1", "gone2"}, "gone2: not found, skipping...\nNothing to compress\n\n", ""},
        {{"text.zarvo", "out"}, "text.zarvo: not a zarvo file\n", ""},
        {{"broken.zarvo", "out"}, "Extracting 1 file(s) from broken.zarvo -0\nbroken.zarvo: header corrupted at 33\n", ""},
        {{"-d", "absent", "out"}, "", "absent: No such file or directory\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments[1];
        EXPECT_EQ(run.out, c.out) << c.arguments[1];
        EXPECT_EQ(run.err, c.err) << c.arguments[1];
    }
    EXPECT_FALSE(exists(folder / "gone1.zarvo"));  // nothing to compress: no archive is made
}

// A later input that is not there is skipped and the archive is made of the others, but the
// run reports that it did not do all it was asked.
TEST(ExitStatus, MissingLaterInputEndsWithOne) {
    TempFolder folder;
    write_text(folder / "a", "aaa");
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "a", "missing"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("missing: not found, skipping...\n"), std::string::npos);
    EXPECT_EQ(read_text(folder / "arc.zarvo").substr(0, 23), std::string("zarvo -0 record\r\n3\ta\r\n\x1a"));
}

// The report's sum of the sizes passes 2^31 for files the format allows: it is formed in 64
// bits. The 2 GiB file is listed (a sparse file), then removed while the run waits, so that the
// archive holds filler for it, the quickest way to store 2 GiB (about 2 GB of disk for a while).
TEST(RunReport, SumOfSizesPast2GiB) {
    TempFolder folder;
    // The vanished file's filler is written in full: 2 GiB of archive for a moment.
    if (std::filesystem::space(folder.path()).available < (uint64_t{5} << 30)) {
        GTEST_SKIP() << "needs 5 GiB of free disk for a 2 GiB archive";
    }
    write_text(folder / "small", "s");
    write_text(folder / "big", "");
    ASSERT_EQ(::truncate((folder / "big").c_str(), 2147483647), 0);
    StalledRun run(folder.path(), {"-0", "arc", "small", "big"});
    ASSERT_TRUE(run.wait_until_stalled());
    std::filesystem::remove(folder / "big");
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("big: cannot be read"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\n2147483648 -> "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zarvo::testing
