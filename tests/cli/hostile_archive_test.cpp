// Whole-program runs on archives that were made by hand, cut short or cannot be written to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// No stored name reaches outside the output folder; each such file is skipped like one that
// cannot be created, and the files after it still come out right.
TEST(HostileArchive, NamesLeadingOutOfTheOutputFolderAreNotCreated) {
    TempFolder folder;
    make_dirs(folder / "work");
    const std::string absolute = folder / "absolute_x";
    const bool tmp_x_existed = exists("/tmp/x");
    write_bytes(folder / "work/crafted.zarvo", stored_archive({
                                                   {"../x", text_bytes("up")},
                                                   {absolute, text_bytes("abs")},
                                                   {"/tmp/x", text_bytes("tmp")},
                                                   {"", text_bytes("nameless")},
                                                   {"a/../../y", text_bytes("sneaky")},
                                                   {"ok.txt", text_bytes("fine")},
                                               }));
    const RunResult run = run_zarvo(folder / "work", {"-d", "crafted.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(exists(folder / "work/x"));
    EXPECT_FALSE(exists(absolute));
    if (!tmp_x_existed) {
        EXPECT_FALSE(exists("/tmp/x"));
    }
    EXPECT_FALSE(exists(folder / "work/y"));
    EXPECT_FALSE(exists(folder / "work/out/a"));
    EXPECT_EQ(read_text(folder / "work/out/ok.txt"), "fine");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "work/out"), {}), 1);
    EXPECT_NE(run.out.find("Skipping out/../x 2 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Skipping out/ 8 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Extracting out/ok.txt 4 -> done\n"), std::string::npos) << run.out;
    EXPECT_EQ(count_of(run.out, "not extracted\n"), 5u);
    EXPECT_NE(run.err.find("Unsafe stored name \"../x\": not created\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Unsafe stored name \"\": not created\n"), std::string::npos) << run.err;
    EXPECT_EQ(count_of(run.err, "\n"), 5u) << run.err;
}

// -t and -l judge names as extraction does: a file, link or folder that extraction would refuse
// to make is damage of the archive, status 1, whatever its bytes; the files after it still test
// ok. With a record and without one.
TEST(HostileArchive, TestAndListingRefuseTheNamesExtractionRefuses) {
    TempFolder folder;
    const std::vector<StoredFile> files = {{"../evil", text_bytes("evil")},
                                           {"/etc/evil2", text_bytes("evil2")},
                                           {"d/", text_bytes("slash")},
                                           {"ok", text_bytes("fine")}};
    write_bytes(folder / "with.zarvo", stored_archive_with_tree_record(files, {}, {"../up", "fine"}));
    write_bytes(folder / "without.zarvo", stored_archive(files));
    const std::string refusals =
        "Unsafe stored name \"../evil\": extraction would not create it\n"
        "Unsafe stored name \"/etc/evil2\": extraction would not create it\n"
        "Stored name \"d/\" names a folder, not a file: extraction would not create it\n";
    const std::string folder_refusal = "Unsafe stored name \"../up\": extraction would not create it\n";
    for (const std::string archive : {"with.zarvo", "without.zarvo"}) {
        const bool with = archive == "with.zarvo";
        const RunResult test = run_zarvo(folder.path(), {"-t", archive});
        EXPECT_EQ(test.status, 1) << archive;
        EXPECT_EQ(report_of(test.out, "Testing ../evil 4 -> "), "damaged") << archive;
        EXPECT_EQ(report_of(test.out, "Testing /etc/evil2 5 -> "), "damaged") << archive;
        EXPECT_EQ(report_of(test.out, "Testing d/ 5 -> "), "damaged") << archive;
        EXPECT_EQ(report_of(test.out, "Testing ok 4 -> "), with ? "ok" : "not verified") << archive;
        EXPECT_NE(test.out.find("Tested 4 file(s) of " + archive + ": " + (with ? "1 ok, 0" : "0 ok, 1") +
                                " not verified, 3 damaged or incomplete\n"),
                  std::string::npos)
            << test.out;
        EXPECT_EQ(test.err, (with ? folder_refusal : "") + refusals) << archive;

        const RunResult list = run_zarvo(folder.path(), {"-l", archive});
        EXPECT_EQ(list.status, 1) << archive;
        EXPECT_NE(list.out.find(with ? "; integrity record intact, but the archive is damaged\n"
                                     : "; no integrity record: kinds, permissions and times unknown; the archive is "
                                       "damaged\n"),
                  std::string::npos)
            << list.out;
        EXPECT_EQ(list.err, (with ? folder_refusal : "") + refusals) << archive;
    }
}

