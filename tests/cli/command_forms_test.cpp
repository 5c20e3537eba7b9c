// Whole-program runs: how the command line names the archive, the inputs and the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// Runs the whole program in a fresh temporary folder and checks how the order and spelling of its
// arguments decide between creating and extracting an archive. A run's exit status, its two output
// streams and the files left behind are the evidence. The text header that starts an archive shows
// which level, names and sizes were chosen, so most creating runs are judged by comparing it
// whole. Several tests then extract what they created, sometimes after renaming the archive to
// change how its name is read.
std::string header_of(const std::string& archive) {
    const std::string bytes = read_text(archive);
    // The end mark is kept, so expected strings end in \x1a too. Without a mark, find gives npos
    // and adding 1 wraps to 0: the result is empty and the comparison fails instead of throwing.
    return bytes.substr(0, bytes.find('\x1a') + 1);
}

// The report ends the run: nothing waits for ENTER, even at a terminal.
TEST(CommandForms, SingleNameCompressesAtTheDefaultLevel) {
    TempFolder folder;
    write_text(folder / "book", "some text");
    const RunResult run = run_zarvo(folder.path(), {"book"}, typed_on_terminal("\n"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(header_of(folder / "book.zarvo"), "zarvo -5 record\r\n9\tbook\r\n\x1a");
    // Picks the first five characters of the last line. The search starts at size - 2 to pass over
    // the final line feed: in "a\nTime 1\n", 9 bytes long, it starts at 7, finds the line feed at
    // 1 and reads from 2.
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1, 5), "Time ") << run.out;
}

TEST(CommandForms, SingleArchiveNameExtractsBesideIt) {
    TempFolder folder;
    make_dirs(folder / "data");
    write_text(folder / "book", "some text");
    // The input lies outside data, so the data/book checked later can only come from the
    // extraction.
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "data/X", "book"}).status, 0);
    // The upper-case ending must still mark the file as an archive.
    std::filesystem::rename(folder / "data/X.zarvo", folder / "data/X.ZARVO");
    const RunResult run = run_zarvo(folder.path(), {"data/X.ZARVO"}, typed_on_terminal("\n"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Extracting 1 file(s) from data/X.ZARVO -1\nExtracting data/book 9 -> done"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_text(folder / "data/book"), "some text");
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1, 5), "Time ") << run.out;
}

