#include "frontend/archive/archive_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "base/fatal.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using testing::contents;
using testing::File;
using testing::file_with;

std::string written_header(int level, const std::vector<HeaderEntry>& entries, bool with_record,
                           WrittenHeader& header) {
    File archive(std::tmpfile());
    header = write_archive_header(archive.get(), "arc", level, entries, with_record);
    // Left at its end, where the coded data begins.
    EXPECT_EQ(std::ftell(archive.get()), header.length);
    const std::vector<uint8_t> bytes = contents(archive.get());
    return std::string(bytes.begin(), bytes.end());
}

// The list lines are made from the entries, in their order; the largest size a line holds is
// written as it is.
TEST(ArchiveHeader, WrittenFromTheEntries) {
    struct Case {
        int level;
        std::vector<HeaderEntry> entries;
        bool with_record;
        std::string bytes;
    };
    const Case cases[] = {
        {5, {{"dir/a.txt", 500}, {"b", 56}}, false, "zarvo -5\r\n500\tdir/a.txt\r\n56\tb\r\n\x1a"},
        // The marker of the integrity record follows the level digit; the rest is as without it.
        {0, {{"q", 7}}, true, "zarvo -0 record\r\n7\tq\r\n\x1a"},
        {9, {}, true, "zarvo -9 record\r\n\x1a"},
        {1, {{"empty", 0}, {"largest", max_listed_size}}, false, "zarvo -1\r\n0\tempty\r\n2147483647\tlargest\r\n\x1a"},
    };
    for (const Case& c : cases) {
        WrittenHeader header;
        const std::string written = written_header(c.level, c.entries, c.with_record, header);
        EXPECT_EQ(written, c.bytes);
        EXPECT_EQ(header.length, static_cast<int64_t>(written.size())) << c.bytes;
        EXPECT_EQ(header.crc, crc32c(reinterpret_cast<const uint8_t*>(written.data()), written.size())) << c.bytes;
    }
}

// A size the field cannot hold would be read back as another size, and every file after it
// would be spoilt: the header is not written at all.
TEST(ArchiveHeader, SizeBeyondTheFieldIsNeverWritten) {
    for (const int64_t size : {max_listed_size + 1, int64_t{1} << 32, int64_t{-1}}) {
        const std::vector<HeaderEntry> entries = {{"a", 1}, {"big", size}};
        File archive(std::tmpfile());
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(write_archive_header(archive.get(), "arc", 5, entries, true), FatalError) << size;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "big: a size of " + std::to_string(size) + " bytes cannot be listed in the header\n");
        EXPECT_EQ(std::ftell(archive.get()), 0) << size;
    }
}

TEST(ArchiveHeader, LineReaderDropsCarriageReturnsAndStopsAtTheEndMark) {
    // clang-format off
    File file = file_with("ab\rc\r\nlast\x1a" "after");
    // clang-format on
    HeaderLineReader reader;
    EXPECT_STREQ(reader.read_header_line(file.get()), "abc");
    EXPECT_EQ(reader.read_header_line(file.get()), nullptr);  // "last" ends at 0x1A, not counted
    EXPECT_EQ(std::getc(file.get()), 'a');
    File unterminated = file_with("no line end");
    EXPECT_EQ(reader.read_header_line(unterminated.get()), nullptr);
}

struct SummaryCase {
    std::string bytes;
    int level;
    int32_t count;
    bool record_marker = false;
};

TEST(ArchiveHeader, SummaryOfValidHeaders) {
    const SummaryCase cases[] = {
        {"zarvo -7\r\n\x1a", 7, 0},
        {"zarvo -\r\n1\ta\r\n\x1a", 5, 1},       // the magic alone: the default level
        {"zarvo -x\r\n\x1a", 5, 0},              // not a digit
        {"zarvo -0\r\n1\ta\r\n2\tb\x1a", 0, 1},  // a last line without CR LF does not count
        {"zarvo -3 extra\r\n4\tq\r\n", 3, 1},    // no end mark: the file's end ends the header
        {"zarvo -9 record\r\n4\tq\r\n\x1a", 9, 1, true},
        {"zarvo -9 records\r\n\x1a", 9, 0, false},  // the marker is the whole rest of the line
        {"zarvo -9record\r\n\x1a", 9, 0, false},
        {"zarvo -x record\r\n\x1a", 5, 0, false},  // and follows a level digit
    };
    for (const SummaryCase& c : cases) {
        File archive = file_with(c.bytes);
        HeaderLineReader reader;
        const HeaderSummary summary = read_header_summary(archive.get(), "arc", reader);
        EXPECT_EQ(summary.level, c.level) << c.bytes;
        EXPECT_EQ(summary.file_count, c.count) << c.bytes;
        EXPECT_EQ(summary.record_marker, c.record_marker) << c.bytes;
    }
}

TEST(ArchiveHeader, NotAnArchive) {
    for (const std::string& bytes : {std::string(), std::string("\x1a"), std::string("zarvo 5\r\n\x1a"),
                                     std::string("ZARVO -5\r\n\x1a"), std::string("zarvo -5")}) {
        File archive = file_with(bytes);
        HeaderLineReader reader;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(read_header_summary(archive.get(), "arc", reader), FatalError) << bytes;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "arc: not a zarvo file\n");
    }
}

