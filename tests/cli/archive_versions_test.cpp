// Whole-program runs on archives written by earlier versions of zarvo, which must stay readable.
//
// tests/fixtures/version1/version1.zarvo was written by zarvo 0.1.0, whose integrity record
// (version 1) holds checksums only, no modes, times, folders or links. It was made in a folder
// holding notes.txt (the line "An archive of version 1, made by zarvo 0.1.0." three times, mode
// 0600), sub/bytes.bin (the bytes 0 to 255) and the empty sub/empty, with
//     zarvo -1 ../version1 notes.txt sub
//
// tests/fixtures/version2/version2.zarvo (record version 2: kinds, modes, times, folders) and
// version3/version3.zarvo (record version 3, which adds owners) hold the same small tree, made
// by tests/fixtures/make_tree_archive.sh, whose opening comment describes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

const std::string version1_archive = std::string(ZARVO_TEST_FIXTURES) + "/version1/version1.zarvo";

Bytes version1_notes() {
    std::string text;
    for (int i = 0; i < 3; ++i) text += "An archive of version 1, made by zarvo 0.1.0.\n";
    return Bytes(text.begin(), text.end());
}

Bytes all_byte_values() {
    Bytes bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

mode_t process_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

uint32_t permissions_of(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(ArchiveVersions, Version1ExtractsVerifiedWithDefaultModes) {
    TempFolder folder;
    const RunResult extract = run_zarvo(folder.path(), {"-d", version1_archive, "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(extract.err, "");
    EXPECT_EQ(read_bytes(folder / "out/notes.txt"), version1_notes());
    EXPECT_EQ(read_bytes(folder / "out/sub/bytes.bin"), all_byte_values());
    EXPECT_EQ(read_bytes(folder / "out/sub/empty"), Bytes{});
    EXPECT_EQ(count_of(extract.out, "done\n"), 3u) << extract.out;
    // The record holds no modes: files get the user's defaults, not the 0600 notes.txt had.
    EXPECT_EQ(permissions_of(folder / "out/notes.txt"), 0666u & ~process_umask());
    EXPECT_EQ(permissions_of(folder / "out/sub"), 0777u & ~process_umask());

    const RunResult test = run_zarvo(folder.path(), {"-t", version1_archive});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_EQ(count_of(test.out, "ok\n"), 3u) << test.out;
}

// Listed from its record: the files are files, but their permissions and times were never kept.
TEST(ArchiveVersions, Version1Lists) {
    TempFolder folder;
    const RunResult list = run_zarvo(folder.path(), {"-l", version1_archive});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "file      ? ?                        138  ?                    notes.txt\n"
              "file      ? ?                        256  ?                    sub/bytes.bin\n"
              "file      ? ?                          0  ?                    sub/empty\n" +
                  version1_archive +
                  ": 3 file(s), 394 bytes in 378 archive bytes, level 1; integrity record intact, of version 1: no "
                  "kinds, permissions or times\n");
}

// The tree of the version-2 and version-3 fixtures.
struct FixtureItem {
    const char* path;
    char kind;  // 'd' folder, 'f' file, 'l' link
    uint32_t mode;
    int64_t seconds;
    uint32_t nanoseconds;
};

const FixtureItem fixture_tree[] = {
    {"tree", 'd', 0700, 1500000000, 0},
    {"tree/link", 'l', 0777, 1400000000, 0},
    {"tree/notes.txt", 'f', 0600, 1000000000, 123456789},
    {"tree/sub", 'd', 0755, 1300000000, 0},
    {"tree/sub/bytes.bin", 'f', 0644, 1100000000, 0},
    {"tree/sub/empty", 'd', 0750, 1200000000, 0},
};

std::string fixture_of(int version) {
    const std::string name = "version" + std::to_string(version);
    return std::string(ZARVO_TEST_FIXTURES) + "/" + name + "/" + name + ".zarvo";
}

std::string fixture_notes() {
    std::string text;
    for (int i = 1; i <= 3; ++i) text += "Line " + std::to_string(i) + " of the notes of a small tree.\n";
    return text;
}

std::string local_time(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    char text[32];
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Every entry comes back with its kind, content, permissions (less the creation mask, but for
// root) and time; the empty folder too. The same for both versions of the record.
TEST(ArchiveVersions, Versions2And3ExtractTheTreeAsItWas) {
    for (const int version : {2, 3}) {
        TempFolder folder;
        const RunResult extract = run_zarvo(folder.path(), {"-d", fixture_of(version), "out"});
        ASSERT_EQ(extract.status, 0) << version << extract.out << extract.err;
        EXPECT_EQ(extract.err, "") << version;
        EXPECT_EQ(read_text(folder / "out/tree/notes.txt"), fixture_notes()) << version;
        EXPECT_EQ(read_bytes(folder / "out/tree/sub/bytes.bin"), all_byte_values()) << version;
        EXPECT_EQ(entries_of(folder / "out/tree/sub/empty"), std::vector<std::string>{}) << version;
        const mode_t mask = ::geteuid() == 0 ? 0 : process_umask();
        for (const FixtureItem& item : fixture_tree) {
            struct stat status {};
            ASSERT_EQ(::lstat((folder / "out/" + item.path).c_str(), &status), 0) << item.path;
            const char kind = S_ISDIR(status.st_mode) ? 'd' : S_ISLNK(status.st_mode) ? 'l' : 'f';
            EXPECT_EQ(kind, item.kind) << version << " " << item.path;
            EXPECT_EQ(status.st_mtim.tv_sec, item.seconds) << version << " " << item.path;
            EXPECT_EQ(static_cast<uint32_t>(status.st_mtim.tv_nsec), item.nanoseconds) << version << " " << item.path;
            if (item.kind != 'l') {
                EXPECT_EQ(status.st_mode & 07777, item.mode & ~mask) << version << " " << item.path;
            }
        }
        char target[64] = {};
        ASSERT_EQ(::readlink((folder / "out/tree/link").c_str(), target, sizeof target - 1), 9);
        EXPECT_STREQ(target, "notes.txt");

        const RunResult test = run_zarvo(folder.path(), {"-t", fixture_of(version)});
        EXPECT_EQ(test.status, 0) << version << test.out << test.err;
        EXPECT_NE(test.out.find("Tested 3 file(s) of " + fixture_of(version) +
                                ": 3 ok, 0 not verified, 0 damaged or incomplete\n"),
                  std::string::npos)
            << test.out;
    }
}

TEST(ArchiveVersions, Versions2And3List) {
    for (const int version : {2, 3}) {
        TempFolder folder;
        const RunResult list = run_zarvo(folder.path(), {"-l", fixture_of(version)});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.err, "");
        std::string expected;
        for (const FixtureItem& item : fixture_tree) {
            const char* kind = item.kind == 'd' ? "folder" : item.kind == 'l' ? "link" : "file";
            const size_t size = item.kind == 'f' ? (item.mode == 0600 ? 111 : 256) : item.kind == 'l' ? 9 : 0;
            // Version 2 keeps no owners; the version-3 fixture's have numbers and no names.
            char line[160];
            std::snprintf(line, sizeof line, "%-6s %04o %-15s %12zu  %-19s  %s\n", kind, item.mode,
                          version == 2 ? "?" : "1234/5678", size, local_time(item.seconds).c_str(), item.path);
            expected += line;
        }
        const size_t archive_size = read_bytes(fixture_of(version)).size();
        expected += fixture_of(version) + ": 2 file(s), 1 link(s), 3 folder(s), 376 bytes in " +
                    std::to_string(archive_size) + " archive bytes, level 1; integrity record intact\n";
        EXPECT_EQ(list.out, expected) << version;
    }
}

// This build writes version 3, and reads back what it writes.
TEST(ArchiveVersions, NewArchivesHoldVersion3) {
    TempFolder folder;
    make_dirs(folder / "in/d");
    write_text(folder / "in/d/f", "content\n");
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "a", "in"}).status, 0);
    const Bytes archive = read_bytes(folder / "a.zarvo");
    ASSERT_GT(archive.size(), 16u);
    const size_t record_length = size_t{archive[archive.size() - 16]} << 24 |
                                 size_t{archive[archive.size() - 15]} << 16 |
                                 size_t{archive[archive.size() - 14]} << 8 | archive[archive.size() - 13];
    ASSERT_LE(record_length, archive.size());
    EXPECT_EQ(archive[archive.size() - record_length + 4], 3);
    EXPECT_EQ(run_zarvo(folder.path(), {"-t", "a.zarvo"}).status, 0);
    EXPECT_EQ(run_zarvo(folder.path(), {"-l", "a.zarvo"}).status, 0);
    const RunResult extract = run_zarvo(folder.path(), {"-d", "a.zarvo", "out"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_text(folder / "out/in/d/f"), "content\n");
}

}  // namespace
}  // namespace zarvo::testing
