// Whole-program runs: the usage text, options and their mistakes, fatal errors and the exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "frontend/cli/command_line.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

const std::string usage_body =
    "\n"
    "To compress:\n"
    "  zarvo -level file               (compresses to file.zarvo)\n"
    "  zarvo -level archive files...   (creates archive.zarvo)\n"
    "  zarvo file                      (level -5)\n"
    "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB a thread)\n"
    "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB a thread), -9 (uses 3600 MB)\n"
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
    "  -0 ... -9       the level, as above (default -5)\n"
    "  -d              extract or compare\n"
    "  -t              test\n"
    "  -l              list\n"
    "  -q              quiet: no report lines, no time and memory report\n"
    "  -c, --stdout    filter: standard input, or the names, to standard output; quiet\n"
    "  --stdin-name NAME\n"
    "                  the stored name of standard input archived as - (default stdin)\n"
    "  --no-record     write no integrity record (changes nothing when extracting)\n"
    "  -j, --jobs N    N threads, each coding or decoding a member (default: a thread per\n"
    "                  core, as many as fit in 80% of the memory free)\n"
    "  --member-size SIZE\n"
    "                  input bytes of a member, or K, M or G of them (0: one member;\n"
    "                  default 32M at -0 to -3, 64M at -4 to -9);\n"
    "                  a thread holds up to a member's output besides its model\n"
    "  --hard-dereference  store every name of a file with hard links as a copy\n"
    "  --no-xattrs     do not store extended attributes (ACLs among them)\n"
    "  --numeric-owner restore (as root) and list owners by number, not by name\n"
    "  -h, --help      this text\n"
    "  --version       the version of zarvo\n";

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

// A program run from a shell: the usage text, and no waiting for a person, at a terminal or not.
TEST(Usage, NoArgumentsPrintsUsageWithoutWaiting) {
    TempFolder folder;
    for (const RunOptions& input : {typed_on_terminal("\n"), with_input("\n"), with_input("")}) {
        const RunResult run = run_zarvo(folder.path(), {}, input);
        EXPECT_EQ(run.status, 0);
        EXPECT_GT(run.out.find('\n'), 0u);  // a title line
        EXPECT_EQ(after_title(run.out), usage_body);
        EXPECT_EQ(run.err, "");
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

// Asked for, wherever it stands among the names: on standard output, with status 0, and the
// rest of the line is not run.
TEST(Usage, HelpAndVersion) {
    TempFolder folder;
    write_text(folder / "file", "f");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"file", "-h"}, {"-1", "file", "--help"}}) {
        const RunResult help = run_zarvo(folder.path(), arguments, typed_on_terminal("\n"));
        EXPECT_EQ(help.status, 0) << arguments.back();
        EXPECT_EQ(after_title(help.out), usage_body) << arguments.back();
        EXPECT_EQ(help.err, "") << arguments.back();
    }
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"file"});
    const RunResult version = run_zarvo(folder.path(), {"--version"}, typed_on_terminal("\n"));
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(is_version_line(version.out)) << version.out;
    EXPECT_EQ(version.err, "");
}

// Each option the parser knows has a line in the options part of the usage text (the levels
// share one, "-0 ... -9").
TEST(Usage, ListsEveryOption) {
    TempFolder folder;
    const std::string out = run_zarvo(folder.path(), {"--help"}).out;
    const size_t options_part = out.find("\nOptions");
    ASSERT_NE(options_part, std::string::npos) << out;
    std::istringstream lines(out.substr(options_part + 1));
    std::set<std::string> listed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string word; words >> word && (word[0] == '-' || word == "...");) {
            if (word.back() == ',') word.pop_back();
            listed.insert(word);
        }
    }
    ASSERT_TRUE(listed.count("-0") && listed.count("-9")) << out;
    for (char digit = '1'; digit <= '8'; ++digit) listed.insert(std::string("-") + digit);
    for (const Option& option : command_line_options()) {
        if (option.letter != '\0') {
            EXPECT_TRUE(listed.count(std::string("-") + option.letter)) << option.letter;
        }
        if (option.word != nullptr) {
            EXPECT_TRUE(listed.count(std::string("--") + option.word)) << option.word;
        }
    }
}

