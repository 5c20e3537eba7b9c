// Whole-program runs on archives whose record (version 3) marks entries: changed while being
// archived (never extracted), torn (extracted with a warning), parts of a file cut across members
// (reported, never extracted, never written anywhere), and entries of the other kinds and with
// the details a record keeps (a FIFO, a hard link, extended attributes), which are restored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "frontend/extract/stored_archives.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// Entry by entry: a plain file, one changed while archived (its bytes are filler), one torn, a
// FIFO, a hard link to the first, a file with an extended attribute, the first part of a file
// that continues in a next member; and a folder with an extended attribute.
Bytes marked_archive() {
    const std::vector<ArchiveFile> files = {{"whole", "whole\n"}, {"changed", std::string(5, '\xFF')},
                                            {"torn", "torn\n"},   {"fifo", ""},
                                            {"hard", ""},         {"attrs", "attrs\n"},
                                            {"part", "part\n"}};
    return level0_archive(files, RecordKind::Version3, {"dir"},
                          [](IntegrityRecord& r) {
                              r.entries[1].flags = entry_changed;
                              r.entries[2].flags = entry_torn;
                              r.entries[3].kind = RecordedKind::Fifo;
                              r.entries[4].kind = RecordedKind::HardLink;
                              r.extras_for(4).first_name = r.add_bytes("whole", 5);
                              const PooledBytes name = r.add_bytes("user.note", 9);
                              const PooledBytes value = r.add_bytes("v", 1);
                              r.extras_for(5).xattrs = r.add_xattrs({&name, 1}, {&value, 1});
                              r.entries[6].flags = entry_continues;
                              r.folder_extras.push_back(FolderExtras{0, r.add_xattrs({&name, 1}, {&value, 1})});
                          })
        .bytes;
}

const char* const withheld_names[] = {"changed", "part"};

// The value of the extended attribute `name` of `path`, or "(none)".
std::string attribute_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "(none)" : std::string(value, static_cast<size_t>(length));
}

TEST(RecordMarks, ExtractionTakesTheMarksOfTheRecord) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult run = run_zarvo(folder.path(), {"-d", "m.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(report_of(run.out, "Extracting out/whole 6 -> "), "done");
    EXPECT_EQ(report_of(run.out, "Extracting out/torn 5 -> "), "may be torn");
    EXPECT_EQ(report_of(run.out, "Extracting out/changed 5 -> "), "not extracted");
    EXPECT_EQ(report_of(run.out, "Extracting out/fifo fifo -> "), "done");
    EXPECT_NE(run.out.find("Linking out/hard => out/whole\n"), std::string::npos) << run.out;
    EXPECT_EQ(report_of(run.out, "Extracting out/attrs 6 -> "), "done");
    EXPECT_EQ(run.err,
              "out/changed: changed while being archived, its bytes in the archive are filler\n"
              "out/torn: changed while being archived, it may be torn (parts of two versions)\n"
              "out/part: a part of a file cut across members whose other parts are missing or do not agree: not "
              "restored\n");
    EXPECT_EQ(read_text(folder / "out/whole"), "whole\n");
    EXPECT_EQ(read_text(folder / "out/torn"), "torn\n");
    EXPECT_EQ(read_text(folder / "out/hard"), "whole\n");
    struct stat status {};
    ASSERT_EQ(::lstat((folder / "out/fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(::lstat((folder / "out/hard").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(attribute_of(folder / "out/attrs", "user.note"), "v");
    EXPECT_EQ(attribute_of(folder / "out/dir", "user.note"), "v");
    // Nothing is made for what is not restored: no file, no temporary left behind.
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"attrs", "dir", "fifo", "hard", "torn", "whole"}));

    // Extracted again, what is there is compared; the others are still left out.
    const RunResult again = run_zarvo(folder.path(), {"-d", "m.zarvo", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(report_of(again.out, "Comparing out/whole 6 -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/torn 5 -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/fifo fifo -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/hard => out/whole -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Extracting out/part 5 -> "), "not extracted");
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"attrs", "dir", "fifo", "hard", "torn", "whole"}));
}

