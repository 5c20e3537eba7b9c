// Whole-program runs on archives whose record (version 3) marks entries: changed while being
// archived (never extracted), torn (extracted with a warning), and entries of kinds or with
// details this version does not restore (reported, never extracted, never written anywhere).
#include <gtest/gtest.h>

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

const char* const withheld_names[] = {"changed", "fifo", "hard", "attrs", "part"};

TEST(RecordMarks, ExtractionTakesTheMarksOfTheRecord) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult run = run_zarvo(folder.path(), {"-d", "m.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(report_of(run.out, "Extracting out/whole 6 -> "), "done");
    EXPECT_EQ(report_of(run.out, "Extracting out/torn 5 -> "), "may be torn");
    EXPECT_EQ(report_of(run.out, "Extracting out/changed 5 -> "), "not extracted");
    EXPECT_EQ(report_of(run.out, "Extracting out/fifo 0 -> "), "not extracted");
    EXPECT_EQ(report_of(run.out, "Extracting out/attrs 6 -> "), "not extracted");
    EXPECT_EQ(run.err,
              "out/dir: has extended attributes, which this version of zarvo does not restore\n"
              "out/changed: changed while being archived, its bytes in the archive are filler\n"
              "out/torn: changed while being archived, it may be torn (parts of two versions)\n"
              "out/fifo: a FIFO, which this version of zarvo does not restore\n"
              "out/hard: a hard link, which this version of zarvo does not restore\n"
              "out/attrs: has extended attributes, which this version of zarvo does not restore\n"
              "out/part: a part of a file cut across members whose other parts are missing or do not agree: not "
              "restored\n");
    EXPECT_EQ(read_text(folder / "out/whole"), "whole\n");
    EXPECT_EQ(read_text(folder / "out/torn"), "torn\n");
    // Nothing is made for what is not restored: no file, no temporary left behind. The folder
    // is made, without its attribute.
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"dir", "torn", "whole"}));

    // Extracted again, the files there are compared; the others are still left out.
    const RunResult again = run_zarvo(folder.path(), {"-d", "m.zarvo", "out"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(report_of(again.out, "Comparing out/whole 6 -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/torn 5 -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Extracting out/part 5 -> "), "not extracted");
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"dir", "torn", "whole"}));
}

// To standard output only the files that are restored go, the torn one with its warning.
TEST(RecordMarks, StandardOutputGetsOnlyWhatIsRestored) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult run = run_zarvo(folder.path(), {"-d", "m.zarvo", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "whole\ntorn\n");
    for (const char* name : withheld_names) {
        EXPECT_NE(run.err.find(std::string("Writing ") + name), std::string::npos) << name << run.err;
        EXPECT_NE(run.err.find(std::string(name) + ": "), std::string::npos) << name << run.err;
    }
    EXPECT_NE(run.err.find("torn: changed while being archived, it may be torn"), std::string::npos) << run.err;
}

TEST(RecordMarks, TestCountsEachApart) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult test = run_zarvo(folder.path(), {"-t", "m.zarvo"});
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(report_of(test.out, "Testing whole 6 -> "), "ok");
    EXPECT_EQ(report_of(test.out, "Testing changed 5 -> "), "incomplete");
    EXPECT_EQ(report_of(test.out, "Testing torn 5 -> "), "may be torn");
    EXPECT_EQ(report_of(test.out, "Testing fifo 0 -> "), "not supported");
    EXPECT_EQ(report_of(test.out, "Testing hard 0 -> "), "not supported");
    // A part whose file goes on in a member that the archive does not have is damage.
    EXPECT_EQ(report_of(test.out, "Testing part 5 -> "), "damaged");
    EXPECT_NE(test.err.find("dir: has extended attributes, which this version of zarvo does not restore\n"),
              std::string::npos)
        << test.err;
    EXPECT_NE(test.out.find("Tested 7 file(s) of m.zarvo: 1 ok, 0 not verified, 2 damaged or incomplete, 1 may be "
                            "torn, 3 not supported, 1 folder(s) not supported\n"),
              std::string::npos)
        << test.out;
}

// Listed with their kinds; the summary counts the entries and folders this version does not
// restore in full. The part whose file goes on in a member the archive does not have is damage.
TEST(RecordMarks, ListingShowsKindsAndWhatIsNotRestored) {
    TempFolder folder;
    write_bytes(folder / "m.zarvo", marked_archive());
    const RunResult list = run_zarvo(folder.path(), {"-l", "m.zarvo"});
    EXPECT_EQ(list.status, 1) << list.err;
    EXPECT_EQ(list.err, "part: a part of a file cut across members whose other parts are missing or do not agree\n");
    EXPECT_NE(list.out.find("fifo   0640            0  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("hlink  0640            0  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("m.zarvo: 5 file(s), 0 link(s), 2 other entries, 1 folder(s), 27 bytes in "),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("; integrity record intact, but the archive is damaged; 4 entries or folders this version "
                            "of zarvo does not restore in full\n"),
              std::string::npos)
        << list.out;
}

}  // namespace
}  // namespace zarvo::testing
