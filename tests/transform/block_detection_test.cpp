#include "transform/block_detection.h"

#include <gtest/gtest.h>

#include <optional>

#include "transform_test_support.h"

namespace zarvo {
namespace {

using namespace zarvo::transform_testing;

struct Detection {
    std::optional<BlockType> next;
    long end;  // where the input was left, counted from the scan start
};

// Runs the detector on `bytes` placed after a short lead-in, so that positions relative to the
// scan start and absolute file positions differ.
Detection detect(const Bytes& bytes, BlockType type, int32_t n = -1) {
    const Bytes lead = text(3);
    Bytes file_bytes = lead;
    append(file_bytes, bytes);
    File file = file_with(file_bytes);
    std::fseek(file.get(), static_cast<long>(lead.size()), SEEK_SET);
    const std::optional<BlockType> next =
        detect_block(file.get(), n < 0 ? static_cast<int32_t>(bytes.size()) : n, type);
    return {next, std::ftell(file.get()) - static_cast<long>(lead.size())};
}

constexpr BlockType plain = BlockType::Plain;
constexpr BlockType jpeg = BlockType::Jpeg;
constexpr BlockType x86 = BlockType::X86;

TEST(BlockDetection, NothingFoundKeepsTheTypeAndReadsAllNBytes) {
    const Bytes data = text(10000);
    for (BlockType type : {BlockType::Plain, BlockType::Jpeg}) {
        const Detection d = detect(data, type, 6000);
        EXPECT_EQ(d.next, type);
        EXPECT_EQ(d.end, 6000);
    }
}

TEST(BlockDetection, InputEndingBeforeNBytesGivesNoTypeAtTheEnd) {
    const Detection d = detect(text(100), BlockType::Plain, 500);
    EXPECT_EQ(d.next, std::nullopt);
    EXPECT_EQ(d.end, 100);
}

TEST(BlockDetection, JpegIsCutAtItsStartOfImageMarker) {
    for (size_t at : {size_t{0}, size_t{1}, size_t{777}}) {
        Bytes data = text(at);
        append(data, jpeg_image());
        append(data, text(300));
        for (BlockType type : {BlockType::Plain, BlockType::X86}) {
            const Detection d = detect(data, type);
            EXPECT_EQ(d.next, jpeg) << "image at " << at;
            EXPECT_EQ(d.end, static_cast<long>(at)) << "image at " << at;
        }
    }
}

TEST(BlockDetection, JpegBlockEndsAfterTheFirstMarkerFollowingItsEntropyData) {
    // Stuffed FF 00 and the restart marker inside the entropy data do not end the block.
    for (uint8_t end_marker : {uint8_t{0xD9}, uint8_t{0xC4}, uint8_t{0xDD}}) {
        JpegShape shape;
        shape.end_marker = end_marker;
        Bytes data = jpeg_image(shape);
        const long image_size = static_cast<long>(data.size());
        append(data, text(500));
        const Detection d = detect(data, BlockType::Jpeg);
        EXPECT_EQ(d.next, plain) << std::hex << int{end_marker};
        EXPECT_EQ(d.end, image_size) << std::hex << int{end_marker};
    }
}

TEST(BlockDetection, OnlyBaselineEightBitImagesWithNearbyMarkersAreDetected) {
    const Bytes bare = jpeg_image();
    // Distances the detector measures: from the precision byte of SOF0 and from the APP0
    // marker byte (index 3) to the DA of the SOS marker.
    const size_t frame_to_scan = find(bare, {0xFF, 0xDA}) + 1 - (find(bare, {0xFF, 0xC0}) + 4);
    const size_t start_to_scan = find(bare, {0xFF, 0xDA}) + 1 - 3;
    struct Case {
        const char* name;
        JpegShape shape;
        bool detected;
    };
    const Case cases[] = {
        {"baseline", {}, true},
        {"progressive frame", {.frame_marker = 0xC2}, false},
        {"precision 12", {.precision = 12}, false},
        {"scan 4095 after frame", {.padding_before_scan = 4095 - frame_to_scan}, true},
        {"scan 4096 after frame", {.padding_before_scan = 4096 - frame_to_scan}, false},
        {"scan 65535 after start", {.padding_before_frame = 65535 - start_to_scan}, true},
        {"scan 65536 after start", {.padding_before_frame = 65536 - start_to_scan}, false},
    };
    for (const Case& c : cases) {
        Bytes data = text(40);
        append(data, jpeg_image(c.shape));
        append(data, text(40));
        const Detection d = detect(data, BlockType::Plain);
        EXPECT_EQ(d.next, c.detected ? jpeg : plain) << c.name;
        EXPECT_EQ(d.end, c.detected ? 40 : static_cast<long>(data.size())) << c.name;
    }
}

TEST(BlockDetection, FourCallHitsInARowStartX86OneByteBeforeTheFirstConfirmingCall) {
    // Calls to one target from different places: each call after the first is a hit, and the
    // fourth hit (the fifth call) starts x86 code before the first call's opcode. A call whose
    // top byte index is 5 or less cannot confirm one, so code from the first byte moves the
    // start to the second call.
    struct Case {
        uint32_t first_call;
        long expected_end;
    };
    for (const Case& c : {Case{0, 6}, Case{1, 7}, Case{2, 1}, Case{100, 99}}) {
        Bytes data = text(c.first_call);
        add_calls(data, c.first_call, 6, 0x3000);
        append(data, text(200));
        for (BlockType type : {BlockType::Plain, BlockType::Jpeg}) {
            const Detection d = detect(data, type);
            EXPECT_EQ(d.next, x86) << "first call at " << c.first_call;
            EXPECT_EQ(d.end, c.expected_end) << "first call at " << c.first_call;
        }
    }
}

TEST(BlockDetection, CallsMoreThan4095BytesApartAreNoHits) {
    for (uint32_t spacing : {4095u, 4097u}) {
        Bytes data = text(50);
        add_calls(data, 50, 6, 0x30000, spacing);
        append(data, text(200));
        EXPECT_EQ(detect(data, BlockType::Plain).next, spacing <= 4095 ? x86 : plain) << spacing;
    }
}

TEST(BlockDetection, FourHitsAreNeededToStartX86) {
    Bytes data = text(50);
    add_calls(data, 50, 4, 0x3000);  // three hits only
    append(data, text(200));
    EXPECT_EQ(detect(data, BlockType::Plain).next, plain);
}

TEST(BlockDetection, OnlyOperandsWithTopByteZeroOrFFCount) {
    struct Case {
        uint32_t target;  // calls sit at 50.., so the operand's top byte follows from the target
        bool detected;
    };
    for (const Case& c :
         {Case{0x00003000, true}, Case{0xFFFFF000, true}, Case{0x12003000, false}, Case{0x80000000, false}}) {
        Bytes data = text(50);
        add_calls(data, 50, 8, c.target);
        append(data, text(200));
        EXPECT_EQ(detect(data, BlockType::Plain).next, c.detected ? x86 : plain) << std::hex << c.target;
    }
}

TEST(BlockDetection, ABrokenRunKeepsItsFirstConfirmingCall) {
    Bytes data = text(50);
    add_calls(data, 50, 3, 0x3000);  // two hits
    // A call to a target with another low byte: not a hit, so the run starts again from zero.
    data.resize(80, 0x90);
    append(data, call_to(80, 0x5080));
    add_calls(data, 90, 4, 0x3000);  // four more hits
    append(data, text(200));
    const Detection d = detect(data, BlockType::Plain);
    EXPECT_EQ(d.next, x86);
    EXPECT_EQ(d.end, 49);
}

TEST(BlockDetection, X86BlockEndsAfterMoreThan4096BytesWithoutAHit) {
    Bytes data = text(20);
    add_calls(data, 20, 6, 0x3000);
    const long last_hit_top_byte = 20 + 5 * 7 + 4;
    append(data, text(5000));
    const Detection d = detect(data, BlockType::X86);
    EXPECT_EQ(d.next, plain);
    EXPECT_EQ(d.end, last_hit_top_byte);
}

TEST(BlockDetection, X86ScanWithoutAnyHitEndsWhereItBegan) {
    EXPECT_EQ(detect(text(5000), BlockType::X86).next, plain);
    EXPECT_EQ(detect(text(5000), BlockType::X86).end, 0);
    // Short of 4097 bytes nothing ends it.
    const Detection d = detect(text(4097), BlockType::X86);
    EXPECT_EQ(d.next, x86);
    EXPECT_EQ(d.end, 4097);
}

TEST(BlockDetection, FindsX86CodeInARealBinary) {
    const Bytes binary = system_binary();
    if (binary.empty()) GTEST_SKIP() << "no system binary to read";
    const Detection d = detect(binary, BlockType::Plain);
    EXPECT_EQ(d.next, x86);
    EXPECT_GT(d.end, 0);
}

}  // namespace
}  // namespace zarvo
