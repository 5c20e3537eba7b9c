/*
 * Checks that encode_exe and X86Decoder are inverses. Encoding puts an 8-byte prefix before the
 * data and turns the operands of eligible E8 and E9 instructions from relative to absolute,
 * leaving the length of the data unchanged. Most tests write a body through a temporary file,
 * compare it with expected bytes where these can be worked out by hand, then feed it to a decoder
 * through a RawSource and compare with the input. The rest cover input that is short, damaged or
 * endless, and a decoder dropped halfway through a block.
 */
#include "transform/x86_transform.h"

#include <gtest/gtest.h>

#include "base/fatal.h"
#include "transform_test_support.h"

namespace zarvo {
namespace {

using namespace zarvo::transform_testing;

// The X86 body encode_exe writes for `data` at `file_offset`.
Bytes encoded(const Bytes& data, uint32_t file_offset) {
    // The position check after encoding makes each caller also verify that exactly data.size()
    // bytes of the input were consumed.
    File input = file_with(data);
    File output(std::tmpfile());
    encode_exe(input.get(), output.get(), static_cast<int32_t>(data.size()), static_cast<int32_t>(file_offset));
    EXPECT_EQ(std::ftell(input.get()), static_cast<long>(data.size()));
    return contents(output.get());
}

// The decoder and source are taken by reference, so a later call carries on where this one
// stopped. The cast to uint8_t would hide a result outside 0..255.
Bytes decoded(X86Decoder& decoder, RawSource& source, size_t count) {
    Bytes out;
    for (size_t k = 0; k < count; ++k) out.push_back(static_cast<uint8_t>(decoder.decode_exe(source)));
    return out;
}

// Skips the prefix of two 32-bit fields; the body must hold at least 8 bytes.
Bytes body_data(const Bytes& body) { return Bytes(body.begin() + 8, body.end()); }

TEST(X86Transform, BodyStartsWithLengthAndFileOffsetBigEndian) {
    const Bytes body = encoded(text(0x123), 0x01020304);
    // Fatal on mismatch, because the iterator ranges below need a body of at least 8 bytes.
    ASSERT_EQ(body.size(), 8u + 0x123);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8), (Bytes{0, 0, 0x01, 0x23, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(body_data(body), text(0x123));
}

TEST(X86Transform, RewritesOperandsAndRestoresThem) {
    struct Case {
        const char* name;
        uint32_t file_offset;
        Bytes data;
        Bytes expected;
    };
    // An operand is rewritten only if its top byte is 00 or FF; the sum is kept to 25 bits and
    // sign-extended. For the offset beyond 2 GiB, 0x10 + 0x7FFFFFF5 = 0x80000005, whose low 25
    // bits are 5. In the overlapping case the call at index 1 becomes 0 + 6, then the one at index
    // 0 reads E8 06 00 00 and gives 0x6E8 + 5 = 0x6ED. Decoding has to undo index 0 first, since
    // that brings back the E8 at index 1.
    const Case cases[] = {
        // 0x10 + 0x1005, the position after the operand.
        {"call at 0x1000", 0x1000, {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE8, 0x15, 0x10, 0x00, 0x00}},
        {"jump at 0x1000", 0x1000, {0xE9, 0x10, 0x00, 0x00, 0x00}, {0xE9, 0x15, 0x10, 0x00, 0x00}},
        {"backward call", 0x1000, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, {0xE8, 0xF5, 0x0F, 0x00, 0x00}},
        // 0xFFFF00 + 0xFFFFF5 leaves the 25-bit range and wraps to -0x10B.
        {"wraps above the range", 0xFFFFF0, {0xE8, 0x00, 0xFF, 0xFF, 0x00}, {0xE8, 0xF5, 0xFE, 0xFF, 0xFF}},
        {"offset beyond 2 GiB", 0x7FFFFFF0, {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE8, 0x05, 0x00, 0x00, 0x00}},
        {"top byte 0x12", 0x1000, {0xE8, 0x10, 0x00, 0x00, 0x12}, {0xE8, 0x10, 0x00, 0x00, 0x12}},
        {"top byte 0x80", 0x1000, {0xE9, 0x10, 0x00, 0x00, 0x80}, {0xE9, 0x10, 0x00, 0x00, 0x80}},
        {"operand past the block", 0, {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00}, {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00}},
        // The later call is rewritten first; the earlier one then sees its rewritten bytes.
        {"overlapping calls", 0, {0xE8, 0xE8, 0x00, 0x00, 0x00, 0x00}, {0xE8, 0xED, 0x06, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes body = encoded(c.data, c.file_offset);
        EXPECT_EQ(body_data(body), c.expected) << c.name;
        X86Decoder decoder;
        RawSource source(body);
        EXPECT_EQ(decoded(decoder, source, c.data.size()), c.data) << c.name;
        // Decoding must use up the body exactly, neither leaving bytes behind nor needing more.
        EXPECT_TRUE(source.exhausted()) << c.name;
    }
}

TEST(X86Transform, OnlyCallsWholeInsideOne64KChunkAreRewritten) {
    // A block of 65536 + 100 bytes with one call whose opcode sits at `at`.
    const uint32_t file_offset = 0x2000;
    // The positions straddle both limits: an opcode at 65531 has its operand in 65532..65535, the
    // end of the first chunk, while 65532 would spill into the next. At 65536 + 95 the call ends
    // with the block; at 65536 + 96 its last byte is cut off.
    for (uint32_t at : {65530u, 65531u, 65532u, 65533u, 65535u, 65536u, 65536u + 95, 65536u + 96}) {
        Bytes data(65536 + 100, 0x90);
        const Bytes call = call_to(at, 0x40000);  // operand 0x40000 - at - 5, top byte 0
        std::copy(call.begin(), call.begin() + std::min<ptrdiff_t>(5, static_cast<ptrdiff_t>(data.size() - at)),
                  data.begin() + at);
        const bool operand_in_chunk = at % 65536 <= 65531 && at + 5 <= data.size();
        Bytes expected = data;
        if (operand_in_chunk) {
            Bytes absolute;
            // The position cancels out: (0x40000 - at - 5) + (file_offset + at + 5) = 0x42000 for
            // every rewritten call.
            put_le32(absolute, 0x40000 + file_offset);
            std::copy(absolute.begin(), absolute.end(), expected.begin() + at + 1);
        }
        const Bytes body = encoded(data, file_offset);
        EXPECT_EQ(body_data(body), expected) << "call at " << at;
        X86Decoder decoder;
        RawSource source(body);
        EXPECT_EQ(decoded(decoder, source, data.size()), data) << "call at " << at;
    }
}

// Bytes dense in opcodes and 00/FF top bytes, so that calls overlap and chain.
Bytes call_soup(size_t size, std::mt19937& rng) {
    static const uint8_t likely[] = {0xE8, 0xE9, 0x00, 0xFF};
    Bytes out(size);
    // Two bytes in three come from the likely set, the others are random.
    for (auto& b : out) b = rng() % 3 ? likely[rng() % 4] : static_cast<uint8_t>(rng());
    return out;
}

TEST(X86Transform, BlocksRoundTripThroughOneDecoder) {
    std::mt19937 rng(2024);
    // One decoder serves all rounds without a reset, so finishing a block must leave it ready to
    // read the next prefix.
    X86Decoder decoder;
    RawSource source(Bytes{});
    for (int round = 0; round < 12; ++round) {
        // Round 0 is a single byte, too short for a call; rounds 1 to 3 end 0 to 2 bytes past a
        // multiple of the 64K chunk; later rounds take 1 to 200000 bytes.
        const size_t size = round == 0 ? 1 : round < 4 ? 65536u * round + rng() % 3 : 1 + rng() % 200000;
        const Bytes data = round % 2 ? call_soup(size, rng) : x86_like(size, static_cast<uint32_t>(rng()));
        // Every third round starts within 1000 bytes of the largest signed 32-bit offset, so that
        // adding positions passes 2^31.
        const uint32_t file_offset = round % 3 == 0 ? 0x7FFFFFFFu - static_cast<uint32_t>(rng() % 1000)
                                                    : static_cast<uint32_t>(rng() % 0x1000000);
        const Bytes body = encoded(data, file_offset);
        if (size > 1000) {
            EXPECT_NE(body_data(body), data) << "round " << round;  // calls were rewritten
        }
        source.read_from(body);
        EXPECT_EQ(decoded(decoder, source, data.size()), data) << "round " << round << ", size " << size;
        EXPECT_TRUE(source.exhausted()) << "round " << round;
    }
}

// An input that ends early (the file shrank after it was scanned) gives 0xFF for the missing
// bytes, which the verification then tells from the end of the file; a read error is fatal.
TEST(X86Transform, ShortInputIsPaddedAndReadErrorIsFatal) {
    const Bytes data = text(100);
    File input = file_with(data);
    File output(std::tmpfile());
    // Asks for 101 bytes from a file of 100, so one byte of padding is expected; encoded() can't
    // be used, as it always passes the real size.
    encode_exe(input.get(), output.get(), 101, 0);
    Bytes expected = data;
    expected.push_back(0xFF);
    EXPECT_EQ(body_data(contents(output.get())), expected);

    File directory(std::fopen("/", "rb"));  // opens, but every read fails
    ASSERT_NE(directory, nullptr);
    try {
        encode_exe(directory.get(), output.get(), 10, 0);
        FAIL() << "no error raised";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.message(), "encode_exe read error");
    }
}

TEST(X86Transform, MissingBytesOfARawSourceDecodeAsFF) {
    Bytes stream;
    // The prefix promises 3 bytes but only one follows.
    put_be32(stream, 3);
    put_be32(stream, 0);
    stream.push_back('a');
    X86Decoder decoder;
    RawSource source(stream);
    EXPECT_EQ(decoded(decoder, source, 3), (Bytes{'a', 0xFF, 0xFF}));
}

TEST(X86Transform, DamagedPrefixesStillGiveBytes) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    Bytes calls;
    add_calls(calls, 0, 20, 0x100);
    // Puts the given length and a fixed file offset in front of the same run of calls, so those
    // cases differ only in the length field.
    auto with_prefix = [&](uint32_t length) {
        Bytes s;
        put_be32(s, length);
        put_be32(s, 0x1234);
        append(s, calls);
        return s;
    };
    const Case cases[] = {
        {"empty stream", {}},
        {"prefix cut short", {0x00, 0x00}},
        {"negative length", with_prefix(0x80000000)},
        {"length -1", with_prefix(0xFFFFFFFF)},
        {"zero length", with_prefix(0)},
        {"zero lengths only", Bytes(800, 0x00)},
        {"huge length", with_prefix(0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        X86Decoder decoder;
        RawSource source(c.stream);
        for (int k = 0; k < 1000; ++k) {
            // Called directly because decoded() narrows to a byte, which would turn a result such
            // as -1 into a valid-looking 255. The 1000 calls exceed the 800 bytes of the all-zero
            // stream, so decoding past its end is covered too.
            const int b = decoder.decode_exe(source);
            ASSERT_TRUE(b >= 0 && b <= 255) << c.name << ": " << b;
        }
    }
}

// Every 8 zero bytes read as the prefix of an empty block, and the source never ends, so a decoder
// that skipped empty blocks without limit would never return.
TEST(X86Transform, EndlessZeroSourceDoesNotSpin) {
    File zeros(std::fopen("/dev/zero", "rb"));
    if (!zeros) GTEST_SKIP() << "no /dev/zero";
    RawSource source(std::move(zeros));
    X86Decoder decoder;
    for (int k = 0; k < 100; ++k) EXPECT_EQ(decoder.decode_exe(source), 0);
}

TEST(X86Transform, ResetReturnsToABlockBoundary) {
    const Bytes first = x86_like(3000, 1);
    const Bytes second = x86_like(2000, 2);
    X86Decoder decoder;
    RawSource source(encoded(first, 100));
    decoded(decoder, source, 1000);  // stop inside the first block
    // 2000 bytes of the first block are still undelivered here; without the reset the decoder
    // would carry on with that block instead of reading the new prefix.
    decoder.reset();
    source.read_from(encoded(second, 5000));
    EXPECT_EQ(decoded(decoder, source, second.size()), second);
}

}  // namespace
}  // namespace zarvo
