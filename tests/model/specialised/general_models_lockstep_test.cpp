// The level-4 models inside the whole predictor: the coder and the decoder in one process must
// give every bit the same probability, on the kinds of data each model is for.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/model_test_support.h"
#include "model_harness.h"

namespace zarvo {
namespace {

using testing::put_be32;

std::vector<uint8_t> plain_block(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out{0};
    put_be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// An x86 block as the transform writes it: type 2, length, then the 8-byte prefix and the code.
std::vector<uint8_t> x86_block(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> out{2};
    put_be32(out, static_cast<uint32_t>(code.size()));
    put_be32(out, static_cast<uint32_t>(code.size()));
    put_be32(out, 0);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

// Prose with capitals, punctuation and lines of different lengths.
std::vector<uint8_t> prose(size_t n) {
    // clang-format off
    static const char* const words[] = {"The", "record", "of", "every", "model", "IS", "kept,", "and", "a",
                                        "mixer", "weighs", "them;", "Context", "matters.", "caf\xC3\xA9", "42"};
    // clang-format on
    std::string out;
    uint32_t seed = 11;
    while (out.size() < n) {
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 16];
        out += ((seed >> 8) % 9 == 0) ? "\n" : " ";
    }
    out.resize(n);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Fixed 14-byte records: a counter, a flag byte, a slowly moving value and fixed text.
std::vector<uint8_t> records(int count) {
    std::vector<uint8_t> out;
    for (int r = 0; r < count; ++r) {
        out.push_back(static_cast<uint8_t>(r >> 8));
        out.push_back(static_cast<uint8_t>(r));
        out.push_back(r % 7 == 0 ? 'Y' : 'N');
        const int value = 1000 + 3 * r + (r * r) % 17;
        put_be32(out, static_cast<uint32_t>(value));
        for (char c : std::string("item|ok|")) out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// x86 code: a handful of instruction patterns (prefixes, two-byte opcodes, ModR/M bytes, calls
// with absolute targets as the transform leaves them) in varying order.
std::vector<uint8_t> x86_code(size_t n) {
    // clang-format off
    static const std::vector<uint8_t> patterns[] = {
        {0x55},                                // push rbp
        {0x48, 0x89, 0xE5},                    // mov rbp, rsp
        {0x0F, 0xAF, 0xC1},                    // imul eax, ecx
        {0x66, 0x89, 0x45, 0xF8},              // mov [rbp-8], ax
        {0x67, 0x8B, 0x04, 0x24},              // mov eax, [esp]
        {0x0F, 0xB6, 0x07},                    // movzx eax, byte [rdi]
        {0x83, 0xC0, 0x01},                    // add eax, 1
        {0x85, 0xC0},                          // test eax, eax
        {0x74, 0x0A},                          // je +10
        {0xE8, 0x00, 0x10, 0x40, 0x00},        // call (absolute)
        {0xC3},                                // ret
        {0x8B, 0x45, 0xFC, 0x89, 0xC2},        // mov eax, [rbp-4]; mov edx, eax
    };
    // clang-format on
    std::vector<uint8_t> out;
    uint32_t seed = 5;
    while (out.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const auto& p = patterns[(seed >> 16) % 12];
        out.insert(out.end(), p.begin(), p.end());
        if (p[0] == 0xE8) out[out.size() - 3] = static_cast<uint8_t>(seed >> 24);
    }
    out.resize(n);
    return out;
}

// A one-bit page, 216 bytes a row: a frame, a few filled boxes and rows of dots like text.
std::vector<uint8_t> fax_page(int rows) {
    const int width = 216 * 8;
    std::vector<uint8_t> page(static_cast<size_t>(216 * rows), 0);
    auto set = [&](int x, int y) {
        page[static_cast<size_t>(y * 216 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool frame = y < 3 || y >= rows - 3 || x < 24 || x >= width - 24;
            const bool box = (y / 40) % 2 == 1 && (x / 100) % 3 == 0 && x % 100 < 60;
            const bool dots = y % 12 < 5 && ((x * 7 + y * 3) / 9) % 4 == 0 && x > 200 && x < 1400;
            if (frame || box || dots) set(x, y);
        }
    }
    return page;
}

TEST(GeneralModels, LockstepAtLevel5) {
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"text", plain_block(prose(30000))},
        {"records", plain_block(records(2000))},
        {"x86 code", x86_block(x86_code(20000))},
        {"fax page", plain_block(fax_page(120))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::expect_lockstep(c.stream, 5);
    }
}

TEST(GeneralModels, RoundTripsAtLevels4To9) {
    std::vector<uint8_t> stream = plain_block(prose(4000));
    for (const auto& part : {x86_block(x86_code(3000)), plain_block(records(200)), plain_block(fax_page(20))}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    for (int level = 4; level <= 9; ++level) testing::expect_lockstep(stream, level);
}

// What the models are for: each kind of data codes clearly smaller with them than without.
TEST(GeneralModels, EachKindCodesSmallerFromLevel4) {
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        double most;  // the largest level-4 size allowed, as a share of the level-3 size
    } cases[] = {
        // Generated text and code are regular enough for the order contexts alone.
        {"text", plain_block(prose(30000)), 0.99},
        {"records", plain_block(records(2000)), 0.7},
        {"x86 code", x86_block(x86_code(20000)), 0.99},
        {"fax page", plain_block(fax_page(120)), 0.7},
    };
    for (const auto& c : cases) {
        const long level3 = testing::coded_size(c.stream, 3), level4 = testing::coded_size(c.stream, 4);
        EXPECT_LT(level4, c.most * level3) << c.what << ": level 3 " << level3 << ", level 4 " << level4;
    }
}

}  // namespace
}  // namespace zarvo
