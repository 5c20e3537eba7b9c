/*
 * Checks that what transform_encode writes for a stretch of a file is framed as expected and that
 * TransformDecoder turns it back into the same bytes. In the round trips, bytes go into a
 * temporary file, are encoded into a second one and are fed through a RawSource to the decoder one
 * call at a time, while blocks_of parses the headers separately to compare where the cuts fall.
 * Other tests build streams by hand to show how the decoder treats empty, foreign, cut and random
 * headers. A decoder keeps its state from call to call, so a source may be swapped under it only
 * at a block boundary or after reset().
 */
#include "transform/block_stream.h"

#include <gtest/gtest.h>

#include "base/block_format.h"

#include "transform/x86_transform.h"
#include "transform_test_support.h"

namespace zarvo {
namespace {

using namespace zarvo::transform_testing;

// The stream transform_encode writes for the n bytes at `lead` of a file holding `data`.
Bytes encode_segment(const Bytes& data, size_t lead = 0, int32_t n = -1) {
    File input = file_with(data);
    std::fseek(input.get(), static_cast<long>(lead), SEEK_SET);
    File output(std::tmpfile());
    transform_encode(input.get(), output.get(), n < 0 ? static_cast<int32_t>(data.size() - lead) : n);
    // The encoder has to leave the input right after the bytes it took, since callers encode
    // consecutive segments without seeking. When n reaches past the end of the data, the position
    // stops at the data's size.
    EXPECT_EQ(std::ftell(input.get()), static_cast<long>(n < 0 ? data.size() : std::min(data.size(), lead + n)));
    return contents(output.get());
}

// The caller's decoder and source are advanced, not copied, so a later call goes on where this one
// stopped. Results stay int so that -1, given at the end of a source, remains distinct from the
// byte 0xFF.
std::vector<int> decode(TransformDecoder& decoder, RawSource& source, size_t count) {
    std::vector<int> out;
    for (size_t k = 0; k < count; ++k) out.push_back(decoder.transform_decode(source));
    return out;
}

std::vector<int> values(const Bytes& bytes) { return std::vector<int>(bytes.begin(), bytes.end()); }

// Holds what a header says, not where the block sits in the stream. Comparison is member by
// member, so expected blocks of the other types must give file_offset as 0, the value blocks_of
// leaves there.
struct Block {
    int type;
    uint32_t length;
    uint32_t file_offset;  // X86 blocks only
    bool operator==(const Block&) const = default;
};

// The blocks of a stream written by transform_encode, checking its framing on the way.
std::vector<Block> blocks_of(const Bytes& stream) {
    std::vector<Block> blocks;
    size_t at = 0;
    while (at < stream.size()) {
        EXPECT_LE(at + 5, stream.size());
        // EXPECT_LE does not stop the test, so this break keeps the header read inside the stream.
        // The final position check then fails as well.
        if (at + 5 > stream.size()) break;
        Block block{stream[at], be32_at(stream, at + 1), 0};
        EXPECT_GT(block.length, 0u);
        // A header is one type byte and a big-endian 32-bit length.
        at += 5;
        if (block.type == static_cast<int>(BlockType::X86)) {
            EXPECT_EQ(be32_at(stream, at), block.length);
            block.file_offset = be32_at(stream, at + 4);
            // The length in the header leaves out this 8-byte prefix, which repeats the length and
            // adds the file offset. An x86 block of 271 bytes thus takes 5 + 8 + 271 = 284 stream
            // bytes.
            at += 8;
        }
        at += block.length;
        blocks.push_back(block);
    }
    EXPECT_EQ(at, stream.size());
    return blocks;
}

// Kept as int to compare with Block::type and to pass to header(), which is also given type
// numbers such as 7 and 255.
constexpr int plain = static_cast<int>(BlockType::Plain);
constexpr int jpeg = static_cast<int>(BlockType::Jpeg);
constexpr int x86 = static_cast<int>(BlockType::X86);

// Encodes, checks the blocks, and decodes back through a fresh decoder.
void expect_round_trip(const Bytes& data, const std::vector<Block>& expected_blocks) {
    const Bytes stream = encode_segment(data);
    EXPECT_EQ(blocks_of(stream), expected_blocks);
    TransformDecoder decoder;
    RawSource source(stream);
    EXPECT_EQ(decode(decoder, source, data.size()), values(data));
    // exhausted() consumes a byte when one is left, so it has to come after the decoding. It shows
    // that the decoder needed the whole stream and left nothing over.
    EXPECT_TRUE(source.exhausted());
}

TEST(BlockStream, SegmentWithoutJpegOrX86IsOnePlainBlock) {
    // The largest size is above 65536, so it also shows that a long plain stretch is not split
    // into several blocks. The stream is exactly 5 + n bytes.
    for (size_t n : {size_t{1}, size_t{5000}, size_t{70000}}) {
        const Bytes data = text(n);
        Bytes expected{0};
        put_be32(expected, static_cast<uint32_t>(n));
        append(expected, data);
        EXPECT_EQ(encode_segment(data), expected) << n;
    }
}

TEST(BlockStream, JpegBecomesABlockOfItsOwn) {
    const Bytes image = jpeg_image();
    const auto size = static_cast<uint32_t>(image.size());
    struct Case {
        size_t before, after;
        std::vector<Block> blocks;
    };
    // An image at byte 0 must not be preceded by an empty plain block, nor one at the very end be
    // followed by one.
    const Case cases[] = {
        {0, 300, {{jpeg, size, 0}, {plain, 300, 0}}},
        {500, 300, {{plain, 500, 0}, {jpeg, size, 0}, {plain, 300, 0}}},
        {500, 0, {{plain, 500, 0}, {jpeg, size, 0}}},
    };
    for (const Case& c : cases) {
        Bytes data = text(c.before);
        append(data, image);
        append(data, text(c.after));
        SCOPED_TRACE(c.before);
        expect_round_trip(data, c.blocks);
    }
}

TEST(BlockStream, X86CodeFromTheFirstByteStartsWithAPlainBlock) {
    Bytes data;
    add_calls(data, 0, 40, 0x2000);
    // The 40 calls start at 0, 7, ... 273 and the last is 5 bytes long, so code_end is 278. The
    // code block covers 6 up to but not including 277, which is 271 bytes, and the last call's top
    // byte goes to the plain block after it.
    const auto code_end = static_cast<uint32_t>(data.size());
    // More than 4096 bytes without a hit are needed to end an x86 block; a shorter tail would stay
    // part of it.
    append(data, text(5000));
    // Calls until code_end, the last hit's top byte at code_end - 1; the code block begins one
    // byte before the second call, whose top byte is the first that can confirm a hit.
    expect_round_trip(data, {{plain, 6, 0}, {x86, code_end - 1 - 6, 6}, {plain, 5000 + 1, 0}});
}

TEST(BlockStream, X86BlocksCarryTheirPositionInTheFile) {
    Bytes data = text(1000);
    add_calls(data, 1000, 40, 0x2000);
    append(data, text(100));
    const Bytes stream = encode_segment(data, 700);
    const std::vector<Block> blocks = blocks_of(stream);
    // Has to stop the test on failure, because both blocks are indexed below.
    ASSERT_EQ(blocks.size(), 2u);
    // The code block begins one byte before the second call, at 999, and runs to the end.
    EXPECT_EQ(blocks[0], (Block{plain, 299, 0}));
    // The offset counts from the start of the file, not of the segment. Encoding starts at 700 and
    // the code block at 999, hence 299 plain bytes before it. The 100 bytes of text at the end are
    // too few to end the block, so its length is 1378 - 999 = 379.
    EXPECT_EQ(blocks[1], (Block{x86, static_cast<uint32_t>(data.size()) - 999, 999}));
}

TEST(BlockStream, RealBinaryRoundTripsWithX86Blocks) {
    const Bytes binary = system_binary();
    if (binary.empty()) GTEST_SKIP() << "no system binary to read";
    const Bytes stream = encode_segment(binary);
    int x86_blocks = 0;
    for (const Block& b : blocks_of(stream)) x86_blocks += b.type == x86;
    EXPECT_GT(x86_blocks, 0);
    TransformDecoder decoder;
    RawSource source(stream);
    EXPECT_EQ(decode(decoder, source, binary.size()), values(binary));
    EXPECT_TRUE(source.exhausted());
}

// A file of text, noise, x86-like code and JPEG images in random order and sizes.
Bytes mixed_file(std::mt19937& rng, size_t pieces) {
    Bytes out;
    for (size_t k = 0; k < pieces; ++k) {
        const size_t size = 1 + rng() % 40000;
        switch (rng() % 4) {
            case 0: append(out, text(size)); break;
            case 1: append(out, x86_like(size * 4, static_cast<uint32_t>(rng()))); break;
            // jpeg_padding needs 0 or at least 4 bytes, hence the 4. The upper limit of 3003 keeps
            // the scan marker less than 4096 bytes behind the frame header, beyond which the
            // detector would not accept the image.
            case 2: append(out, jpeg_image({.padding_before_scan = 4 + size % 3000})); break;
            default:
                for (size_t j = 0; j < size; ++j) out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    return out;
}

TEST(BlockStream, SegmentsOfAFileRoundTripThroughOneDecoder) {
    std::mt19937 rng(77);
    Bytes data = mixed_file(rng, 30);
    append(data, x86_like(200000, 5));  // at least one x86 block beyond one 64 KB chunk
    File input = file_with(data);
    TransformDecoder decoder;
    RawSource source(Bytes{});
    uint32_t longest_x86 = 0;
    for (size_t start = 0; start < data.size();) {
        // Segments are 1 to 300000 bytes long, cut without regard to the pieces, so a cut may fall
        // inside an image or a run of code. The last one takes what is left.
        const size_t n = std::min(data.size() - start, size_t{1} + rng() % 300000);
        File output(std::tmpfile());
        transform_encode(input.get(), output.get(), static_cast<int32_t>(n));
        // The next round encodes from wherever this one left the input, so a wrong position would
        // spoil the later segments too.
        ASSERT_EQ(std::ftell(input.get()), static_cast<long>(start + n));
        const Bytes stream = contents(output.get());
        for (const Block& b : blocks_of(stream)) {
            if (b.type == x86) longest_x86 = std::max(longest_x86, b.length);
        }
        // The decoder is deliberately not reset here: a fully decoded segment must leave it ready
        // for the next stream.
        source.read_from(stream);
        const Bytes segment(data.begin() + static_cast<ptrdiff_t>(start),
                            data.begin() + static_cast<ptrdiff_t>(start + n));
        ASSERT_EQ(decode(decoder, source, n), values(segment)) << "segment at " << start;
        ASSERT_TRUE(source.exhausted()) << "segment at " << start;
        start += n;
    }
    // Guards the test's own reach: if other seeds or cut points left no x86 block above 64 KB, the
    // test would fail instead of quietly losing that case.
    EXPECT_GT(longest_x86, 65536u);
}

Bytes header(int type, uint32_t length) {
    Bytes h{static_cast<uint8_t>(type)};
    put_be32(h, length);
    return h;
}

Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& piece : pieces) append(out, piece);
    return out;
}

TEST(BlockStream, EmptyHeadersDecodeAsIfAbsent) {
    const Bytes code = x86_like(3000, 9);
    File code_file = file_with(code);
    File body_file(std::tmpfile());
    // Writes the 8-byte prefix as well as the transformed code, so the result can directly follow
    // an x86 header.
    encode_exe(code_file.get(), body_file.get(), 3000, 0);
    const Bytes x86_body = contents(body_file.get());

    struct Piece {
        Bytes bytes;
        bool empty;
    };
    // An x86 header of length 0 has no prefix after it, so a decoder that read one would swallow
    // the next headers. The longest run here is four empty headers, fewer than the nine that count
    // as damage in ForeignHeadersMarkTheStreamDamaged.
    const Piece pieces[] = {
        {header(plain, 0), true},
        {header(x86, 0), true},
        {joined({header(plain, 3), {'a', 'b', 'c'}}), false},
        {header(7, 0), true},
        {joined({header(x86, 3000), x86_body}), false},
        {header(jpeg, 0), true},
        {header(plain, 0), true},
        {header(x86, 0), true},
        {header(plain, 0), true},
        {joined({header(jpeg, 2), {'d', 'e'}}), false},
    };
    Bytes with_empty, without;
    for (const Piece& p : pieces) {
        append(with_empty, p.bytes);
        if (!p.empty) append(without, p.bytes);
    }
    const Bytes expected = joined({{'a', 'b', 'c'}, code, {'d', 'e'}});
    for (const Bytes* s : {&with_empty, &without}) {
        TransformDecoder decoder;
        RawSource source(*s);
        EXPECT_EQ(decode(decoder, source, expected.size()), values(expected));
        EXPECT_TRUE(source.exhausted());
    }
}

TEST(BlockStream, ExhaustedRawSourceGivesEndOfFileValues) {
    // A verification that reads past the end of its temporary file sees -1, one per call.
    Bytes stream = header(plain, 2);
    append(stream, {'x', 'y'});
    TransformDecoder decoder;
    RawSource source(stream);
    EXPECT_EQ(decode(decoder, source, 5), (std::vector<int>{'x', 'y', -1, -1, -1}));
}

// A damaged stream may hold empty headers back to back: a restored byte still costs a bounded
// number of stream bytes (the coded case is in the coding session's tests).
TEST(BlockStream, RunsOfEmptyHeadersCostABoundedStreamPerByte) {
    constexpr int restored = 10;
    // The 14 is a 5-byte header, an 8-byte x86 prefix and one byte of data.
    constexpr long per_byte_bound = 100;  // stream bytes; an intact block costs at most 14

    Bytes stream;
    // These headers fill 5000 bytes, while ten restored bytes may use up at most 10 * 100 = 1000.
    // Skipping the whole run to reach the 'x' would therefore fail.
    for (int k = 0; k < 1000; ++k) append(stream, header(k % 3, 0));
    append(stream, joined({header(plain, 1), {'x'}}));
    File raw = file_with(stream);
    // The source takes over the file, so the bare pointer is kept to ask for the read position
    // later. It stays valid as long as source lives.
    std::FILE* raw_file = raw.get();
    RawSource source(std::move(raw));
    TransformDecoder decoder;
    for (int k = 0; k < restored; ++k) {
        const int c = decoder.transform_decode(source);
        EXPECT_TRUE(c >= 0 && c <= 255) << c;
    }
    EXPECT_LE(std::ftell(raw_file), restored * per_byte_bound);
}

// The body of an X86 block: its prefix (length and file offset) and its data.
Bytes x86_body(uint32_t prefix_length, const Bytes& data) {
    Bytes body;
    put_be32(body, prefix_length);
    put_be32(body, 0);
    append(body, data);
    return body;
}

// Headers that no encoder writes mark the stream as damaged; the end of a raw source, a few empty
// headers and ordinary blocks do not.
TEST(BlockStream, ForeignHeadersMarkTheStreamDamaged) {
    // clang-format off
    const struct {
        const char* what;
        Bytes stream;
        bool damaged;
    } cases[] = {
        {"ordinary blocks", joined({header(plain, 2), {'a', 'b'}, header(plain, 1), {'c'}}), false},
        {"every known type", joined({header(jpeg, 1), {'a'}, header(x86, 1), x86_body(1, {'b'}), header(plain, 1), {'c'}}),
         false},
        {"type 3", joined({header(3, 3), {'a', 'b', 'c'}}), true},
        {"type 255", joined({header(255, 3), {'a', 'b', 'c'}}), true},
        {"an X86 prefix longer than its header", joined({header(x86, 3), x86_body(4, {'a', 'b', 'c', 'd'})}), true},
        {"an X86 prefix shorter than its header", joined({header(x86, 3), x86_body(2, {'a', 'b', 'c'})}), true},
        {"eight empty headers", joined({header(plain, 0), header(plain, 0), header(plain, 0), header(plain, 0),
                                        header(plain, 0), header(plain, 0), header(plain, 0), header(plain, 0),
                                        header(plain, 1), {'a'}}),
         false},
        {"nine empty headers", joined({header(plain, 0), header(plain, 0), header(plain, 0), header(plain, 0),
                                       header(plain, 0), header(plain, 0), header(plain, 0), header(plain, 0),
                                       header(plain, 0), header(plain, 1), {'a'}}),
         true},
        {"a length with its top bit set", joined({header(plain, 0x80000000u), {'a'}}), true},
        {"the source running dry", {}, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        TransformDecoder decoder;
        RawSource source(c.stream);
        // Three calls cover the longest intact case. Shorter streams, such as the one with eight
        // empty headers and a single byte, run dry on the way, which must not count as damage.
        for (int k = 0; k < 3; ++k) decoder.transform_decode(source);
        EXPECT_EQ(decoder.damaged(), c.damaged) << c.what;
    }
}

// Every file's stream ends between two blocks; one that does not was cut or misframed.
TEST(BlockStream, BlockBoundaryIsKnownAfterEveryByte) {
    const Bytes code = x86_like(3000, 9);
    Bytes data = text(200);
    append(data, code);
    const Bytes stream = encode_segment(data);
    const std::vector<Block> blocks = blocks_of(stream);
    ASSERT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.type == x86; }));
    TransformDecoder decoder;
    RawSource source(stream);
    EXPECT_TRUE(decoder.at_block_boundary());
    std::vector<size_t> boundaries;
    for (size_t k = 0; k < data.size(); ++k) {
        ASSERT_EQ(decoder.transform_decode(source), data[k]) << k;
        // The boundary has to show right after a block's last byte, before the next header is
        // read.
        if (decoder.at_block_boundary()) boundaries.push_back(k + 1);
    }
    std::vector<size_t> expected;
    size_t end = 0;
    // Running sums of the lengths: blocks of 6, 271 and 5001 bytes would give 6, 277 and 5278.
    for (const Block& block : blocks) expected.push_back(end += block.length);
    EXPECT_EQ(boundaries, expected);
    EXPECT_FALSE(decoder.damaged());
}

