// Whole-program runs with -q: no report lines and no time and memory report, but every warning
// and error, and every byte of data asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

TEST(Quiet, RunsThatSucceedPrintNothing) {
    TempFolder folder;
    make_dirs(folder / "in/sub");
    write_text(folder / "in/a", "first file");
    write_text(folder / "in/sub/b", "second file");
    struct Case {
        std::vector<std::string> arguments;
        RunOptions options;
    };
    const Case cases[] = {
        {{"-q", "-1", "arc", "in"}, {}},
        {{"arc", "in", "-q"}, output_to(OutputTo::Terminal)},  // replaces it, at level 5
        {{"-t", "-q", "arc.zarvo"}, {}},
        {{"-q", "arc.zarvo", "out"}, {}},
        {{"-q", "arc.zarvo", "out"}, {}},  // compared with what the first extraction made
        {{"-d", "arc.zarvo", "-q", "out2", "in/sub"}, output_to(OutputTo::Terminal)},
    };
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments, c.options);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.arguments) << run.err;
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(read_text(folder / "out/in/sub/b"), "second file");
    EXPECT_EQ(read_text(folder / "out2/in/sub/b"), "second file");
    EXPECT_FALSE(exists(folder / "out2/in/a"));
    // A listing is what was asked for: -q leaves it be.
    const RunResult list = run_zarvo(folder.path(), {"-q", "-l", "arc.zarvo"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("in/sub/b\n"), std::string::npos) << list.out;
}

// The report lines that go to standard error when the data take standard output go nowhere;
// the data still come out whole.
TEST(Quiet, DataToStandardOutputStillComeOut) {
    TempFolder folder;
    write_text(folder / "a", "alpha\n");
    write_text(folder / "b", "beta\n");
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "arc", "a", "b"}).status, 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "-d", "arc.zarvo", "-"}, {"-d", "arc.zarvo", "-", "-q"}}) {
        const RunResult run = run_zarvo(folder.path(), arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "alpha\nbeta\n");
        EXPECT_EQ(run.err, "");
    }
    const RunResult chosen =
        run_zarvo(folder.path(), {"-q", "-d", "arc.zarvo", "-", "b"}, output_to(OutputTo::Terminal));
    EXPECT_EQ(chosen.out, "beta\n");
}

// Warnings and errors stay, on standard error, and the status says what happened.
TEST(Quiet, WarningsAndErrorsStay) {
    TempFolder folder;
    make_dirs(folder / "in");
    write_text(folder / "in/a", "aaaaaaaaaaaaaaaaaaaa");
    const RunResult left_out = run_zarvo(folder.path(), {"-q", "-0", "arc", "in", "missing"});
    EXPECT_EQ(left_out.status, 1);
    EXPECT_EQ(left_out.out, "");
    EXPECT_EQ(left_out.err, "missing: not found, skipping...\n");

    // A changed byte of a stored file: the file is not extracted, and says why.
    std::string archive = read_text(folder / "arc.zarvo");
    const size_t data = archive.find("aaaa", archive.find('\x1a'));
    ASSERT_NE(data, std::string::npos);
    archive[data] = 'b';
    write_text(folder / "damaged.zarvo", archive);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "damaged.zarvo", "out"}, {"-q", "-t", "damaged.zarvo"}}) {
        const RunResult damaged = run_zarvo(folder.path(), arguments);
        EXPECT_EQ(damaged.status, 1) << arguments[1];
        EXPECT_EQ(damaged.out, "") << arguments[1];
        EXPECT_NE(damaged.err.find("in/a: "), std::string::npos) << damaged.err;
    }
    EXPECT_FALSE(exists(folder / "out/in/a"));

    // Fatal errors: their messages too.
    const RunResult nothing = run_zarvo(folder.path(), {"-q", "-0", "gone1", "gone2"});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(nothing.out, "");
    EXPECT_NE(nothing.err.find("Nothing to compress\n"), std::string::npos) << nothing.err;
    const RunResult missing = run_zarvo(folder.path(), {"-q", "-t", "absent.zarvo"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "absent.zarvo: No such file or directory\n");
}

// Every warning and error is on standard error, where -q leaves it: the inputs left out and not
// found, what is not an archive or has a damaged header, and the messages of fatal errors. Standard
// output holds report lines only.
TEST(Quiet, EveryWarningAndErrorIsOnStandardError) {
    TempFolder folder;
    write_text(folder / "in5.tar", std::string(5000, 't'));
    make_socket(folder / "socket");
    write_text(folder / "text.zarvo", "not an archive\r\n");
    write_text(folder / "broken.zarvo", "zarvo -0\r\n5\tname without line end\n\x1a");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"-1", "arcB", "in5.tar", "/nonexistent", "socket"},
         1,
         "/nonexistent: not found, skipping...\nsocket: socket ignored\n"},
        {{"-t", "text.zarvo"}, 2, "text.zarvo: not a zarvo file\n"},
        {{"-d", "broken.zarvo", "out"}, 2, "broken.zarvo: header corrupted at 33\n"},
        {{"-0", "gone1", "gone2"}, 2, "gone2: not found, skipping...\nNothing to compress\n\n"},
    };
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            std::vector<std::string> arguments = c.arguments;
            if (quiet) arguments.insert(arguments.begin(), "-q");
            const RunResult run = run_zarvo(folder.path(), arguments);
            const std::string what = ::testing::PrintToString(arguments);
            EXPECT_EQ(run.status, c.status) << what;
            EXPECT_EQ(run.err, c.err) << what;
            if (quiet) {
                EXPECT_EQ(run.out, "") << what;
            } else {
                EXPECT_EQ(run.out.find(": "), std::string::npos) << what << "\n" << run.out;
            }
        }
    }
}

}  // namespace
}  // namespace zarvo::testing