// The limits of a stored name, 4095 bytes and 1024 levels: a name beyond either is refused by
// extraction before anything is made for it, and by -t and -l, as damage; a name at the limit
// is kept. Folders made in one walk are printed on one line, so a deep name costs output in
// proportion to its length.
TEST(HostileArchive, NamesBeyondTheLimitsOfLengthAndDepthAreRefused) {
    TempFolder folder;
    const auto levels = [](const std::string& top, int count) {
        std::string name = top;
        for (int k = 2; k < count; ++k) name += "/d";
        return name + "/f";
    };
    // Components of 100 bytes, as a system allows.
    const auto of_length = [](const std::string& top, size_t length) {
        std::string name = top;
        while (name.size() + 101 < length) name += "/" + std::string(99, 'x');
        return name + "/" + std::string(length - name.size() - 1, 'y');
    };
    const std::string deepest = levels("deep", 1024);
    const std::string too_deep = levels("deeper", 1025);
    const std::string longest = of_length("long", 4095);
    const std::string too_long = of_length("longer", 4096);
    ASSERT_EQ(longest.size(), 4095u);
    ASSERT_EQ(too_long.size(), 4096u);
    write_bytes(folder / "arc.zarvo", stored_archive_with_tree_record({{deepest, text_bytes("at the limit")},
                                                                       {too_deep, text_bytes("beyond")},
                                                                       {longest, text_bytes("at the limit")},
                                                                       {too_long, text_bytes("beyond")},
                                                                       {"ok", text_bytes("fine")}},
                                                                      {}, {}));
    const std::string deep_refusal = "Stored name \"" + too_deep + "\" is more than 1024 levels deep";
    const std::string long_refusal = "Stored name \"" + too_long + "\" is longer than 4095 bytes";

    // The longest name would make a path longer than the tests can remove: not extracted here.
    const RunResult run = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "deep", "deeper", "longer", "ok"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, deep_refusal + ": not created\n" + long_refusal + ": not created\n");
    EXPECT_EQ(read_text(folder / ("out/" + deepest)), "at the limit");
    EXPECT_EQ(read_text(folder / "out/ok"), "fine");
    EXPECT_EQ(entries_of(folder / "out"), (std::vector<std::string>{"deep", "ok"}));
    EXPECT_EQ(report_of(run.out, "Skipping out/" + too_deep + " 6 -> "), "not extracted");
    const std::string made = "Created 1023 directories: out/deep to out/" + deepest.substr(0, deepest.size() - 2);
    EXPECT_NE(run.out.find(made + "\n"), std::string::npos) << run.out.substr(0, 300);
    // Each name printed once or twice, besides a little for each file: not once per level.
    EXPECT_LT(run.out.size(), 2 * (deepest.size() + too_deep.size() + too_long.size()) + 1000);

    const RunResult test = run_zarvo(folder.path(), {"-t", "arc.zarvo"});
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(report_of(test.out, "Testing " + deepest + " 12 -> "), "ok");
    EXPECT_EQ(report_of(test.out, "Testing " + longest + " 12 -> "), "ok");
    EXPECT_EQ(report_of(test.out, "Testing " + too_deep + " 6 -> "), "damaged");
    EXPECT_EQ(report_of(test.out, "Testing " + too_long + " 6 -> "), "damaged");
    const std::string judged =
        deep_refusal + ": extraction would not create it\n" + long_refusal + ": extraction would not create it\n";
    EXPECT_EQ(test.err, judged);
    const RunResult list = run_zarvo(folder.path(), {"-l", "arc.zarvo"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, judged);
}

