#include "codec/coding_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/block_format.h"
#include "base/memory_accounting.h"
#include "codec/lockstep.h"
#include "coder/arithmetic_coder.h"
#include "support/temp_folder.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::contents;
using testing::File;
using testing::file_with;

// One Plain block of "abc": the stream of a file of three bytes.
const Bytes abc_stream = {0, 0, 0, 0, 3, 'a', 'b', 'c'};

Bytes coded(const Bytes& stream, int level) {
    File archive(std::tmpfile());
    CodingSession session(level);
    session.start(CoderMode::Compress, archive.get());
    for (uint8_t b : stream) session.encode_byte(b);
    session.finish();
    return contents(archive.get());
}

TEST(CodingSession, LevelZeroStoresTheStreamUnchangedWithoutAFlushOrAModel) {
    File archive(std::tmpfile());
    CodingSession session(0);
    session.start(CoderMode::Compress, archive.get());
    const int64_t used = memory_used();
    for (int c : {1, 255, 0x180}) session.encode_byte(c);
    session.finish();
    EXPECT_EQ(contents(archive.get()), (Bytes{1, 255, 0x80}));
    EXPECT_EQ(memory_used(), used);  // no model table was made
}

// How far decoding read into or past the coded data, against an intact archive: at level 0 every
// byte of the stream is a byte of the coded data; at the coded levels the flush leaves three reads
// of the decoder's window past the end. What follows the coded data (here four 0xFF, which read
// as the end does, and a byte more) is the session's only if the caller says it is coded data.
TEST(CodingSession, AnswersHowFarDecodingWentAgainstAnIntactArchive) {
    const Bytes tail{0xFF, 0xFF, 0xFF, 0xFF, 'x'};
    for (int level : {0, 1}) {
        Bytes archive = coded(abc_stream, level);
        const int64_t length = static_cast<int64_t>(archive.size());
        if (level == 0) {
            EXPECT_EQ(archive, abc_stream);
        }
        archive.insert(archive.end(), tail.begin(), tail.end());
        // Cut at a coded level, the missing bytes change the decoded bits, and with them how far
        // decoding reads: only the stored level gives a fixed answer there.
        for (int64_t difference : {-3, -1, 0, 1, 2}) {
            if (difference < 0 && level > 0) continue;
            File file = file_with(archive);
            CodingSession session(level);
            session.start(CoderMode::Decompress, CodedInput(file.get(), length + difference));
            Bytes decoded;
            for (int k = 0; k < 3; ++k) decoded.push_back(static_cast<uint8_t>(session.transform_decode()));
            const std::string where = "level " + std::to_string(level) + ", " + std::to_string(difference);
            if (difference >= 0) {
                EXPECT_EQ(decoded, (Bytes{'a', 'b', 'c'})) << where;
                EXPECT_EQ(session.coded_bytes_left_over(), difference) << where;
                EXPECT_FALSE(session.read_past_intact_end()) << where;
            } else {
                EXPECT_EQ(session.coded_bytes_left_over(), difference) << where;
                EXPECT_TRUE(session.read_past_intact_end()) << where;
            }
        }
    }
}

// A stored archive cut inside its last block: the first read past the end is already more than
// an intact stored archive ever reads, so the transform decoder sees the end of the data there
// (and not, as at the coded levels, three reads later).
TEST(CodingSession, AtLevelZeroTheFirstReadPastTheEndIsBeyondTheData) {
    File file = file_with(abc_stream);
    CodingSession session(0);
    session.start(CoderMode::Decompress, CodedInput(file.get(), 7));
    EXPECT_EQ(session.transform_decode(), 'a');
    EXPECT_EQ(session.transform_decode(), 'b');
    EXPECT_FALSE(session.read_past_intact_end());
    EXPECT_EQ(session.transform_decode(), EOF);
    EXPECT_TRUE(session.read_past_intact_end());
    EXPECT_EQ(session.coded_bytes_left_over(), -1);
}

// Decoding past the end of coded data yields zero bits for ever, so empty headers for ever.
TEST(CodingSession, DecodingPastTheEndOfCodedDataDoesNotSpin) {
    File empty(std::tmpfile());
    CodingSession session(1);
    session.start(CoderMode::Decompress, empty.get());
    for (int k = 0; k < 100; ++k) EXPECT_EQ(session.transform_decode(), 0);
}

// A damaged archive may hold empty headers back to back inside its coded data: a few kilobytes of
// 0xFF make the models decode zero bytes, millions of empty headers, which once took seconds per
// kilobyte before the first byte came out. A restored byte costs a bounded number of stream
// bytes, and coded, a stream byte takes far less than an archive byte.
TEST(CodingSession, RunsOfEmptyHeadersInCodedDataCostABoundedArchivePerByte) {
    constexpr int restored = 10;
    constexpr long per_byte_bound = 100;
    File coded_file = file_with(Bytes(4000, 0xFF));
    CodingSession session(1);
    session.start(CoderMode::Decompress, coded_file.get());
    for (int k = 0; k < restored; ++k) session.transform_decode();
    EXPECT_LE(std::ftell(coded_file.get()), restored * per_byte_bound);
    EXPECT_FALSE(session.read_past_intact_end());
}

// Gives the coder a recorded probability for each bit in turn.
class ReplayedPredictor {
public:
    explicit ReplayedPredictor(const std::vector<int>& probabilities) : probabilities_(probabilities) {}
    int probability() const { return next_ < probabilities_.size() ? probabilities_[next_] : 2048; }
    void learn(int) { ++next_; }

private:
    const std::vector<int>& probabilities_;
    size_t next_ = 0;
};

// The trace holds, for every coded bit in order, the probability the coder was given: coding the
// same bits with the traced probabilities gives the same coded data.
TEST(CodingSession, TraceHoldsTheProbabilityOfEveryCodedBit) {
    const Bytes data = testing::text_like_bytes(400, 1);
    File archive(std::tmpfile());
    const testing::CodedRun run = testing::encode(data, 2, archive.get());
    ASSERT_EQ(run.probabilities.size(), 8 * data.size());
    EXPECT_EQ(run.probabilities.front(), 2048);
    File replayed(std::tmpfile());
    {
        BasicArithmeticCoder<ReplayedPredictor> coder(replayed.get(), run.probabilities);
        for (uint8_t c : data) coder.encode_byte(c);
        coder.finish();
    }
    EXPECT_EQ(contents(replayed.get()), contents(archive.get()));
}

}  // namespace
}  // namespace zarvo