TEST(BlockStream, ArbitraryStreamsGiveBytes) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Headers of every type with small, zero, negative and huge lengths, and random bodies.
        Bytes stream;
        while (stream.size() < 2000) {
            static const uint32_t lengths[] = {0, 1, 4, 5, 9, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
            append(stream, header(static_cast<int>(rng() % 4), rng() % 2 ? lengths[rng() % 8] : rng() % 64));
            // Half of the body bytes are E8, so x86 blocks are dense with call opcodes. A body's
            // size has no relation to its header's length, so later headers are often read as data
            // and data as headers.
            for (uint32_t k = rng() % 40; k > 0; --k) stream.push_back(rng() % 2 ? 0xE8 : static_cast<uint8_t>(rng()));
        }
        // Cuts the stream at a random point, which may lie inside a header, a prefix or a body, or
        // leave nothing at all.
        stream.resize(rng() % stream.size());
        TransformDecoder decoder;
        RawSource source(stream);
        // More calls than the stream has bytes, which is at most 2042 after the cut.
        for (int k = 0; k < 3000; ++k) {
            const int c = decoder.transform_decode(source);
            ASSERT_TRUE(c >= -1 && c <= 255) << "round " << round << ": " << c;
        }
    }
}

TEST(BlockStream, ResetBringsTheDecoderBackToABlockBoundary) {
    Bytes first = text(100);
    add_calls(first, 100, 40, 0x2000);
    append(first, text(100));
    std::mt19937 rng(3);
    const Bytes second = mixed_file(rng, 5);
    const Bytes first_stream = encode_segment(first);
    const Bytes second_stream = encode_segment(second);
    for (size_t stop : {size_t{50}, size_t{200}}) {  // inside a plain and inside an x86 block
        TransformDecoder decoder;
        RawSource source(first_stream);
        decode(decoder, source, stop);
        source.read_from(second_stream);
        // Without a reset the rest of the old block is still owed. After 50 bytes of the 99-byte
        // plain block, 49 remain, so the new stream's first header comes out as data.
        EXPECT_NE(decode(decoder, source, 20), values(Bytes(second.begin(), second.begin() + 20))) << stop;

        decoder.reset();
        // The attempt above has used up part of the stream, so it is loaded again from its start.
        source.read_from(second_stream);
        EXPECT_EQ(decode(decoder, source, second.size()), values(second)) << stop;
    }
}

