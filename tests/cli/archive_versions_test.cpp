// Whole-program runs on archives written by earlier versions of zarvo, which must stay readable.
//
// tests/fixtures/version1/version1.zarvo was written by zarvo 0.1.0, whose integrity record
// (version 1) holds checksums only, no modes, times, folders or links. It was made in a folder
// holding notes.txt (the line "An archive of version 1, made by zarvo 0.1.0." three times, mode
// 0600), sub/bytes.bin (the bytes 0 to 255) and the empty sub/empty, with
//     zarvo -1 ../version1 notes.txt sub
#include <gtest/gtest.h>
#include <sys/stat.h>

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
              "file      ?          138  ?                    notes.txt\n"
              "file      ?          256  ?                    sub/bytes.bin\n"
              "file      ?            0  ?                    sub/empty\n" +
                  version1_archive +
                  ": 3 file(s), 394 bytes in 378 archive bytes, level 1; integrity record intact, of version 1: no "
                  "kinds, permissions or times\n");
}

}  // namespace
}  // namespace zarvo::testing
