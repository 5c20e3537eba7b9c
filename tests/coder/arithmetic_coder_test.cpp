#include "model/archive_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<uint8_t> contents(std::FILE* f) {
    std::vector<uint8_t> bytes;
    std::rewind(f);
    for (int c; (c = std::getc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

TEST(ArithmeticCoder, EvenOddsWriteEachByteAsItsComplement) {
    File archive(std::tmpfile());
    FixedCoder coder(CoderMode::Compress, archive.get(), 1);
    for (int c : {0x61, 0x62, 0x63}) {
        coder.encode_byte(c);
        EXPECT_EQ(coder.range_low(), 0u);
        EXPECT_EQ(coder.range_high(), 0xFFFFFFFFu);
    }
    coder.finish();
    EXPECT_EQ(contents(archive.get()), (std::vector<uint8_t>{0x9E, 0x9D, 0x9C, 0x00}));
}

TEST(ArithmeticCoder, LevelZeroStoresBytesAndWritesNoFlush) {
    File archive(std::tmpfile());
    FixedCoder coder(CoderMode::Compress, archive.get(), 0);
    for (int c : {1, 255, 0x180}) coder.encode_byte(c);
    coder.finish();
    EXPECT_EQ(contents(archive.get()), (std::vector<uint8_t>{1, 255, 0x80}));
    EXPECT_EQ(coder.predictor().bits_learned(), 0);  // no model ran

    std::rewind(archive.get());
    FixedCoder decoder(CoderMode::Decompress, archive.get(), 0);
    EXPECT_EQ(decoder.decode_byte(), 1);
    EXPECT_EQ(decoder.decode_byte(), 255);
    EXPECT_EQ(decoder.decode_byte(), 0x80);
    EXPECT_EQ(decoder.decode_byte(), EOF);
    EXPECT_EQ(decoder.reads_past_end(), 1);
}

TEST(ArithmeticCoder, CompressModeDecodesRawFromTheVerifyFile) {
    File archive(std::tmpfile());
    File verify(std::tmpfile());
    std::fputc(7, verify.get());
    std::rewind(verify.get());
    FixedCoder coder(CoderMode::Compress, archive.get(), 3);
    coder.set_verify_file(verify.get());
    EXPECT_EQ(coder.decode_byte(), 7);
    EXPECT_EQ(coder.decode_byte(), EOF);
    EXPECT_EQ(coder.predictor().bits_learned(), 0);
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
    FixedCoder encoder(CoderMode::Compress, archive.get(), 2);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (size_t i = 0; i < bits.size(); ++i) {
        const_cast<FixedPredictor&>(encoder.predictor()).set(probabilities[i]);
        encoder.code_bit(bits[i]);
        ranges.emplace_back(encoder.range_low(), encoder.range_high());
    }
    encoder.finish();
    std::fflush(archive.get());
    std::rewind(archive.get());

    FixedCoder decoder(CoderMode::Decompress, archive.get(), 2);
    for (size_t i = 0; i < bits.size(); ++i) {
        const_cast<FixedPredictor&>(decoder.predictor()).set(probabilities[i]);
        ASSERT_EQ(decoder.code_bit(), bits[i]) << "bit " << i;
        ASSERT_EQ(decoder.range_low(), ranges[i].first);
        ASSERT_EQ(decoder.range_high(), ranges[i].second);
    }
    EXPECT_EQ(decoder.reads_past_end(), 3);
}

// Only the bytes said to be coded data are read as such; decoding tells how far its use of them
// is from an intact archive's: bytes it did not need, or bytes it missed.
TEST(ArithmeticCoder, CodedDataEndsWhereTheCallerSays) {
    const std::vector<uint8_t> tail{0xFF, 0xFF, 0xFF, 0xFF, 'x'};  // what follows the coded data
    struct Case {
        int level;
        int64_t length;  // of the coded data as given to the decoder
        int64_t left_over;
        bool past_intact_end;
    };
    // "abc" stored is 3 bytes; coded with even odds it is 9E 9D 9C and the flush byte.
    // clang-format off
    const Case cases[] = {
        {0, 3, 0, false}, {0, 5, 2, false}, {0, 2, -1, true}, {0, 0, -3, true},
        {1, 4, 0, false}, {1, 6, 2, false}, {1, 9, 5, false}, {1, 3, -1, true}, {1, 1, -3, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        File archive(std::tmpfile());
        FixedCoder encoder(CoderMode::Compress, archive.get(), c.level);
        for (int byte : {'a', 'b', 'c'}) encoder.encode_byte(byte);
        encoder.finish();
        std::fwrite(tail.data(), 1, tail.size(), archive.get());
        std::rewind(archive.get());

        FixedCoder decoder(CoderMode::Decompress, CodedInput(archive.get(), c.length), c.level);
        std::vector<int> decoded;
        for (int k = 0; k < 3; ++k) decoded.push_back(decoder.decode_byte());
        if (c.left_over >= 0) {
            EXPECT_EQ(decoded, (std::vector<int>{'a', 'b', 'c'})) << c.level << " " << c.length;
        }
        EXPECT_EQ(decoder.coded_bytes_left_over(), c.left_over) << c.level << " " << c.length;
        EXPECT_EQ(decoder.read_past_intact_end(), c.past_intact_end) << c.level << " " << c.length;
    }
}

}  // namespace
}  // namespace zarvo