TEST(BlockStream, InputThatEndsEarlyStillCoversAllNBytes) {
    // The file shrank after it was listed: it holds fewer bytes than the segment should.
    Bytes code = text(50);
    add_calls(code, 50, 40, 0x2000);
    const Bytes image = jpeg_image();
    struct Case {
        const char* name;
        Bytes data;
    };
    // Cutting 5 bytes off the image removes its end marker and stops it within the entropy-coded
    // data, so the input ends while a JPEG block is still open.
    const Case cases[] = {
        {"empty", {}},
        {"plain", text(3000)},
        {"inside x86 code", code},
        {"inside a jpeg", Bytes(image.begin(), image.end() - 5)},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.data.size()) + 1000;
        const Bytes stream = encode_segment(c.data, 0, n);
        uint32_t covered = 0;
        for (const Block& b : blocks_of(stream)) covered += b.length;
        EXPECT_EQ(covered, static_cast<uint32_t>(n)) << c.name;

        // The stream decodes to n bytes, the missing ones as 0xFF ...
        TransformDecoder decoder;
        RawSource source(stream);
        Bytes padded = c.data;
        padded.resize(static_cast<size_t>(n), 0xFF);
        EXPECT_EQ(decode(decoder, source, static_cast<size_t>(n)), values(padded)) << c.name;
        EXPECT_TRUE(source.exhausted()) << c.name;

        // ... so a comparison with the input, which reads -1 there, fails at its end.
        TransformDecoder verifier;
        RawSource again(stream);
        File input = file_with(c.data);
        int32_t first_difference = n;
        for (int32_t j = 0; j < n; ++j) {
            // At the first missing byte the decoder gives 255 and getc gives -1, which differ as
            // ints. For the 3000-byte text, n is 4000 and the first difference is at index 3000.
            // Narrowing either side to a byte would hide it.
            if (verifier.transform_decode(again) != std::getc(input.get())) {
                first_difference = j;
                break;
            }
        }
        EXPECT_EQ(first_difference, static_cast<int32_t>(c.data.size())) << c.name;
    }
}

}  // namespace
}  // namespace zarvo
