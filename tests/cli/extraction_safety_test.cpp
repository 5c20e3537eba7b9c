// Whole-program runs: extraction never follows a symbolic link inside the output folder, never
// shows a partial file under its real name, and says why a file was not extracted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// Links already inside the output folder, to a folder and to files: not one is followed, each
// file behind one is reported and skipped, and the others come out.
TEST(ExtractionSafety, LinksInsideTheOutputFolderAreNotFollowed) {
    TempFolder folder;
    make_dirs(folder / "elsewhere");
    write_text(folder / "private", "P");
    make_dirs(folder / "out");
    ASSERT_EQ(::symlink("../elsewhere", (folder / "out/a").c_str()), 0);
    ASSERT_EQ(::symlink("../private", (folder / "out/secret").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere/new", (folder / "out/dangling").c_str()), 0);
    write_bytes(folder / "crafted.zarvo", stored_archive({
                                              {"a/b", text_bytes("into a")},
                                              {"secret", text_bytes("Q")},
                                              {"dangling", text_bytes("made through a link")},
                                              {"ok", text_bytes("fine")},
                                          }));
    const RunResult run = run_zarvo(folder.path(), {"crafted.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(entries_of(folder / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(read_text(folder / "private"), "P");
    EXPECT_EQ(read_text(folder / "out/ok"), "fine");
    EXPECT_EQ(run.err,
              "out/a: symbolic link, not followed\n"
              "out/secret: symbolic link, not followed\n"
              "out/dangling: symbolic link, not followed\n");
    EXPECT_NE(run.out.find("Skipping out/a/b 6 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Skipping out/secret 1 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Skipping out/dangling 19 -> not extracted\n"), std::string::npos) << run.out;
    // Nothing of the private file is shown, not even whether it differs.
    EXPECT_EQ(run.out.find("differ"), std::string::npos);
    EXPECT_EQ(run.out.find("Comparing"), std::string::npos);
}

// A big file first, so that the run can be held in the middle of it.
Bytes big_then_small_archive(const std::string& big_name, const Bytes& big, const std::string& small_name) {
    return stored_archive({{big_name, big}, {small_name, text_bytes("small")}});
}

// A folder swapped for a link while the run is under way is refused as well.
TEST(ExtractionSafety, LinkSwappedInDuringTheRunIsNotFollowed) {
    TempFolder folder;
    const Bytes big = text_like_bytes(8 << 20, 11);
    write_bytes(folder / "arc.zarvo", big_then_small_archive("d/big", big, "d/small"));
    make_dirs(folder / "elsewhere");
    StalledRun run(folder.path(), {"arc.zarvo", "out"});
    ASSERT_TRUE(run.wait_until_stalled());
    std::filesystem::rename(folder / "out/d", folder / "out/moved");
    ASSERT_EQ(::symlink("../elsewhere", (folder / "out/d").c_str()), 0);
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(entries_of(folder / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(result.err, "out/d: symbolic link, not followed\n");
    EXPECT_NE(result.out.find("Skipping out/d/small 5 -> not extracted\n"), std::string::npos) << result.out;
    // The file under way was finished in the folder it was begun in.
    EXPECT_EQ(entries_of(folder / "out/moved"), std::vector<std::string>{"big"});
    EXPECT_EQ(read_bytes(folder / "out/moved/big"), big);
}

// Interrupted by any signal that would end it, the run leaves no partial file under the real
// name and no temporary one; run again, it extracts the file whole.
TEST(ExtractionSafety, InterruptedRunLeavesNoPartialFile) {
    TempFolder folder;
    const Bytes big = text_like_bytes(8 << 20, 12);
    write_bytes(folder / "arc.zarvo", big_then_small_archive("big", big, "small"));
    make_dirs(folder / "out");
    for (const int signal : signals_that_end_a_run()) {
        StalledRun run(folder.path(), {"arc.zarvo", "out"});
        ASSERT_TRUE(run.wait_until_stalled()) << signal;
        EXPECT_FALSE(exists(folder / "out/big")) << signal;  // only under its temporary name
        EXPECT_EQ(entries_of(folder / "out").size(), 1u) << signal;
        EXPECT_EQ(run.interrupt(signal), signal);
        EXPECT_EQ(entries_of(folder / "out"), std::vector<std::string>{}) << signal;
    }
    const RunResult again = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_bytes(folder / "out/big"), big);
}

// A file that appears at the name while the run writes its own copy is kept, not replaced.
TEST(ExtractionSafety, FileThatAppearsMeanwhileIsNotReplaced) {
    TempFolder folder;
    write_bytes(folder / "arc.zarvo", big_then_small_archive("big", text_like_bytes(8 << 20, 13), "small"));
    make_dirs(folder / "out");
    StalledRun run(folder.path(), {"arc.zarvo", "out"});
    ASSERT_TRUE(run.wait_until_stalled());
    write_text(folder / "out/big", "written by someone else");
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(folder / "out/big"), "written by someone else");
    EXPECT_EQ(result.err, "out/big: appeared while being extracted, not replaced\n");
    EXPECT_NE(result.out.find("not extracted\nExtracting out/small 5 -> done"), std::string::npos) << result.out;
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"big", "small"}));
}

// The reason given is that of the call that failed.
TEST(ExtractionSafety, FailuresAreReportedWithTheirRealReason) {
    TempFolder folder;
    // clang-format off
    write_bytes(folder / "arc.zarvo", stored_archive({{"unreadable", text_bytes("u")},
                                                      {"sub/f", text_bytes("f")},
                                                      {"file/g", text_bytes("g")}}));
    // clang-format on
    make_dirs(folder / "out");
    write_text(folder / "out/unreadable", "u");
    write_text(folder / "out/file", "a file where a folder is needed");
    if (!can_run_unprivileged(folder.path())) GTEST_SKIP() << "cannot run without root's rights here";
    ASSERT_EQ(::chmod((folder / "out/unreadable").c_str(), 0), 0);
    ASSERT_EQ(::chmod((folder / "out").c_str(), 0555), 0);
    const RunResult run = run_zarvo(folder.path(), {"arc.zarvo", "out"}, unprivileged());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "out/unreadable: Permission denied\n"
              "out/sub/f: Permission denied\n"
              "out/file/g: Not a directory\n");
    EXPECT_EQ(count_of(run.out, "not extracted\n"), 3u) << run.out;
}

