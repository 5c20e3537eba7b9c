#include "coder/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "support/temporary_files.h"

namespace zarvo {
namespace {

// Holds whatever probability a test sets, and counts the bits it is told.
class FixedPredictor {
public:
    int probability() const { return probability_; }
    void learn(int) { ++bits_learned_; }
    void set(int p) { probability_ = p; }
    int bits_learned() const { return bits_learned_; }

private:
    int probability_ = 2048;
    int bits_learned_ = 0;
};

using FixedCoder = BasicArithmeticCoder<FixedPredictor>;

using testing::contents;
using testing::File;

TEST(ArithmeticCoder, EvenOddsWriteEachByteAsItsComplement) {
    File archive(std::tmpfile());
    FixedCoder coder(archive.get());
    for (int c : {0x61, 0x62, 0x63}) {
        coder.encode_byte(c);
        EXPECT_EQ(coder.range_low(), 0u);
        EXPECT_EQ(coder.range_high(), 0xFFFFFFFFu);
    }
    coder.finish();
    EXPECT_EQ(contents(archive.get()), (std::vector<uint8_t>{0x9E, 0x9D, 0x9C, 0x00}));
    EXPECT_EQ(coder.predictor().bits_learned(), 24);
}

// Bits coded and decoded with the same, often extreme and wrong, probabilities come back, the
// flush byte and end-of-file reads as 255 suffice, and both sides keep the same interval.
TEST(ArithmeticCoder, LockstepRoundTripWithExtremeProbabilities) {
    std::vector<int> bits;
    std::vector<int> probabilities;
    uint32_t seed = 12345;
    for (int i = 0; i < 8 * 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int kind = (seed >> 16) % 4;
        probabilities.push_back(kind == 0 ? 0 : kind == 1 ? 4095 : kind == 2 ? 2047 : (seed >> 8) & 4095);
        bits.push_back((seed >> 4) & 1);
    }
    File archive(std::tmpfile());
    FixedCoder encoder(archive.get());
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (size_t i = 0; i < bits.size(); ++i) {
        const_cast<FixedPredictor&>(encoder.predictor()).set(probabilities[i]);
        encoder.code_bit(bits[i]);
        ranges.emplace_back(encoder.range_low(), encoder.range_high());
    }
    encoder.finish();
    std::fflush(archive.get());
    std::rewind(archive.get());

    CodedDataReader coded(archive.get());
    FixedCoder decoder(coded);
    for (size_t i = 0; i < bits.size(); ++i) {
        const_cast<FixedPredictor&>(decoder.predictor()).set(probabilities[i]);
        ASSERT_EQ(decoder.code_bit(), bits[i]) << "bit " << i;
        ASSERT_EQ(decoder.range_low(), ranges[i].first);
        ASSERT_EQ(decoder.range_high(), ranges[i].second);
    }
    EXPECT_EQ(coded.reads_past_end(), FixedCoder::intact_reads_past_end);
}

// Only the bytes said to be coded data are read; what follows reads like the end of the file, and
// the reads that meet that end are counted, also where the file itself ends first.
TEST(CodedDataReader, ReadsOnlyTheCodedDataAndCountsReadsPastItsEnd) {
    File archive(std::tmpfile());
    for (int c : {1, 2, 3, 4}) std::fputc(c, archive.get());
    struct Case {
        int64_t length;
        std::vector<int> read;
        int64_t unread_after;
        int64_t past_end;
    };
    // clang-format off
    const Case cases[] = {
        {2, {1, 2, EOF, EOF}, 0, 2},
        {4, {1, 2, 3}, 1, 0},
        {9, {1, 2, 3, 4, EOF}, 0, 1},  // the file is shorter than said: its end is the end
        {0, {EOF}, 0, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::rewind(archive.get());
        CodedDataReader reader(CodedInput(archive.get(), c.length));
        std::vector<int> read;
        for (size_t k = 0; k < c.read.size(); ++k) read.push_back(reader.next_byte());
        EXPECT_EQ(read, c.read) << c.length;
        EXPECT_EQ(reader.unread(), c.unread_after) << c.length;
        EXPECT_EQ(reader.reads_past_end(), c.past_end) << c.length;
    }
}

}  // namespace
}  // namespace zarvo
