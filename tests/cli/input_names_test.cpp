// Whole-program runs: which stored names an archive gets, and what is said about an input that
// cannot have one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

std::string header_of(const std::string& archive) {
    const std::string bytes = read_text(archive);
    return bytes.substr(0, bytes.find('\x1a') + 1);
}

// Two different files under one stored name could never both be extracted: the second is left
// out and said so. The same file named twice, under whatever path, is stored once.
TEST(StoredNames, DifferentFilesUnderOneNameAreNotBothArchived) {
    TempFolder folder;
    make_dirs(folder / "home/a");
    make_dirs(folder / "home/b");
    make_dirs(folder / "home/c");
    write_text(folder / "home/a/notes.txt", "A's notes");
    write_text(folder / "home/b/notes.txt", "B's notes");
    ASSERT_EQ(::link((folder / "home/a/notes.txt").c_str(), (folder / "home/c/notes.txt").c_str()), 0);

    const RunResult run = run_zarvo(folder.path(), {"-0", "backup", "home/a/notes.txt", "home/b/notes.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "home/b/notes.txt: stored name already used by another file, not archived\n");
    EXPECT_EQ(header_of(folder / "backup.zarvo"), "zarvo -0 record\r\n9\tnotes.txt\r\n\x1a");
    const RunResult extract = run_zarvo(folder.path(), {"backup.zarvo", "out"});
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_text(folder / "out/notes.txt"), "A's notes");

    // One file, named twice and through a second hard link, under one stored name: one list
    // line, and a note for each of the others.
    const RunResult same =
        run_zarvo(folder.path(), {"-0", "same", "home/a/notes.txt", "home/a/notes.txt", "home/c/notes.txt"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err,
              "home/a/notes.txt: named twice, stored once\n"
              "home/c/notes.txt: named twice, stored once\n");
    EXPECT_EQ(header_of(folder / "same.zarvo"), "zarvo -0 record\r\n9\tnotes.txt\r\n\x1a");
}

// A folder named twice, by the same path or by others that lead to it, or named once more as the
// archive's name, is stored once; its files are in the archive once each.
TEST(StoredNames, TheSameInputNamedTwiceIsStoredOnce) {
    TempFolder folder;
    make_dirs(folder / "d/sub");
    write_text(folder / "d/a", "first file");
    write_text(folder / "d/sub/b", "second file");
    const std::string absolute = folder / "d";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{"-1", "d", "d"}, "d: named twice, stored once\n"},
        {{"-1", "arc", "d", "./d", absolute},
         "./d: named twice, stored once\n" + absolute + ": named twice, stored once\n"},
        {{"-1", "arc", "d/", "d/sub/.."}, absolute + ": named twice, stored once\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments);
        const std::string archive = folder / (c.arguments[1] + ".zarvo");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(header_of(archive), "zarvo -1 record\r\n10\td/a\r\n11\td/sub/b\r\n\x1a") << c.arguments[2];
        EXPECT_NE(run.out.find("Creating archive " + c.arguments[1] + ".zarvo with 2 file(s)...\n"), std::string::npos)
            << run.out;
        const RunResult list = run_zarvo(folder.path(), {"-l", archive});
        EXPECT_NE(list.out.find(": 2 file(s), 0 link(s), 2 folder(s), 21 bytes"), std::string::npos) << list.out;
        ::unlink(archive.c_str());
    }
}

// Different names that lead to one place on extraction meet as exact duplicates do: "./f" and
// "f", or a file "a" and a folder "a" that another entry needs. The first one listed is kept,
// the other is reported and left out (a folder with all it holds), and the archive extracts
// whole.
TEST(StoredNames, NamesThatMeetOnExtractionAreNotBothArchived) {
    TempFolder folder;
    make_dirs(folder / "p");
    make_dirs(folder / "q");
    make_dirs(folder / "x");
    make_dirs(folder / "y/a");
    write_text(folder / "p/f", "p's f");
    write_text(folder / "q/f", "q's f");
    write_text(folder / "x/a", "x's a");
    write_text(folder / "y/a/b", "y's a/b");
    struct Case {
        std::vector<std::string> inputs;
        std::string err;
        std::string list;  // the header's list lines
        std::map<std::string, std::string> extracted;
    };
    const Case cases[] = {
        {{"p/.", "q/f"},
         "q/f: stored name already used by another file, not archived\n",
         "5\t./f\r\n",
         {{"f", "p's f"}}},
        {{"x/a", "y/a"}, "y/a: stored name already used by another file, not archived\n", "5\ta\r\n", {{"a", "x's a"}}},
        {{"y/a", "x/a"},
         "x/a: stored name is a folder of other entries, not archived\n",
         "7\ta/b\r\n",
         {{"a/b", "y's a/b"}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string archive = "arc" + std::to_string(index++);
        std::vector<std::string> arguments = {"-1", archive};
        arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
        const RunResult run = run_zarvo(folder.path(), arguments);
        EXPECT_EQ(run.status, 1) << archive;
        EXPECT_EQ(run.err, c.err) << archive;
        EXPECT_EQ(header_of(folder / (archive + ".zarvo")), "zarvo -1 record\r\n" + c.list + "\x1a") << archive;
        const RunResult extract = run_zarvo(folder.path(), {archive + ".zarvo", "out_" + archive});
        EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
        for (const auto& [name, content] : c.extracted) {
            EXPECT_EQ(read_text(folder / ("out_" + archive + "/" + name)), content) << archive;
        }
    }
}

TEST(StoredNames, FoldersFromTwoPlacesWithTheSameFileNames) {
    TempFolder folder;
    make_dirs(folder / "x/docs");
    make_dirs(folder / "y/docs");
    write_text(folder / "x/docs/report", "x report");
    write_text(folder / "y/docs/report", "y report");
    write_text(folder / "y/docs/summary", "y summary");
    const RunResult run = run_zarvo(folder.path(), {"-0", "both", "x/docs", "y/docs"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "y/docs/report: stored name already used by another file, not archived\n");
    EXPECT_EQ(header_of(folder / "both.zarvo"), "zarvo -0 record\r\n8\tdocs/report\r\n9\tdocs/summary\r\n\x1a");
}

// Without drive letters a colon is an ordinary character: these names are stored whole and
// come back under them, and an archive named so extracts beside itself.
TEST(StoredNames, ColonsAreOrdinaryCharacters) {
    TempFolder folder;
    make_dirs(folder / "c:");
    write_text(folder / "c:/f", "in c:");
    write_text(folder / "a:data", "a:data");
    write_text(folder / "d:", "d:");
    make_dirs(folder / "b");
    write_text(folder / "b/data", "b/data");
    const RunResult run = run_zarvo(folder.path(), {"-0", "x:arc", "c:", "a:data", "d:", "b/data"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(header_of(folder / "x:arc.zarvo"), "zarvo -0 record\r\n5\tc:/f\r\n6\ta:data\r\n2\td:\r\n6\tdata\r\n\x1a");

    make_dirs(folder / "elsewhere");
    ::rename((folder / "x:arc.zarvo").c_str(), (folder / "elsewhere/x:arc.zarvo").c_str());
    const RunResult extract = run_zarvo(folder / "elsewhere", {"x:arc.zarvo"});
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_text(folder / "elsewhere/c:/f"), "in c:");
    EXPECT_EQ(read_text(folder / "elsewhere/a:data"), "a:data");
    EXPECT_EQ(read_text(folder / "elsewhere/d:"), "d:");
    EXPECT_EQ(read_text(folder / "elsewhere/data"), "b/data");
}

// A backslash is an ordinary character here: a name that holds one, or ends in one, is stored as
// it is and comes back under it.
TEST(StoredNames, BackslashesAreOrdinaryCharacters) {
    TempFolder folder;
    write_text(folder / "a\\b", "in a\\b");
    write_text(folder / "c\\", "in c\\");
    make_dirs(folder / "d\\");
    write_text(folder / "d\\/f", "in d\\/f");
    const RunResult run = run_zarvo(folder.path(), {"-0", "b", "a\\b", "c\\", "d\\"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(header_of(folder / "b.zarvo"), "zarvo -0 record\r\n6\ta\\b\r\n5\tc\\\r\n7\td\\/f\r\n\x1a");
    const RunResult extract = run_zarvo(folder.path(), {"b.zarvo", "out"});
    EXPECT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_text(folder / "out/a\\b"), "in a\\b");
    EXPECT_EQ(read_text(folder / "out/c\\"), "in c\\");
    EXPECT_EQ(read_text(folder / "out/d\\/f"), "in d\\/f");
}

// An input that cannot be archived is reported once, with its reason, and never again as
// "not found".
TEST(StoredNames, InputsThatCannotBeArchivedAreReportedOnce) {
    TempFolder folder;
    write_text(folder / "kept", "k");
    make_socket(folder / "socket");
    make_dirs(folder / "only_socket");
    make_socket(folder / "only_socket/s");
    struct Case {
        const char* input;
        const char* reported;
        int status;  // a socket is passed over, as it is by tar, and is no failure
    };
    const Case cases[] = {
        {"socket", "socket: socket ignored\n", 0},
        {"only_socket", "only_socket/s: socket ignored\n", 0},
    };
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "kept", c.input});
        EXPECT_EQ(run.status, c.status) << c.input;
        EXPECT_EQ(run.err, c.reported) << c.input;
        EXPECT_EQ(run.out.find("not found"), std::string::npos) << c.input << "\n" << run.out;
    }
    const RunResult missing = run_zarvo(folder.path(), {"-0", "arc", "kept", "missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "missing: not found, skipping...\n");
}

// A walked name that holds control characters or broken UTF-8 is printed escaped; valid UTF-8
// prints as it is.
TEST(StoredNames, WalkedNamesArePrintedEscaped) {
    TempFolder folder;
    make_dirs(folder / "t");
    write_text(folder / "t/clear\x1b[2Jscreen", "1");
    write_text(folder / "t/caf\xc3\xa9", "2");
    // clang-format off
    write_text(folder / "t/lone\x9b" "byte", "3");
    // clang-format on
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "t"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("t/clear\\x1b[2Jscreen 1 -> "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("t/caf\xc3\xa9 1 -> "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("t/lone\\x9bbyte 1 -> "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x9b'), std::string::npos);
}

}  // namespace
}  // namespace zarvo::testing