// Names from an archive are printed escaped wherever they appear: they cannot set the window
// title, move the cursor or erase what was printed before them.
TEST(ExtractionSafety, StoredNamesArePrintedEscaped) {
    TempFolder folder;
    // clang-format off
    write_bytes(folder / "crafted.zarvo", stored_archive({
                                              {"title\x1b]0;owned\x07", text_bytes("1")},
                                              {"erase\b\b\b\b\bline", text_bytes("2")},
                                              {"csi\x9b" "2J", text_bytes("3")},
                                              {"c1\xc2\x9b" "2J", text_bytes("4")},
                                              {"broken\xe2\x82", text_bytes("5")},
                                              {"del\x7f", text_bytes("6")},
                                              {"../up\x1b[1A", text_bytes("7")},
                                              {"caf\xc3\xa9 \xe2\x82\xac", text_bytes("8")},
                                          }));
    // clang-format on
    const RunResult run = run_zarvo(folder.path(), {"crafted.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    for (const char* shown :
         {"Extracting out/title\\x1b]0;owned\\x07 1 -> done", "Extracting out/erase\\x08\\x08\\x08\\x08\\x08line 1",
          "Extracting out/csi\\x9b2J 1", "Extracting out/c1\\xc2\\x9b2J 1", "Extracting out/broken\\xe2\\x82 1",
          "Extracting out/del\\x7f 1", "Extracting out/caf\xc3\xa9 \xe2\x82\xac 1 -> done"}) {
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    }
    EXPECT_EQ(run.err, "Unsafe stored name \"../up\\x1b[1A\": not created\n");
    for (const std::string& printed : {run.out, run.err}) {
        for (const char raw : {'\x1b', '\x07', '\b', '\x7f', '\x9b'})
            EXPECT_EQ(printed.find(raw), std::string::npos) << int(raw);
    }
    EXPECT_EQ(read_text(folder / "out/title\x1b]0;owned\x07"), "1");  // the name itself is kept
}

}  // namespace
}  // namespace zarvo::testing