// Anything that starts with a dash and is not an option is a mistake, reported with the usage
// text on standard error and status 2, before anything is made: no more archives named -10.zarvo.
TEST(Usage, UnknownOptionsAreErrors) {
    TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {{"-10"}, "unknown option -10"},
        {{"-5x", "f"}, "unknown option -5x"},
        {{"-x", "f"}, "unknown option -x"},
        {{"f", "--hlep"}, "unknown option --hlep"},
        {{"--helpx"}, "unknown option --helpx"},
        {{"--Version"}, "unknown option --Version"},
        {{"-help"}, "unknown option -help"},
        {{"-old.zarvo"}, "unknown option -old.zarvo"},
        {{"-1", "arc", "-dq", "f"}, "unknown option -dq"},
        {{"--help=1"}, "option --help takes no value"},
        {{"-d", "-l", "a.zarvo"}, "-l: cannot be combined with another of -d, -t and -l"},
    };
    // clang-format on
    write_text(folder / "f", "f");
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments, typed_on_terminal("\n"));
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        const std::string first_line = "zarvo: " + c.message + "\n";
        EXPECT_EQ(run.err.substr(0, first_line.size()), first_line) << run.err;
        EXPECT_EQ(after_title(run.err.substr(std::min(first_line.size(), run.err.size()))), usage_body) << c.message;
    }
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"f"});
}

// A name that starts with a dash is given after "--", or as ./-x; a lone "-" is a name anyway.
TEST(Usage, DashNamesAfterDoubleDashOrAsPaths) {
    TempFolder folder;
    write_text(folder / "-x", "dash x");
    write_text(folder / "-", "dash");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-0", "--", "-x"}, {"./-x", "-0"}}) {
        const RunResult run = run_zarvo(folder.path(), arguments);
        EXPECT_EQ(run.status, 0) << arguments[1] << run.err;
        EXPECT_EQ(read_text(folder / "-x.zarvo").substr(0, 23), "zarvo -0 record\r\n6\t-x\r\n") << arguments[1];
        std::filesystem::remove(folder / "-x.zarvo");
    }
    // A lone dash is standard input: a file of that name is reached as ./-.
    const RunResult both = run_zarvo(folder.path(), {"-0", "arc", "./-", "--", "-x"});
    EXPECT_EQ(both.status, 0) << both.err;
    std::filesystem::remove(folder / "-x");
    std::filesystem::remove(folder / "-");
    const RunResult extract = run_zarvo(folder.path(), {"--", "arc.zarvo"});
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_text(folder / "-x"), "dash x");
    EXPECT_EQ(read_text(folder / "-"), "dash");
}

// An option left without the names it needs is a mistake that a script must see: the usage
// text on standard error, and status 2. Only a bare command line and --help ask for the text.
TEST(Usage, OptionWithoutItsOperandIsAnError) {
    TempFolder folder;
    const std::vector<std::string> cases[] = {
        {"-7"}, {"-d"}, {"-t"}, {"-l"}, {"-q"}, {"--no-record"}, {"--no-record", "-1"}, {"--"}};
    for (const std::vector<std::string>& arguments : cases) {
        const RunResult run = run_zarvo(folder.path(), arguments, typed_on_terminal("\n"));
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_EQ(run.out, "") << arguments[0];
        EXPECT_EQ(after_title(run.err), usage_body) << arguments[0];
    }
    EXPECT_TRUE(entries_of(folder.path()).empty());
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
        {{"-0", "gone1", "gone2"}, "", "gone2: not found, skipping...\nNothing to compress\n\n"},
        {{"text.zarvo", "out"}, "", "text.zarvo: not a zarvo file\n"},
        {{"broken.zarvo", "out"}, "Extracting 1 file(s) from broken.zarvo -0\n", "broken.zarvo: header corrupted at 33\n"},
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
    EXPECT_EQ(run.err, "missing: not found, skipping...\n");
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
    // One member, which opens the big file only after the first report line.
    StalledRun run(folder.path(), {"-0", "--member-size", "0", "arc", "small", "big"});
    ASSERT_TRUE(run.wait_until_stalled());
    std::filesystem::remove(folder / "big");
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("big: cannot be read"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\n2147483648 -> "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zarvo::testing