// An entry without content whose record vouches for content is not made.
TEST(RecordMarks, AnEntryWithoutContentChecksAsOthersDo) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", level0_archive({{"fifo", ""}}, RecordKind::Version3, {}, [](IntegrityRecord& r) {
                                        r.entries[0].kind = RecordedKind::Fifo;
                                        r.entries[0].content_crc = 1;
                                    }).bytes);
    const RunResult run = run_zarvo(folder.path(), {"-d", "m.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "out/fifo: checksum mismatch, the archive's copy is damaged\nm.zarvo: archive is truncated or damaged\n");
    EXPECT_FALSE(exists(folder / "out/fifo"));
}

// To standard output only the files that are restored go, the torn one with its warning, each
// file's bytes once whatever names it has.
TEST(RecordMarks, StandardOutputGetsOnlyWhatIsRestored) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult run = run_zarvo(folder.path(), {"-d", "m.zarvo", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "whole\ntorn\nattrs\n");
    for (const char* name : withheld_names) {
        EXPECT_NE(run.err.find(std::string("Writing ") + name), std::string::npos) << name << run.err;
        EXPECT_NE(run.err.find(std::string(name) + ": "), std::string::npos) << name << run.err;
    }
    EXPECT_NE(run.err.find("torn: changed while being archived, it may be torn"), std::string::npos) << run.err;
    // A hard link chosen alone brings its first name's bytes.
    const RunResult hard = run_zarvo(folder.path(), {"-d", "m.zarvo", "-", "hard"});
    EXPECT_EQ(hard.status, 0) << hard.err;
    EXPECT_EQ(hard.out, "whole\n");
}

TEST(RecordMarks, TestCountsEachApart) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult test = run_zarvo(folder.path(), {"-t", "m.zarvo"});
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(report_of(test.out, "Testing whole 6 -> "), "ok");
    EXPECT_EQ(report_of(test.out, "Testing changed 5 -> "), "incomplete");
    EXPECT_EQ(report_of(test.out, "Testing torn 5 -> "), "may be torn");
    EXPECT_EQ(report_of(test.out, "Testing fifo 0 -> "), "ok");
    EXPECT_EQ(report_of(test.out, "Testing hard 0 -> "), "ok");
    // A part whose file goes on in a member that the archive does not have is damage.
    EXPECT_EQ(report_of(test.out, "Testing part 5 -> "), "damaged");
    EXPECT_NE(test.out.find("Tested 7 file(s) of m.zarvo: 4 ok, 0 not verified, 2 damaged or incomplete, 1 may be "
                            "torn\n"),
              std::string::npos)
        << test.out;
}

// Listed with their kinds, owners and what a hard link links to. The part whose file goes on in a
// member the archive does not have is damage.
TEST(RecordMarks, ListingShowsKindsAndWhatIsNotRestored) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult list = run_zarvo(folder.path(), {"-l", "m.zarvo"});
    EXPECT_EQ(list.status, 1) << list.err;
    EXPECT_EQ(list.err, "part: a part of a file cut across members whose other parts are missing or do not agree\n");
    EXPECT_NE(list.out.find("fifo   0640 root/root                  0  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("hlink  0640 root/root                  0  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  hard => whole\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("m.zarvo: 5 file(s), 0 link(s), 2 other entries, 1 folder(s), 27 bytes in "),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("; integrity record intact, but the archive is damaged\n"), std::string::npos) << list.out;
    const RunResult numeric = run_zarvo(folder.path(), {"-l", "--numeric-owner", "m.zarvo"});
    EXPECT_NE(numeric.out.find("fifo   0640 0/0                        0  "), std::string::npos) << numeric.out;
}

}  // namespace
}  // namespace zarvo::testing
