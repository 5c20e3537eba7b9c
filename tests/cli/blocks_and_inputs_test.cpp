// Whole-program runs: what the block stream of a stored archive holds for x86 code and JPEG
// images, and inputs that cannot be archived.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// These match the type field of the blocks that stored_blocks parses out of an archive.
constexpr int plain = 0, jpeg = 1, x86 = 2;

// Returns the header up to and including its 0x1A byte, so no block data enters a comparison.
// Without that byte, find gives npos, npos + 1 wraps to 0 and the result is empty, which fails
// every comparison made here.
std::string header_of(const std::string& archive) {
    const std::string bytes = read_text(archive);
    return bytes.substr(0, bytes.find('\x1a') + 1);
}

// Level 0 leaves block bodies uncoded, so an archive's blocks can be checked for type, length and
// content directly.
TEST(Blocks, ExecutableAndEmbeddedJpegGetTheirOwnBlocks) {
    TempFolder folder;
    const Bytes program = read_bytes(ZARVO_BINARY);
    Bytes mixed = text_like_bytes(20000, 8);
    const Bytes image = tiny_jpeg();
    // Splitting 20000 bytes at 10000 gives the image plain neighbours on both sides, hence the
    // three blocks expected below: plain, jpeg, plain.
    mixed.insert(mixed.begin() + 10000, image.begin(), image.end());
    write_bytes(folder / "program", program);
    write_bytes(folder / "mixed", mixed);

    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "program", "mixed"}).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    // Sizes go in the order of the names on the command line, so files[0] holds the blocks of
    // program and files[1] those of mixed.
    const auto files =
        stored_blocks(archive, {static_cast<uint32_t>(program.size()), static_cast<uint32_t>(mixed.size())});

    int x86_blocks = 0;
    // Each comparison adds 0 or 1. Only a lower bound is checked, since the block count depends on
    // how the zarvo binary was built.
    for (const Block& block : files[0]) x86_blocks += block.type == x86;
    EXPECT_GE(x86_blocks, 1);
    EXPECT_EQ(files[0].front().type, plain);  // x86 code starts after at least one plain byte

    // Must be an ASSERT: the lines below index up to files[1][2].
    ASSERT_EQ(files[1].size(), 3u);
    EXPECT_EQ(files[1][0].type, plain);
    EXPECT_EQ(files[1][0].length, 10000u);
    EXPECT_EQ(files[1][1].type, jpeg);
    EXPECT_EQ(files[1][1].length, image.size());
    // body_offset counts from the start of the whole archive, not of the file's blocks.
    EXPECT_EQ(Bytes(archive.begin() + static_cast<long>(files[1][1].body_offset),
                    archive.begin() + static_cast<long>(files[1][1].body_offset + image.size())),
              image);
    EXPECT_EQ(files[1][2].type, plain);

    make_dirs(folder / "out");
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_bytes(folder / "out/program"), program);
    EXPECT_EQ(read_bytes(folder / "out/mixed"), mixed);
}

TEST(Inputs, OnlySocketsArePassedOver) {
    TempFolder folder;
    make_dirs(folder / "t/sub");
    write_text(folder / "t/kept", "kept");
    write_text(folder / "t/tab\tname", "x");
    ASSERT_EQ(::mkfifo((folder / "t/fifo").c_str(), 0600), 0);
    make_socket(folder / "t/socket");
    // A link that leads back up the tree is kept as the link it is, never walked.
    ASSERT_EQ(::symlink("../..", (folder / "t/sub/up").c_str()), 0);
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "t"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(header_of(folder / "arc.zarvo"),
              std::string("zarvo -0 record\r\n0\tt/fifo\r\n4\tt/kept\r\n5\tt/sub/up\r\n1\tt/tab?name\r\n\x1a"));
    EXPECT_EQ(run.err, "t/socket: socket ignored\n");
}

// A tree deeper than extraction would make is not archived beyond 1024 levels: what lies deeper
// is reported and left out, and the rest comes back.
TEST(Inputs, WhatLiesDeeperThanTheLimitIsLeftOut) {
    TempFolder folder;
    // One at a time: a path of this many folders is more than std::filesystem makes.
    std::string deepest;
    for (std::string path = "t"; path.size() < 2 * 1025; path += "/d") {
        ASSERT_EQ(::mkdir((folder / path).c_str(), 0755), 0) << path.size();
        if (path.size() == 2 * 1023 - 1) deepest = path;  // 1023 levels
    }
    write_text(folder / (deepest + "/f"), "at the limit");
    write_text(folder / (deepest + "/d/g"), "beyond");
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "t"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, deepest + "/d/d: stored name more than 1024 levels deep, not archived\n" + deepest +
                           "/d/g: stored name more than 1024 levels deep, not archived\n");
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_text(folder / ("out/" + deepest + "/f")), "at the limit");
    EXPECT_EQ(entries_of(folder / ("out/" + deepest + "/d")), std::vector<std::string>{});
}

TEST(Inputs, UnreadableFileIsReported) {
    TempFolder folder;
    make_dirs(folder / "t");
    write_text(folder / "t/open", "o");
    write_text(folder / "t/secret", "s");
    if (!can_run_unprivileged(folder.path())) GTEST_SKIP() << "cannot run without root's rights here";
    // Root ignores mode bits, so mode 0 makes the file unreadable only because the run below is
    // unprivileged.
    ASSERT_EQ(::chmod((folder / "t/secret").c_str(), 0), 0);
    const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "t"}, unprivileged());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "t/secret: Permission denied, not archived\n");
    EXPECT_EQ(header_of(folder / "arc.zarvo"), std::string("zarvo -0 record\r\n1\tt/open\r\n\x1a"));
}

}  // namespace
}  // namespace zarvo::testing