StoredFiles parse(const std::string& bytes, File& archive) {
    archive = file_with(bytes);
    HeaderLineReader reader;
    const HeaderSummary summary = read_header_summary(archive.get(), "arc", reader);
    return parse_header(archive.get(), "arc", summary.file_count);
}

TEST(ArchiveHeader, ParsesNamesAndSizesAndStopsAtTheCodedData) {
    File archive;
    const std::string header = "zarvo -2\r\n12\tdir/with space \xC3\xA9.txt\r\n0\tempty\r\n2147483647\tlargest\r\n\x1a";
    const StoredFiles stored = parse(header + "CODED", archive);
    ASSERT_EQ(stored.names.size(), 3);
    EXPECT_STREQ(stored.names[0], "dir/with space \xC3\xA9.txt");
    EXPECT_EQ(stored.sizes[0], 12);
    EXPECT_STREQ(stored.names[1], "empty");
    EXPECT_EQ(stored.sizes[1], 0);
    EXPECT_STREQ(stored.names[2], "largest");
    EXPECT_EQ(stored.sizes[2], 2147483647);
    EXPECT_EQ(std::getc(archive.get()), 'C');
    EXPECT_EQ(stored.header_length, static_cast<int64_t>(header.size()));
    EXPECT_EQ(stored.header_crc, crc32c(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
}

// No writer stores such a size, and a wrong size spoils every file after it: the header is damaged.
TEST(ArchiveHeader, SizeThatIsNotAPlainDecimalIsCorrupted) {
    for (const std::string size :
         {"", "xyz", "12x", "+5", "-5", " 5", "05", "00", "2147483648", "99999999999999999999"}) {
        File archive;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(parse("zarvo -0\r\n1\ta\r\n" + size + "\tb\r\n\x1a", archive), FatalError) << size;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "arc: header corrupted at 15\n") << size;
    }
}

// Every line ends with CR LF and holds no other CR or LF, and no name holds a TAB: the lines
// counted at LF are the lines parsed at CR, and no name holds a byte that creation refuses. Bytes
// that no line accounts for would hide a file.
TEST(ArchiveHeader, LinesThatBreakTheLineEndRuleAreCorrupted) {
    const std::pair<std::string, int> cases[] = {
        {"zarvo -0\r\n5\ta\r\n6\tb\n\x1a", 18},                 // LF without CR
        {"zarvo -0\r\n5\ta\n6\tb\r\n7\tc\rZ9\td\r\n\x1a", 13},  // a name that would hold LF and TAB
        {"zarvo -0\r\n5\ta\rb\r\n\x1a", 13},                    // CR inside a name
        {"zarvo -0\r\n5\ta\tb\r\n\x1a", 13},                    // TAB inside a name
        {"zarvo -0\n5\ta\r\n\x1a", 8},                          // the first line without CR
        {"zarvo -0\r5\ta\r\n\x1a", 8},                          // nor LF
        {"zarvo -0\r\n5\ta\r\n6\tb\x1a", 15},                   // a last line without CR LF
        {"zarvo -0\r\n5\ta\r\n\r\x1a", 15},                     // a stray CR at the end
        {"zarvo -0\r\n5\ta\r\n6\tb", 15},                       // cut inside the list
    };
    for (const auto& [bytes, offset] : cases) {
        File archive;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(parse(bytes, archive), FatalError) << bytes;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "arc: header corrupted at " + std::to_string(offset) + "\n")
            << bytes;
    }
}

// Other control characters are valid in a name: a faithful writer stores them. A header without
// its end mark, and the bare magic for a first line, are still headers.
TEST(ArchiveHeader, NamesWithOtherControlCharactersAndBareHeaders) {
    File archive;
    StoredFiles stored = parse("zarvo -1\r\n3\tred\x1b[31m\x01\x7f\r\n\x1a", archive);
    ASSERT_EQ(stored.names.size(), 1);
    EXPECT_STREQ(stored.names[0], "red\x1b[31m\x01\x7f");
    stored = parse("zarvo -0\r\n5\ta\r\n", archive);
    ASSERT_EQ(stored.names.size(), 1);
    EXPECT_STREQ(stored.names[0], "a");
    stored = parse("zarvo -\r\n\x1a", archive);
    EXPECT_EQ(stored.names.size(), 0);
}

// Something that is not an archive is turned away after its first bytes, and a first line
// longer than any zarvo writes is not read to its end.
TEST(ArchiveHeader, NotAnArchiveIsNotReadFurther) {
    for (const std::string& bytes : {std::string("zarvX") + std::string(100, '\n'), std::string(1 << 20, '\0'),
                                     "zarvo -5" + std::string(57, 'x') + "\r\n\x1a"}) {
        File archive = file_with(bytes);
        HeaderLineReader reader;
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(read_header_summary(archive.get(), "arc", reader), FatalError);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "arc: not a zarvo file\n");
        EXPECT_LE(std::ftell(archive.get()), 66);
    }
    File longest = file_with("zarvo -5" + std::string(56, 'x') + "\r\n\x1a");
    HeaderLineReader reader;
    EXPECT_EQ(read_header_summary(longest.get(), "arc", reader).level, 5);
}

}  // namespace
}  // namespace zarvo