// The archive is extracted, as without the level, but the level's being ignored is said on
// standard error, with the command that creates an archive and the one that extracts.
TEST(CommandForms, LevelOptionBeforeAnArchiveIsIgnoredWithAWarning) {
    TempFolder folder;
    make_dirs(folder / "dir");
    write_text(folder / "dir/a", "abc");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "backup", "dir"}).status, 0);
    const RunResult run = run_zarvo(folder.path(), {"-5", "backup.zarvo", "dir"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Extracting 1 file(s) from backup.zarvo -0\n"), std::string::npos) << run.out;
    // The existing dir is taken as the output folder, not as an input, so the stored name dir/a
    // lands below it as dir/dir/a.
    EXPECT_EQ(read_text(folder / "dir/dir/a"), "abc");
    EXPECT_EQ(run.err,
              "zarvo: level -5 ignored: the first name, backup.zarvo, is an archive, which is extracted\n"
              "  to create an archive instead: zarvo -5 backup dir\n"
              "  to extract it:                zarvo -d backup.zarvo dir\n");
    // Still level 0: the ignored -5 did not cause the archive to be written again.
    EXPECT_EQ(header_of(folder / "backup.zarvo"), "zarvo -0 record\r\n3\tdir/a\r\n\x1a");
    // Alone, the archive is extracted beside itself.
    std::filesystem::remove_all(folder / "dir");
    const RunResult alone = run_zarvo(folder.path(), {"backup.zarvo", "-3"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(read_text(folder / "dir/a"), "abc");
    // With a single name there is none to suggest for the new archive, so the hint shows the
    // placeholder ARCHIVE and treats backup.zarvo as the input.
    EXPECT_NE(alone.err.find("  to create an archive instead: zarvo -3 ARCHIVE backup.zarvo\n"), std::string::npos)
        << alone.err;
    // Asked for by -d, the extraction needs no warning.
    const RunResult asked = run_zarvo(folder.path(), {"-5", "-d", "backup.zarvo", "again"});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
}

// Options may come before, between and after the names.
TEST(CommandForms, OptionsAmongTheNames) {
    TempFolder folder;
    write_text(folder / "a", "aa");
    write_text(folder / "b", "bbb");
    ASSERT_EQ(run_zarvo(folder.path(), {"arc", "a", "-0", "b", "--no-record"}).status, 0);
    // The first name became the archive although options separate the others, and --no-record
    // drops the word "record" from the first line.
    EXPECT_EQ(header_of(folder / "arc.zarvo"), "zarvo -0\r\n2\ta\r\n3\tb\r\n\x1a");
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out", "-d", "b"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(entries_of(folder / "out"), std::vector<std::string>{"b"});
    const RunResult test = run_zarvo(folder.path(), {"arc.zarvo", "-t"});
    EXPECT_EQ(test.status, 1);  // no record: not verified
    EXPECT_NE(test.out.find("Testing b 3 -> not verified"), std::string::npos) << test.out;
}

TEST(CommandForms, ExtensionAloneIsAName) {
    TempFolder folder;
    write_text(folder / ".zarvo", "x");
    // A name that is nothing but the extension counts as an ordinary input, so it is compressed
    // and gets the extension added.
    ASSERT_EQ(run_zarvo(folder.path(), {".zarvo"}).status, 0);
    EXPECT_EQ(header_of(folder / ".zarvo.zarvo"), "zarvo -5 record\r\n1\t.zarvo\r\n\x1a");
}

TEST(CommandForms, FirstOfSeveralNamesOnlyNamesTheArchiveWhenMissing) {
    TempFolder folder;
    write_text(folder / "book2", "22");
    const RunResult run = run_zarvo(folder.path(), {"book1", "book2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("not found"), std::string::npos);
    EXPECT_EQ(header_of(folder / "book1.zarvo"), "zarvo -5 record\r\n2\tbook2\r\n\x1a");
    write_text(folder / "book1", "1");
    // Now that book1 exists it is both the archive's name and an input, so the same two names give
    // two entries, and the earlier book1.zarvo is replaced.
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "book1", "book2"}).status, 0);
    EXPECT_EQ(header_of(folder / "book1.zarvo"), "zarvo -0 record\r\n1\tbook1\r\n2\tbook2\r\n\x1a");
}

TEST(CommandForms, TrailingSeparatorNamesTheArchiveInsideTheFolder) {
    TempFolder folder;
    make_dirs(folder / "dir/sub");
    write_text(folder / "dir/sub/f", "f");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "dir/"}).status, 0);
    // The extension is added straight after the separator, which gives dir/.zarvo.
    EXPECT_EQ(header_of(folder / "dir/.zarvo"), "zarvo -0 record\r\n1\tdir/sub/f\r\n\x1a");
    // Names are stored from the named folder on, whatever path leads to it.
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", folder / "dir/sub"}).status, 0);
    EXPECT_EQ(header_of(folder / "arc.zarvo"), "zarvo -0 record\r\n1\tsub/f\r\n\x1a");
}

TEST(CommandForms, ExtractionFolderFromTheSecondName) {
    TempFolder folder;
    write_text(folder / "f", "content");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "f"}).status, 0);
    // Without the extension, only -d tells the program that this is an archive.
    std::filesystem::rename(folder / "arc.zarvo", folder / "plainname");
    const RunResult dash_d = run_zarvo(folder.path(), {"-d", "plainname", "one"});
    EXPECT_EQ(dash_d.status, 0);
    EXPECT_EQ(read_text(folder / "one/f"), "content");
    // With the extension back, the next run extracts without -d.
    std::filesystem::rename(folder / "plainname", folder / "arc.zarvo");
    // A name after the folder chooses what is extracted.
    const RunResult chosen = run_zarvo(folder.path(), {"arc.zarvo", "two", "f"});
    EXPECT_EQ(chosen.status, 0);
    EXPECT_EQ(read_text(folder / "two/f"), "content");
}

}  // namespace
}  // namespace zarvo::testing