// Cut anywhere after its first line, an archive without the integrity record decodes as far as
// it can and then stops: every file it could not restore in full is named and not extracted, none
// of them says "done", and the archive is reported as truncated. Intact, nothing is reported.
TEST(HostileArchive, TruncatedArchivesAreReported) {
    TempFolder folder;
    const Bytes text = text_like_bytes(20000, 3);
    const Bytes noise = random_bytes(5000, 4);
    write_bytes(folder / "text", text);
    write_bytes(folder / "noise", noise);
    for (const char* level : {"-0", "-1", "-4"}) {
        ASSERT_EQ(run_zarvo(folder.path(), {"--no-record", level, "arc", "text", "noise"}).status, 0);
        const Bytes archive = read_bytes(folder / "arc.zarvo");
        const size_t header = header_length(archive);
        const RunResult intact = run_zarvo(folder.path(), {"arc.zarvo", std::string("intact") + level});
        EXPECT_EQ(intact.status, 0) << level << intact.err;
        EXPECT_EQ(intact.err, "");
        // At the coded levels the last byte alone is not always missed: the decoder may then
        // take another path through its last bits and read no further than an intact archive.
        const size_t tail = std::string(level) == "-0" ? 1 : 16;
        for (const size_t cut :
             {header - 1, header, header + 3, header + (archive.size() - header) / 2, archive.size() - tail}) {
            write_bytes(folder / "cut.zarvo", Bytes(archive.begin(), archive.begin() + static_cast<long>(cut)));
            const std::string out = std::string("cut") + level + "_" + std::to_string(cut);
            const RunResult run = run_zarvo(folder.path(), {"cut.zarvo", out});
            SCOPED_TRACE(std::string(level) + " cut at " + std::to_string(cut));
            EXPECT_EQ(run.status, 1) << run.out;
            std::string expected_err;
            for (const auto& [name, content] : {std::pair{"text", &text}, std::pair{"noise", &noise}}) {
                const std::string path = out + "/" + name;
                // Appended, not "literal" + string: g++ 12 at -O3 warns there of an overlap that
                // cannot happen.
                std::string size = " ";
                size.append(std::to_string(content->size())).append(" -> ");
                if (exists(folder / path)) {
                    EXPECT_EQ(read_bytes(folder / path), *content) << name;
                    EXPECT_EQ(report_of(run.out, "Extracting " + path + size), "done");
                } else {
                    // Stopped inside the file, or before it began.
                    const std::string extracting = report_of(run.out, "Extracting " + path + size);
                    EXPECT_EQ(extracting != "(no line)" ? extracting : report_of(run.out, "Skipping " + path + size),
                              "not extracted")
                        << run.out;
                    expected_err += path + ": incomplete, the archive ends before this file does\n";
                }
            }
            EXPECT_NE(expected_err, "") << "no file is missing";
            EXPECT_EQ(run.err, expected_err + "cut.zarvo: archive is truncated or damaged\n");
        }
    }
}

// A header that lists nothing, or only empty files, loses nothing however short the coded data:
// no warning, at the stored and at a coded level.
TEST(HostileArchive, ArchivesListingNoBytesExtractWithoutWarning) {
    TempFolder folder;
    for (const std::string header : {"zarvo -0\r\n\x1a", "zarvo -5\r\n\x1a", "zarvo -5\r\n0\tempty\r\n\x1a"}) {
        write_bytes(folder / "none.zarvo", Bytes(header.begin(), header.end()));
        const RunResult run = run_zarvo(folder.path(), {"none.zarvo", "out"});
        EXPECT_EQ(run.status, 0) << header << run.out;
        EXPECT_EQ(run.err, "") << header;
    }
}

