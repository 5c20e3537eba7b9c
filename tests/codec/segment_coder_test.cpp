#include "codec/segment_coder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/crc32c.h"
#include "codec_runs.h"
#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::Bytes;
using testing::code_files;
using testing::decode_files;
using testing::sizes_of;

uint32_t crc_of(const Bytes& bytes) { return crc32c(bytes.data(), bytes.size()); }

// The blocks of a stored (level 0) stream, in order.
std::vector<BlockHeader> blocks_of(const Bytes& stream) {
    std::vector<BlockHeader> blocks;
    for (size_t at = 0; at + block_header_size <= stream.size();) {
        const BlockHeader header = read_block_header([&stream, &at] { return int{stream[at++]}; });
        blocks.push_back(header);
        at += block_body_size(header);
    }
    return blocks;
}

// Every file comes back exactly, with the checksum of its content, whatever its segments became:
// Plain text, x86 code that the transform rewrote and its check accepted, noise, nothing.
TEST(SegmentCoder, FilesComeBackExactlyWithTheirChecksums) {
    const std::vector<Bytes> files = {testing::text_like_bytes(30000, 1), testing::x86_like_bytes(30000),
                                      testing::random_bytes(20000, 2), Bytes{}, testing::text_like_bytes(100, 3)};
    for (int level : {0, 1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const testing::FileCodingRun run = code_files(files, level);
        ASSERT_EQ(run.files.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_FALSE(run.files[i].shrank) << i;
            EXPECT_EQ(run.files[i].crc, crc_of(files[i])) << i;
            EXPECT_TRUE(run.events[i].failures.empty()) << i;
        }
        EXPECT_EQ(decode_files(run.archive, sizes_of(files), level), files);
        if (level == 0) {
            // The stored stream is the transformed one: the text is one Plain block, and the code
            // went in as X86 blocks.
            const std::vector<BlockHeader> blocks = blocks_of(run.archive);
            ASSERT_FALSE(blocks.empty());
            EXPECT_EQ(blocks[0].type, BlockType::Plain);
            EXPECT_EQ(blocks[0].length, 30000u);
            int x86_blocks = 0;
            for (const BlockHeader& block : blocks) x86_blocks += block.type == BlockType::X86 ? 1 : 0;
            EXPECT_GT(x86_blocks, 0);
        }
    }
}

// Progress is told before the byte at every multiple of the interval of the file's stream: a
// Plain block of 40000 bytes is 40005 stream bytes.
TEST(SegmentCoder, ProgressComesAtEveryIntervalOfTheStream) {
    const testing::FileCodingRun run = code_files({testing::text_like_bytes(40000, 4)}, 0);
    EXPECT_EQ(run.events[0].progress_at, (std::vector<int64_t>{16384, 32768}));
}

// A file that lost bytes since its size was taken, and one that could not be opened, keep their
// size: the missing bytes are coded as 255.
TEST(SegmentCoder, MissingBytesAreCodedAs255) {
    const Bytes data = testing::text_like_bytes(1000, 5);
    testing::File archive(std::tmpfile());
    CodingSession session(1);
    session.start(CoderMode::Compress, archive.get());
    SegmentCoder coder(session);
    testing::RecordedEvents events;
    testing::File shrunk = testing::file_with(data);
    const CodedFile short_file = coder.code_file(shrunk.get(), 1500, events);
    const CodedFile gone = coder.code_file(nullptr, 300, events);
    session.finish();
    Bytes expected = data;
    expected.resize(1500, 0xFF);
    EXPECT_TRUE(short_file.shrank);
    EXPECT_EQ(short_file.crc, crc_of(expected));
    EXPECT_TRUE(gone.shrank);
    EXPECT_EQ(gone.crc, crc_of(Bytes(300, 0xFF)));
    EXPECT_TRUE(events.failures.empty());
    EXPECT_EQ(decode_files(testing::contents(archive.get()), {1500, 300}, 1),
              (std::vector<Bytes>{expected, Bytes(300, 0xFF)}));
}

// A file whose byte at `changed_at` reads differently from its third reading on. The transform
// reads a segment twice (detection, then the copy), so the check, which reads it a third time,
// sees it changed, as it would see a file that another process writes while it is coded.
// Unbuffered, so that every reading of the byte reaches the read function.
class ChangingFile {
public:
    ChangingFile(Bytes bytes, size_t changed_at) : bytes_(std::move(bytes)), changed_at_(changed_at) {
        const cookie_io_functions_t functions{read, nullptr, seek, nullptr};
        stream_ = fopencookie(this, "rb", functions);
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~ChangingFile() { std::fclose(stream_); }
    ChangingFile(const ChangingFile&) = delete;
    ChangingFile& operator=(const ChangingFile&) = delete;

    std::FILE* stream() const { return stream_; }
    uint8_t changed_byte() const { return bytes_[changed_at_] ^ 1; }

private:
    static ssize_t read(void* cookie, char* out, size_t size) {
        auto& file = *static_cast<ChangingFile*>(cookie);
        size_t n = 0;
        for (; n < size && file.position_ < file.bytes_.size(); ++n, ++file.position_) {
            uint8_t byte = file.bytes_[file.position_];
            if (file.position_ == file.changed_at_ && ++file.readings_ >= 3) byte ^= 1;
            out[n] = static_cast<char>(byte);
        }
        return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto& file = *static_cast<ChangingFile*>(cookie);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(file.position_)
                                                  : static_cast<off64_t>(file.bytes_.size());
        if (base + *offset < 0) return -1;
        file.position_ = static_cast<size_t>(base + *offset);
        *offset = static_cast<off64_t>(file.position_);
        return 0;
    }

    Bytes bytes_;
    size_t changed_at_;
    size_t position_ = 0;
    int readings_ = 0;
    std::FILE* stream_ = nullptr;
};

// A check that fails inside a block: the caller hears where, with the byte the file now holds
// and the one the stream gave, and the segment is coded plainly as the file now reads. The
// checks' decoder is then brought back to a block boundary, or it would take the next file's
// block headers for the rest of this block, fail that check too and code it plainly as well.
TEST(SegmentCoder, AFailedCheckIsReportedAndCostsOnlyItsSegment) {
    constexpr size_t changed_at = 10000;
    const Bytes text = testing::text_like_bytes(30000, 7);
    const Bytes code = testing::x86_like_bytes(20000);
    for (int level : {0, 1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        ChangingFile changing(text, changed_at);
        testing::File next = testing::file_with(code);
        testing::File archive(std::tmpfile());
        CodingSession session(level);
        session.start(CoderMode::Compress, archive.get());
        SegmentCoder coder(session);
        testing::RecordedEvents first, second;
        const CodedFile changed = coder.code_file(changing.stream(), static_cast<int32_t>(text.size()), first);
        coder.code_file(next.get(), static_cast<int32_t>(code.size()), second);
        session.finish();
        ASSERT_EQ(first.failures.size(), 1u);
        EXPECT_EQ(first.failures[0].position, static_cast<int64_t>(changed_at));
        EXPECT_EQ(first.failures[0].input, changing.changed_byte());
        EXPECT_EQ(first.failures[0].decoded, text[changed_at]);
        EXPECT_TRUE(second.failures.empty());
        Bytes as_read = text;
        as_read[changed_at] = changing.changed_byte();
        EXPECT_EQ(changed.crc, crc_of(as_read));
        const Bytes coded = testing::contents(archive.get());
        EXPECT_EQ(decode_files(coded, {text.size(), code.size()}, level), (std::vector<Bytes>{as_read, code}));
        if (level == 0) {
            // One Plain block for the failed segment, X86 blocks for the next file.
            const std::vector<BlockHeader> blocks = blocks_of(coded);
            ASSERT_GT(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].length, text.size());
            EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                                    [](const BlockHeader& b) { return b.type == BlockType::X86; }));
        }
    }
}

// Without a temporary file a segment cannot be checked: the caller gets the errno as a typed
// exception, and nothing is printed. In a child process, whose descriptors are used up.
TEST(SegmentCoderDeathTest, NoTemporaryFileIsATypedError) {
    const auto run = [] {
        testing::File archive(std::tmpfile());
        testing::File input = testing::file_with(testing::text_like_bytes(100, 6));
        CodingSession session(1);
        session.start(CoderMode::Compress, archive.get());
        SegmentCoder coder(session);
        testing::RecordedEvents events;
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(3);
        try {
            coder.code_file(input.get(), 100, events);
        } catch (const TemporaryFileError& error) {
            _exit(error.error() == EMFILE ? 0 : 4);
        }
        _exit(5);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace zarvo
