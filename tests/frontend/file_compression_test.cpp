/*
 * Runs single files through compress_file and checks its return value, its messages and the stored
 * bytes. The compress helper codes into a temporary stream and rewinds it; decode or stored_bytes
 * then reads that stream to its end or to the listed size, and neither rewinds it again. The
 * listed size is passed apart from the real one, so that a file can seem to shrink or grow between
 * listing and coding. The parameterised tests run at levels 0 and 1, the plain ones look at exact
 * output of level 0.
 */
#include "frontend/file_compression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::Bytes;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// `complete` is what compress_file returned; the archive stream stands at its beginning and is
// closed with this object.
struct Compressed {
    File archive;
    bool complete = false;
    std::string out;
    std::string err;
};

// Codes one file, listed with `listed` bytes, as the only file of a run.
Compressed compress(const std::string& path, int32_t listed, int level) {
    Compressed result;
    result.archive.reset(std::tmpfile());
    CodingSession session(level);
    session.start(CoderMode::Compress, result.archive.get());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    result.complete = compress_file(path.c_str(), listed, session, result.archive.get());
    result.err = ::testing::internal::GetCapturedStderr();
    result.out = ::testing::internal::GetCapturedStdout();
    // The coder has to finish before the stream is read back. The rewind is also what C requires
    // between writing to a stream and reading from it.
    session.coder().finish();
    std::rewind(result.archive.get());
    return result;
}

// The level must be the one used for coding. Exactly `size` bytes are decoded, without looking for
// an end mark, so the caller passes the listed size and not the file's real one.
Bytes decode(std::FILE* archive, int32_t size, int level) {
    CodingSession session(level);
    session.start(CoderMode::Decompress, archive);
    Bytes bytes;
    for (int32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(session.decoder().transform_decode(session.coder())));
    return bytes;
}

Bytes stored_bytes(std::FILE* archive) {
    Bytes bytes;
    // An int, so that a stored byte of 255 is not mistaken for EOF.
    for (int c; (c = std::getc(archive)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

class FileCompression : public ::testing::TestWithParam<int> {};

TEST_P(FileCompression, UnchangedFileComesBackExactly) {
    testing::TempFolder folder;
    const Bytes data = testing::random_bytes(40000, 7);
    testing::write_bytes(folder / "f", data);
    Compressed c = compress(folder / "f", 40000, GetParam());
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(decode(c.archive.get(), 40000, GetParam()), data);
}

// The archive must still decode to the listed size: the bytes the file lost are stored as 255.
TEST_P(FileCompression, FileThatShrankAfterListing) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(30000, 3);
    testing::write_bytes(folder / "f", data);
    Compressed c = compress(folder / "f", 30500, GetParam());
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.err, folder / "f" + ": file shrank to 30000 bytes while being compressed; the missing bytes are stored as 255\n");
    Bytes expected = data;
    // 30000 real bytes, then 500 of 0xFF.
    expected.resize(30500, 0xFF);
    EXPECT_EQ(decode(c.archive.get(), 30500, GetParam()), expected);
}

TEST_P(FileCompression, FileThatGrewAfterListing) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(30000, 4);
    testing::write_bytes(folder / "f", data);
    Compressed c = compress(folder / "f", 20000, GetParam());
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.err, folder / "f" + ": file grew to 30000 bytes while being compressed; only the first 20000 are stored\n");
    EXPECT_EQ(decode(c.archive.get(), 20000, GetParam()), Bytes(data.begin(), data.begin() + 20000));
}

INSTANTIATE_TEST_SUITE_P(Levels, FileCompression, ::testing::Values(0, 1));

TEST(FileCompressionAtLevelZero, EmptyFileCodesNothing) {
    testing::TempFolder folder;
    testing::write_bytes(folder / "e", {});
    Compressed c = compress(folder / "e", 0, 0);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(c.out, folder / "e" + " 0 -> 0           \n");
    EXPECT_TRUE(stored_bytes(c.archive.get()).empty());
}

// 5 MiB at level 0 is two segments of 4 MiB and 1 MiB, each its own Plain block, and progress
// in the second counts from the start of the file.
TEST(FileCompressionAtLevelZero, LargeFileIsCutIntoSegments) {
    testing::TempFolder folder;
    const Bytes data = testing::text_like_bytes(5 << 20, 9);
    testing::write_bytes(folder / "big", data);
    Compressed c = compress(folder / "big", 5 << 20, 0);
    const Bytes stored = stored_bytes(c.archive.get());
    // Ten bytes more than the content: two block headers of 5 bytes.
    ASSERT_EQ(stored.size(), data.size() + 10);
    // The type, then the length with its high byte first: 0x00400000 is 4194304, and 0x00100000 in
    // the second header is 1048576.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), (Bytes{0, 0x00, 0x40, 0x00, 0x00}));
    const size_t second = 5 + (4 << 20);
    EXPECT_EQ(Bytes(stored.begin() + second, stored.begin() + second + 5), (Bytes{0, 0x00, 0x10, 0x00, 0x00}));
    // 5242880 is the whole file, not the 1048576 of the second segment; the final figure, 5242890,
    // includes the two headers.
    EXPECT_NE(c.out.find("     5242880\b"), std::string::npos);
    EXPECT_EQ(c.out.substr(c.out.size() - 13), "5242890     \n");
}

}  // namespace
}  // namespace zarvo
