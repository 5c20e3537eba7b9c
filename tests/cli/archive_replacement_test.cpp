// Whole-program runs: the archive being written. It is made under a temporary name beside its
// own and takes its name only when complete, so the file that had the name stays whole until
// then, a link there is replaced instead of written through, and a run that fails or is
// interrupted leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// A good archive of the file "kept" in `folder`, which the tests then try to lose.
Bytes make_good_archive(const TempFolder& folder, const std::string& name) {
    make_dirs(folder / "old");
    write_text(folder / "old/kept", "the good archive's file");
    const RunResult run = run_zarvo(folder.path(), {"-1", name, "old/kept"});
    if (run.status != 0) ADD_FAILURE() << run.out << run.err;
    return read_bytes(folder / (name + ".zarvo"));
}

TEST(ArchiveReplacement, TheArchiveNamedAsAnInputIsNotArchivedIntoItself) {
    TempFolder folder;
    make_good_archive(folder, "keep");
    write_text(folder / "h", "hhh");
    const RunResult run = run_zarvo(folder.path(), {"-0", "keep", "h", "keep.zarvo"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "keep.zarvo: archive being written, not archived\n");
    EXPECT_EQ(run.out.find("not found"), std::string::npos) << run.out;
    EXPECT_EQ(header_of(folder / "keep.zarvo"), "zarvo -0 record\r\n3\th\r\n\x1a");
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"h", "keep.zarvo", "old"}));

    // The archive of a folder is made inside it: made again, it leaves its old self out.
    make_dirs(folder / "photos");
    write_text(folder / "photos/p1", "p1");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "photos/"}).status, 0);
    const RunResult again = run_zarvo(folder.path(), {"-0", "photos/"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "photos/.zarvo: archive being written, not archived\n");
    EXPECT_EQ(header_of(folder / "photos/.zarvo"), "zarvo -0 record\r\n2\tphotos/p1\r\n\x1a");
}

// A symbolic link at the archive's name is replaced by the archive; what it pointed to is
// untouched.
TEST(ArchiveReplacement, LinkAtTheArchiveNameIsReplacedNotWrittenThrough) {
    TempFolder folder;
    write_text(folder / "precious", "not an archive");
    write_text(folder / "f", "f");
    ASSERT_EQ(::symlink("precious", (folder / "arc.zarvo").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/at/all", (folder / "dangling.zarvo").c_str()), 0);
    for (const char* name : {"arc", "dangling"}) {
        const RunResult run = run_zarvo(folder.path(), {"-0", name, "f"});
        EXPECT_EQ(run.status, 0) << name << run.err;
        const std::string archive = folder / (std::string(name) + ".zarvo");
        EXPECT_FALSE(std::filesystem::is_symlink(archive)) << name;
        EXPECT_EQ(header_of(archive), "zarvo -0 record\r\n1\tf\r\n\x1a") << name;
    }
    EXPECT_EQ(read_text(folder / "precious"), "not an archive");
    EXPECT_FALSE(exists(folder / "nowhere"));
}

// A folder at the archive's name can never be replaced: the run says so before it lists or
// codes anything, and leaves the folder as it was.
TEST(ArchiveReplacement, FolderAtTheArchiveNameIsFoundFirst) {
    TempFolder folder;
    make_dirs(folder / "out.zarvo/inside");
    write_text(folder / "big", "some bytes to compress");
    const RunResult run = run_zarvo(folder.path(), {"-5", "out", "big"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "out.zarvo: Is a directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"big", "out.zarvo"}));
    EXPECT_EQ(entries_of(folder / "out.zarvo"), std::vector<std::string>{"inside"});
}

// The new archive keeps the old one's protection: a private archive stays private, and one that
// may not be written to is not replaced.
TEST(ArchiveReplacement, TheOldArchivesPermissionsHold) {
    TempFolder folder;
    const Bytes good = make_good_archive(folder, "arc");
    write_text(folder / "f", "f");
    ASSERT_EQ(::chmod((folder / "arc.zarvo").c_str(), 0640), 0);
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "f"}).status, 0);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "arc.zarvo").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(header_of(folder / "arc.zarvo"), "zarvo -0 record\r\n1\tf\r\n\x1a");

    write_bytes(folder / "arc.zarvo", good);
    if (!can_run_unprivileged(folder.path())) GTEST_SKIP() << "cannot run without root's rights here";
    ASSERT_EQ(::chmod((folder / "arc.zarvo").c_str(), 0444), 0);
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "f"}, unprivileged());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "arc.zarvo: Permission denied\n");
    EXPECT_EQ(read_bytes(folder / "arc.zarvo"), good);
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "f", "old"}));
}

// A write that fails (here at a file size limit, as on a full disk) ends the run; the archive
// that had the name is still there, whole, and nothing else is left. The limit's signal, which
// would end the run at once, is ignored by zarvo itself: the write fails with EFBIG instead.
TEST(ArchiveReplacement, FailedRunLeavesTheOldArchiveWhole) {
    TempFolder folder;
    const Bytes good = make_good_archive(folder, "arc");
    make_dirs(folder / "new");
    write_bytes(folder / "new/big", random_bytes(100000, 7));
    for (const bool signal_ignored_by_caller : {true, false}) {
        RunOptions limited = with_file_size_limit(50000);
        limited.ignore_file_size_signal = signal_ignored_by_caller;
        const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "new"}, limited);
        EXPECT_EQ(run.status, 2) << signal_ignored_by_caller;
        EXPECT_NE(run.err.find("arc.zarvo: write error: File too large\n"), std::string::npos) << run.err;
        EXPECT_EQ(read_bytes(folder / "arc.zarvo"), good);
        EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "new", "old"}));
    }
}

// Interrupted in the middle of a file by any signal that would end it, the run removes its
// temporary archive and ends by that signal; the old archive is whole.
TEST(ArchiveReplacement, InterruptedRunLeavesTheOldArchiveWhole) {
    TempFolder folder;
    const Bytes good = make_good_archive(folder, "arc");
    make_dirs(folder / "new");
    write_bytes(folder / "new/big", text_like_bytes(8 << 20, 9));
    for (const int signal : signals_that_end_a_run()) {
        StalledRun run(folder.path(), {"-0", "arc", "new"});
        ASSERT_TRUE(run.wait_until_stalled()) << signal;
        // Under way: the archive is being written beside its name.
        EXPECT_EQ(entries_of(folder.path()).size(), 4u) << signal;
        EXPECT_EQ(run.interrupt(signal), signal);
        EXPECT_EQ(read_bytes(folder / "arc.zarvo"), good) << signal;
        EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "new", "old"})) << signal;
    }
}

}  // namespace
}  // namespace zarvo::testing