// Nine empty blocks in a row are no archive of ours: the file is not extracted, and the archive
// is reported as damaged.
TEST(HostileArchive, RunOfEmptyBlocksIsReportedAsDamage) {
    TempFolder folder;
    std::string archive = "zarvo -0\r\n1\tq\r\n\x1a";
    for (int k = 0; k < 9; ++k) archive += std::string(5, '\0');
    archive += std::string("\0\0\0\0\x01", 5) + "A";
    write_bytes(folder / "empty_blocks.zarvo", Bytes(archive.begin(), archive.end()));
    const RunResult run = run_zarvo(folder.path(), {"empty_blocks.zarvo", "out"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err,
              "out/q: its data in the archive is damaged\nempty_blocks.zarvo: archive is truncated or damaged\n");
    EXPECT_NE(run.out.find("Extracting out/q 1 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_FALSE(exists(folder / "out/q"));
}

TEST(HostileArchive, ReadOnlyArchiveExtracts) {
    TempFolder folder;
    write_text(folder / "f", "read only");
    ASSERT_EQ(run_zarvo(folder.path(), {"-2", "arc", "f"}).status, 0);
    std::filesystem::remove(folder / "f");
    if (!can_run_unprivileged(folder.path())) GTEST_SKIP() << "cannot run without root's rights here";
    ASSERT_EQ(::chmod((folder / "arc.zarvo").c_str(), 0444), 0);
    const RunResult run = run_zarvo(folder.path(), {"arc.zarvo"}, unprivileged("\n"));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_text(folder / "f"), "read only");
}

// A failed write is never reported as success: a file that cannot be written completely is
// not extracted (and not left half-written), and an archive that cannot be written ends the run.
TEST(HostileArchive, WriteErrors) {
    TempFolder folder;
    write_bytes(folder / "big", text_like_bytes(100000, 6));
    write_text(folder / "small", "small");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "big", "small"}).status, 0);
    make_dirs(folder / "limited");
    std::filesystem::rename(folder / "big", folder / "limited/big");
    std::filesystem::rename(folder / "small", folder / "limited/small");

    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"}, with_file_size_limit(50000));
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.out.find("Extracting out/big 100000 -> "), std::string::npos);
    EXPECT_NE(extract.out.find("not extracted\n"), std::string::npos);
    EXPECT_NE(extract.err.find("out/big: write error: File too large\n"), std::string::npos) << extract.err;
    EXPECT_FALSE(exists(folder / "out/big"));
    EXPECT_EQ(read_text(folder / "out/small"), "small");

    const RunResult create = run_zarvo(folder.path(), {"-0", "arc2", "limited"}, with_file_size_limit(50000));
    EXPECT_EQ(create.status, 2);
    EXPECT_NE(create.err.find("arc2.zarvo: write error: File too large\n"), std::string::npos) << create.err;
}

// A temporary file that cannot be written in full makes the transform check fail: that segment
// is stored plainly, and the next file is checked and coded as usual.
TEST(HostileArchive, FailedTransformCheckStoresOnlyThatSegmentPlainly) {
    TempFolder folder;
    std::string sentence_run;
    while (sentence_run.size() < 100000) sentence_run += "The quick brown fox jumps over the lazy dog. ";
    write_text(folder / "big", sentence_run);
    write_text(folder / "small", "a small file after the big one");
    const RunResult create = run_zarvo(folder.path(), {"-1", "arc", "big", "small"}, with_file_size_limit(50000));
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    EXPECT_EQ(create.err.rfind("Transform fails at ", 0), 0u) << create.err;
    EXPECT_NE(create.err.find(" decoded=-1, skipping...\n"), std::string::npos) << create.err;
    EXPECT_EQ(count_of(create.err, "Transform fails"), 1u) << create.err;
    EXPECT_NE(create.out.find("\nbig 100035 -> "), std::string::npos) << create.out;
    EXPECT_NE(create.out.find("\nsmall 30 -> "), std::string::npos) << create.out;
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_text(folder / "out/big"), sentence_run);
    EXPECT_EQ(read_text(folder / "out/small"), "a small file after the big one");
}

