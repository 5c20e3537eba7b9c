/*
 * Checks the text header at the front of an archive: a first line with the magic and level, one
 * line per file with size, tab and name, then the byte 0x1A before the coded data. Each test puts
 * exact bytes in a temporary file, runs the reading or writing functions on it, and compares the
 * results, the stream position or the message printed on failure. Reading goes in two steps, which
 * parse chains: the summary counts the list lines, and that count is handed to parse_header.
 */
#include "frontend/archive_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/fatal.h"

namespace zarvo {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File file_holding(const std::string& bytes) {
    File file(std::tmpfile());
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // Writing left the position at the end; the functions under test should start at byte 0.
    std::rewind(file.get());
    return file;
}

std::string contents(std::FILE* f) {
    std::string bytes;
    std::rewind(f);
    // The int keeps a 0xFF byte distinct from EOF.
    for (int c; (c = std::getc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    return bytes;
}

TEST(ArchiveHeader, WrittenAsOneTextAndReadBack) {
    Text list = make_text();
    append_text(list, "500\tdir/a.txt\r\n56\tb\r\n");
    File archive(std::tmpfile());
    write_header(archive.get(), "arc", 5, list);
    EXPECT_EQ(contents(archive.get()), "zarvo -5\r\n500\tdir/a.txt\r\n56\tb\r\n\x1a");

    HeaderLineReader reader;
    // The stream stands at its end after contents, so the sizes can be found only if this call
    // goes back by itself.
    const ZeroedArray<int32_t> sizes = read_back_sizes(archive.get(), 2, reader);
    EXPECT_EQ(sizes[0], 500);
    EXPECT_EQ(sizes[1], 56);
    // 10 bytes of first line, 15 and 6 of list, 1 of end mark.
    EXPECT_EQ(std::ftell(archive.get()), 32);  // at the end, where the coded data begins
}

TEST(ArchiveHeader, LineReaderDropsCarriageReturnsAndStopsAtTheEndMark) {
    // The literal is split because the hex escape would otherwise take in the "a" and "f" of
    // "after".
    File file = file_holding("ab\rc\r\nlast\x1a" "after");
    HeaderLineReader reader;
    EXPECT_STREQ(reader.read_header_line(file.get()), "abc");
    EXPECT_EQ(reader.read_header_line(file.get()), nullptr);  // "last" ends at 0x1A, not counted
    // The mark itself has been consumed, so the next byte is the first one after it.
    EXPECT_EQ(std::getc(file.get()), 'a');
    File unterminated = file_holding("no line end");
    EXPECT_EQ(reader.read_header_line(unterminated.get()), nullptr);
}

struct SummaryCase {
    std::string bytes;
    int level;
    int32_t count;
};

TEST(ArchiveHeader, SummaryOfValidHeaders) {
    const SummaryCase cases[] = {
        {"zarvo -7\r\n\x1a", 7, 0},
        {"zarvo -\r\n1\ta\r\n\x1a", 5, 1},         // the magic alone: the default level
        {"zarvo -x\r\n\x1a", 5, 0},                 // not a digit
        {"zarvo -0\r\n1\ta\r\n2\tb\x1a", 0, 1},     // a last line without CR LF does not count
        {"zarvo -3 extra\r\n4\tq\r\n", 3, 1},       // no end mark: the file's end ends the header
    };
    for (const SummaryCase& c : cases) {
        File archive = file_holding(c.bytes);
        HeaderLineReader reader;
        const HeaderSummary summary = read_header_summary(archive.get(), "arc", reader);
        EXPECT_EQ(summary.level, c.level) << c.bytes;
        EXPECT_EQ(summary.file_count, c.count) << c.bytes;
    }
}

TEST(ArchiveHeader, NotAnArchive) {
    // In turn: empty, the end mark alone, no dash, wrong case, and a first line that never ends.
    for (const std::string& bytes : {std::string(), std::string("\x1a"), std::string("zarvo 5\r\n\x1a"),
                                    std::string("ZARVO -5\r\n\x1a"), std::string("zarvo -5")}) {
        File archive = file_holding(bytes);
        HeaderLineReader reader;
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(read_header_summary(archive.get(), "arc", reader), FatalError) << bytes;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "arc: not a zarvo file\n");
    }
}

// The caller passes in the file so that it stays open and its position can be checked afterwards.
StoredFiles parse(const std::string& bytes, File& archive) {
    archive = file_holding(bytes);
    HeaderLineReader reader;
    const HeaderSummary summary = read_header_summary(archive.get(), "arc", reader);
    return parse_header(archive.get(), "arc", summary.file_count);
}

TEST(ArchiveHeader, ParsesNamesAndSizesAndStopsAtTheCodedData) {
    File archive;
    const StoredFiles stored =
        parse("zarvo -2\r\n12\tdir/with space \xC3\xA9.txt\r\n0\tempty\r\nxyz\tnot a number\r\n\x1a" "CODED", archive);
    ASSERT_EQ(stored.names.size(), 3);
    EXPECT_STREQ(stored.names[0], "dir/with space \xC3\xA9.txt");
    EXPECT_EQ(stored.sizes[0], 12);
    EXPECT_STREQ(stored.names[1], "empty");
    EXPECT_EQ(stored.sizes[1], 0);
    EXPECT_STREQ(stored.names[2], "not a number");
    // A size that is not a number reads as 0 instead of failing.
    EXPECT_EQ(stored.sizes[2], 0);
    EXPECT_EQ(std::getc(archive.get()), 'C');
}

TEST(ArchiveHeader, ListLineWithoutCarriageReturnIsCorrupted) {
    File archive;
    ::testing::internal::CaptureStdout();
    // Two lines counted (LF ends a line), but the second has no CR before the copy ends.
    EXPECT_THROW(parse("zarvo -0\r\n5\ta\r\n6\tb\n\x1a", archive), FatalError);
    // 20 is the full length, end mark included: 10 + 5 + 4 + 1.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "arc: header corrupted at 20\n");
}

}  // namespace
}  // namespace zarvo
