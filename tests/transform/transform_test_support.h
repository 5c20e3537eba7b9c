// Fixtures shared by the transform tests: temporary files (tests/support), a raw stream source for the
// decoders, and generators of text, x86-like code and minimal JPEG images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "support/byte_order.h"
#include "support/temporary_files.h"

namespace zarvo::transform_testing {

using Bytes = std::vector<uint8_t>;

using testing::be32_at;
using testing::contents;
using testing::File;
using testing::file_with;
using testing::put_be32;
using testing::put_le32;

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The byte source of the decoders under test: the raw bytes of a stream, with -1 once it has
// run dry, as the coder gives them while a segment is verified.
class RawSource final : public ByteSource {
public:
    explicit RawSource(const Bytes& stream) : file_(file_with(stream)) {}
    explicit RawSource(File file) : file_(std::move(file)) {}
    int next_byte() override { return std::getc(file_.get()); }
    bool beyond_coded_data() const override { return false; }
    // Switches to another stream, keeping the decoders' state.
    void read_from(const Bytes& stream) { file_ = file_with(stream); }
    bool exhausted() { return std::getc(file_.get()) == EOF; }

private:
    File file_;
};

// English-like filler with no byte that could start a JPEG marker or an x86 call.
inline Bytes text(size_t size) {
    static const char words[] = "the archive keeps every file of the tree in one stream, block by block. ";
    Bytes out;
    for (size_t k = 0; k < size; ++k) out.push_back(static_cast<uint8_t>(words[k % (sizeof(words) - 1)]));
    return out;
}

// A near call (E8) at position `at` of its block to the absolute position `target`.
inline Bytes call_to(uint32_t at, uint32_t target, uint8_t opcode = 0xE8) {
    Bytes out{opcode};
    put_le32(out, target - (at + 5));
    return out;
}

// `count` calls to `target`, one every `spacing` bytes from `first`, padded with NOPs.
inline void add_calls(Bytes& out, uint32_t first, int count, uint32_t target, uint32_t spacing = 7) {
    for (int k = 0; k < count; ++k) {
        const uint32_t at = first + static_cast<uint32_t>(k) * spacing;
        out.resize(at, 0x90);
        append(out, call_to(at, target));
    }
}

// Machine-code-like bytes: calls and jumps to a few dozen functions between runs of other
// instruction bytes, which include stray E8/E9/00/FF values.
inline Bytes x86_like(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> functions(40);
    for (auto& f : functions) f = static_cast<uint32_t>(rng() % (size + 1));
    Bytes out;
    while (out.size() < size) {
        const uint32_t roll = rng() % 100;
        if (roll < 25) {
            const uint8_t opcode = roll < 20 ? 0xE8 : 0xE9;
            append(out, call_to(static_cast<uint32_t>(out.size()), functions[rng() % functions.size()], opcode));
        } else {
            static const uint8_t common[] = {0x48, 0x89, 0x8B, 0x83, 0xC3, 0x00, 0xFF, 0x0F, 0x85, 0x74, 0xE8, 0x24};
            const int run = 1 + static_cast<int>(rng() % 6);
            for (int k = 0; k < run; ++k) {
                out.push_back(rng() % 2 ? common[rng() % sizeof(common)] : static_cast<uint8_t>(rng()));
            }
        }
    }
    out.resize(size);
    return out;
}

// Marker segment FF `marker` with `payload` bytes of content.
inline Bytes jpeg_segment(uint8_t marker, const Bytes& payload) {
    Bytes out{0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)};
    append(out, payload);
    return out;
}

// Comment segments that fill exactly `size` bytes (0 or at least 4).
inline Bytes jpeg_padding(size_t size) {
    Bytes out;
    while (size > 0) {
        size_t take = size < 30000 ? size : 30000;
        if (size - take != 0 && size - take < 4) take -= 4;
        append(out, jpeg_segment(0xFE, Bytes(take - 4, 'c')));
        size -= take;
    }
    return out;
}

struct JpegShape {
    uint8_t frame_marker = 0xC0;  // C0 baseline, C2 progressive
    uint8_t precision = 8;
    size_t padding_before_frame = 0;  // bytes of comment segments between APP0 and SOF
    size_t padding_before_scan = 0;   // and between SOF and SOS
    uint8_t end_marker = 0xD9;        // the marker that follows the entropy-coded data
};

// A minimal image: SOI, APP0, DQT, SOF, DHT, SOS, entropy-coded bytes with a stuffed FF 00 and
// a restart marker, then the end marker.
inline Bytes jpeg_image(const JpegShape& shape = {}) {
    Bytes out{0xFF, 0xD8};
    append(out, jpeg_segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    append(out, jpeg_padding(shape.padding_before_frame));
    Bytes table(65, 0x01);  // precision and table number 0, then 64 entries of 1
    table[0] = 0x00;
    append(out, jpeg_segment(0xDB, table));
    append(out, jpeg_segment(shape.frame_marker, {shape.precision, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02,
                                                  0x11, 0x01, 0x03, 0x11, 0x01}));
    append(out, jpeg_padding(shape.padding_before_scan));
    Bytes huffman(18, 0x00);  // table 0, one code of length 1, its symbol 0
    huffman[1] = 0x01;
    append(out, jpeg_segment(0xC4, huffman));
    append(out, jpeg_segment(0xDA, {0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    append(out, {0x12, 0x34, 0xFF, 0x00, 0x56, 0x78, 0xFF, 0xD3, 0x9A, 0xBC, 0xFF, 0x00, 0xDE});
    append(out, {0xFF, shape.end_marker});
    return out;
}

// Index of the first occurrence of `pattern` in `bytes` (bytes.size() when absent).
inline size_t find(const Bytes& bytes, const Bytes& pattern) {
    for (size_t k = 0; k + pattern.size() <= bytes.size(); ++k) {
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(k))) return k;
    }
    return bytes.size();
}

// A system binary copied into memory at test time (empty when none is readable).
inline Bytes system_binary() {
    for (const char* path : {"/bin/ls", "/usr/bin/ls", "/bin/sh"}) {
        File f(std::fopen(path, "rb"));
        if (f) return contents(f.get());
    }
    return {};
}

}  // namespace zarvo::transform_testing