// A stored name whose last component is empty or "." names a folder: it is refused as such,
// not taken for a file that appeared while being extracted, and nothing is made for it.
TEST(HostileArchive, StoredNamesOfFoldersAreRefused) {
    TempFolder folder;
    write_bytes(folder / "crafted.zarvo", stored_archive({{"d/", text_bytes("slash")},
                                                          {"e/.", text_bytes("dot")},
                                                          {".", text_bytes("here")},
                                                          {"ok", text_bytes("fine")}}));
    const RunResult run = run_zarvo(folder.path(), {"crafted.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Stored name \"d/\" names a folder, not a file: not created\n"
              "Stored name \"e/.\" names a folder, not a file: not created\n"
              "Stored name \".\" names a folder, not a file: not created\n");
    EXPECT_NE(run.out.find("Skipping out/d/ 5 -> not extracted\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_text(folder / "out/ok"), "fine");
    EXPECT_EQ(entries_of(folder / "out"), std::vector<std::string>{"ok"});
}

// Something that is not an archive is turned away at its first bytes, however long it is; and a
// first line longer than any zarvo writes is not read to its end. The bare magic is still a
// first line.
TEST(HostileArchive, WhatIsNotAnArchiveIsNotReadFurther) {
    TempFolder folder;
    write_text(folder / "long_line.zarvo", "zarvo -5" + std::string(1 << 20, 'x') + "\r\n\x1a");
    const std::string archive = folder / "long_line.zarvo";
    const RunResult run = run_zarvo(folder.path(), {"-t", archive});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, archive + ": not a zarvo file\n");
    write_text(folder / "bare.zarvo", "zarvo -\r\n\x1a");
    const RunResult bare = run_zarvo(folder.path(), {"-t", "bare.zarvo"});
    EXPECT_EQ(bare.status, 0) << bare.out << bare.err;
    EXPECT_NE(bare.out.find("Testing 0 file(s) in bare.zarvo -5\n"), std::string::npos) << bare.out;
}

// Anything but a regular file named as an archive, a FIFO, a device, a folder or a terminal as
// /dev/stdin, is refused before a byte is read and never waited for (a FIFO without a writer
// kept the run waiting in open); -t and -l go on to the next archive, and the status is that of
// an archive that cannot be read.
TEST(HostileArchive, ArchivesThatAreNotRegularFilesAreRefusedAtOnce) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo.zarvo").c_str(), 0600), 0);
    make_dirs(folder / "folder.zarvo");
    write_text(folder / "f", "fine");
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "ok", "f"}).status, 0);
    const std::string refused =
        "fifo.zarvo: not a regular file, not read\n/dev/zero: not a regular file, not "
        "read\nfolder.zarvo: not a regular file, not read\n";
    for (const char* mode : {"-t", "-l"}) {
        const RunResult run = run_zarvo(folder.path(), {mode, "fifo.zarvo", "/dev/zero", "folder.zarvo", "ok.zarvo"});
        EXPECT_EQ(run.status, 2) << mode;
        EXPECT_EQ(run.err, refused) << mode;
        EXPECT_NE(run.out.find(" archives: 1 sound, 0 "), std::string::npos) << mode << run.out;
        EXPECT_NE(run.out.find(", 3 not readable\n"), std::string::npos) << mode << run.out;
    }
    const RunResult extract = run_zarvo(folder.path(), {"-d", "fifo.zarvo", "out"});
    EXPECT_EQ(extract.status, 2);
    EXPECT_EQ(extract.err, "fifo.zarvo: not a regular file, not read\n");
    EXPECT_FALSE(exists(folder / "out"));
    const RunResult terminal = run_zarvo(folder.path(), {"-l", "/dev/stdin"}, typed_on_terminal(""));
    EXPECT_EQ(terminal.status, 2);
    EXPECT_EQ(terminal.err, "/dev/stdin: not a regular file, not read\n");
}

// The header's lines are counted at LF and parsed at CR: a crafted header on which the two
// disagree (here, one that would give a name with a line feed in it) is damage, and nothing is
// extracted from it.
TEST(HostileArchive, HeaderWhoseLineEndsDisagreeIsRefused) {
    TempFolder folder;
    const std::string header = "zarvo -0\r\n5\ta\n6\tb\r\n7\tc\rZ9\td\r\n\x1a";
    Bytes archive(header.begin(), header.end());
    for (const char* content : {"aaaaa", "bbbbbb", "ccccccc"}) {
        const Bytes block = stored_archive({{"x", text_bytes(content)}});
        archive.insert(archive.end(), block.begin() + static_cast<long>(header_length(block)), block.end());
    }
    write_bytes(folder / "crafted.zarvo", archive);
    const RunResult run = run_zarvo(folder.path(), {"crafted.zarvo", "out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "crafted.zarvo: header corrupted at 13\n");
    EXPECT_FALSE(exists(folder / "out"));
}

TEST(HostileArchive, ExistingDirectoryInPlaceOfAFile) {
    TempFolder folder;
    write_text(folder / "f", "x");
    write_text(folder / "g", "y");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "f", "g"}).status, 0);
    make_dirs(folder / "out/f");
    const RunResult run = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Skipping out/f 1 -> not extracted\nExtracting out/g 1 -> done"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "out/f: exists and is not a regular file\n");
    EXPECT_EQ(read_text(folder / "out/g"), "y");
}

}  // namespace
}  // namespace zarvo::testing
