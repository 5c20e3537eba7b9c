#include "frontend/compress/file_compression.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/crc32c.h"
#include "frontend/platform/file_system.h"
#include "support/temp_folder.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using testing::Bytes;
using testing::contents;
using testing::File;

struct Compressed {
    File archive;
    bool complete = false;
    CompressedFile file;
    std::string out;
    std::string err;
};

// The file at `path` opened as the reading of a listed file finds it, or not found.
ReachedFile reached(const std::string& path) {
    ReachedFile input;
    std::FILE* file = platform::open_regular_file(path.c_str(), input.error);
    input.state = file != nullptr ? ReachedFile::State::Open : ReachedFile::State::Unreadable;
    input.file.reset(file);
    return input;
}

// Codes one file, listed with `listed` bytes, as the only file of a run.
Compressed compress(const std::string& path, int32_t listed, int level, FileCodingEvents* watcher = nullptr) {
    Compressed result;
    result.archive.reset(std::tmpfile());
    CodingSession session(level);
    session.start(CoderMode::Compress, result.archive.get());
    SegmentCoder coder(session);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Progress progress(listed, false);
    result.file = compress_file(path.c_str(), listed, reached(path), coder, result.archive.get(), progress, watcher);
    result.complete = result.file.as_listed;
    result.err = ::testing::internal::GetCapturedStderr();
    result.out = ::testing::internal::GetCapturedStdout();
    session.finish();
    std::rewind(result.archive.get());
    return result;
}

Bytes decode(std::FILE* archive, int32_t size, int level) {
    CodingSession session(level);
    session.start(CoderMode::Decompress, archive);
    Bytes bytes;
    for (int32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(session.transform_decode()));
    return bytes;
}

uint32_t crc_of(const Bytes& bytes) { return crc32c(bytes.data(), bytes.size()); }

class FileCompression : public ::testing::TestWithParam<int> {};

// The checksum is that of the content, also where the x86 transform rewrote it or its check
// failed and the segment went in plainly.
TEST_P(FileCompression, UnchangedFileComesBackExactly) {
    testing::TempFolder folder;
    Bytes code;
    for (uint32_t k = 0; code.size() < 30000; ++k) {
        const uint32_t target = (k * 7919) % 4096;
        code.insert(code.end(),
                    {0xE8, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0, 0, 0x90, 0x48});
    }
    for (const Bytes& data : {testing::random_bytes(40000, 7), code}) {
        testing::write_bytes(folder / "f", data);
        const int32_t size = static_cast<int32_t>(data.size());
        Compressed c = compress(folder / "f", size, GetParam());
        EXPECT_TRUE(c.complete);
        EXPECT_TRUE(c.file.read_in_full);
        EXPECT_EQ(c.file.crc, crc_of(data));
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(decode(c.archive.get(), size, GetParam()), data);
    }
}

// The archive must still decode to the listed size: the bytes the file lost are stored as 255.
TEST_P(FileCompression, FileThatShrankAfterListing) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(30000, 3);
    testing::write_bytes(folder / "f", data);
    Compressed c = compress(folder / "f", 30500, GetParam());
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.err, folder / "f" +
                         ": file shrank to 30000 bytes while being compressed; the missing bytes are stored as 255\n");
    Bytes expected = data;
    expected.resize(30500, 0xFF);
    EXPECT_EQ(decode(c.archive.get(), 30500, GetParam()), expected);
    EXPECT_FALSE(c.file.read_in_full);
    EXPECT_EQ(c.file.crc, crc_of(expected));
}

// A listed file that cannot be opened any more keeps its place: its listed size in filler.
TEST_P(FileCompression, FileThatVanishedAfterListing) {
    testing::TempFolder folder;
    Compressed c = compress(folder / "gone", 20000, GetParam());
    EXPECT_FALSE(c.complete);
    EXPECT_FALSE(c.file.read_in_full);
    EXPECT_EQ(c.err, folder / "gone" +
                         ": cannot be read (No such file or directory); its 20000 listed bytes are stored as 255\n");
    EXPECT_EQ(c.out.substr(0, (folder / "gone").size() + 10), folder / "gone" + " 20000 -> ");
    const Bytes filler(20000, 0xFF);
    EXPECT_EQ(c.file.crc, crc_of(filler));
    EXPECT_EQ(decode(c.archive.get(), 20000, GetParam()), filler);
}

TEST_P(FileCompression, FileThatGrewAfterListing) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(30000, 4);
    testing::write_bytes(folder / "f", data);
    Compressed c = compress(folder / "f", 20000, GetParam());
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.err,
              folder / "f" + ": file grew to 30000 bytes while being compressed; only the first 20000 are stored\n");
    EXPECT_EQ(decode(c.archive.get(), 20000, GetParam()), Bytes(data.begin(), data.begin() + 20000));
    EXPECT_TRUE(c.file.read_in_full);
    EXPECT_EQ(c.file.crc, crc_of(Bytes(data.begin(), data.begin() + 20000)));
}

INSTANTIATE_TEST_SUITE_P(Levels, FileCompression, ::testing::Values(0, 1));

// A sparse file's holes are found, and its bytes coded all the same, zeros for the holes.
TEST(FileCompressionAtLevelZero, HolesOfASparseFileAreFound) {
    testing::TempFolder folder;
    const std::string path = folder / "sparse";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "x", 1, 1 << 20), 1);
    ASSERT_EQ(::ftruncate(fd, 2 << 20), 0);
    ::close(fd);
    File archive(std::tmpfile());
    CodingSession session(0);
    session.start(CoderMode::Compress, archive.get());
    SegmentCoder coder(session);
    Progress progress(2 << 20, false);
    ZeroedArray<platform::FileHole> holes;
    ::testing::internal::CaptureStdout();
    const CompressedFile file =
        compress_file(path.c_str(), 2 << 20, reached(path), coder, archive.get(), progress, nullptr, &holes);
    ::testing::internal::GetCapturedStdout();
    session.finish();
    ASSERT_EQ(file.hole_count, 2) << "the test folder's file system keeps no holes";
    ASSERT_EQ(holes.size(), 2);
    EXPECT_EQ(holes[0], (platform::FileHole{0, 1 << 20}));
    EXPECT_EQ(holes[1].offset + holes[1].length, 2 << 20);
    Bytes expected(2 << 20, 0);
    expected[1 << 20] = 'x';
    EXPECT_EQ(file.crc, crc_of(expected));
}

TEST(FileCompressionAtLevelZero, EmptyFileCodesNothing) {
    testing::TempFolder folder;
    testing::write_bytes(folder / "e", {});
    Compressed c = compress(folder / "e", 0, 0);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.out, folder / "e" + " 0 -> 0\n");
    EXPECT_TRUE(contents(c.archive.get()).empty());
}

// 5 MiB at level 0 is two segments of 4 MiB and 1 MiB, each its own Plain block. Away from a
// terminal the report line is the prefix and the coded size, nothing between.
TEST(FileCompressionAtLevelZero, LargeFileIsCutIntoSegments) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(5 << 20, 9);
    testing::write_bytes(folder / "big", data);
    Compressed c = compress(folder / "big", 5 << 20, 0);
    const Bytes stored = contents(c.archive.get());
    ASSERT_EQ(stored.size(), data.size() + 10);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{0, 0x00, 0x40, 0x00, 0x00}));
    const size_t second = 5 + (4 << 20);
    EXPECT_EQ(Bytes(stored.begin() + second, stored.begin() + second + 5), (Bytes{0, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(c.out, folder / "big" + " 5242880 -> 5242890\n");
}

// Rewrites the file, in place and to the same size, when the coding of its first segment is
// under way: what is read after that comes from the new content.
class RewriteMidway final : public FileCodingEvents {
public:
    RewriteMidway(const std::string& path, const Bytes& content) : path_(path), content_(content) {}
    void progress(int64_t) override {
        if (done_) return;
        done_ = true;
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, content_.data(), content_.size(), 0), static_cast<ssize_t>(content_.size()));
        ::close(fd);
    }
    void transform_failed(const TransformFailure&) override {}

private:
    std::string path_;
    const Bytes& content_;
    bool done_ = false;
};

// A file rewritten while it is read is archived as neither version: its first segment old, the
// rest new. It is said so, marked torn, and the run is not complete.
TEST(FileCompressionAtLevelZero, FileRewrittenWhileReadIsTorn) {
    testing::TempFolder folder;
    const Bytes old_content = testing::text_like_bytes(5 << 20, 11),
                new_content = testing::text_like_bytes(5 << 20, 12);
    testing::write_bytes(folder / "f", old_content);
    // An old time, so that the rewrite moves it even where times are coarse.
    const timespec old_time[2] = {{0, UTIME_OMIT}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "f").c_str(), old_time, 0), 0);
    RewriteMidway rewrite(folder / "f", new_content);
    Compressed c = compress(folder / "f", 5 << 20, 0, &rewrite);
    EXPECT_EQ(c.err,
              folder / "f" + ": changed while being read; the archive may hold a mix of its old and new bytes\n");
    EXPECT_FALSE(c.complete);
    EXPECT_TRUE(c.file.torn);
    EXPECT_TRUE(c.file.read_in_full);
    EXPECT_FALSE(c.file.changed);
    Bytes expected(old_content.begin(), old_content.begin() + (4 << 20));
    expected.insert(expected.end(), new_content.begin() + (4 << 20), new_content.end());
    const Bytes decoded = decode(c.archive.get(), 5 << 20, 0);
    EXPECT_TRUE(decoded == expected);
    EXPECT_EQ(c.file.crc, crc_of(expected));

    // Read without a change, the same file is whole and complete.
    Compressed again = compress(folder / "f", 5 << 20, 0);
    EXPECT_TRUE(again.complete);
    EXPECT_FALSE(again.file.torn);
    EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace zarvo
