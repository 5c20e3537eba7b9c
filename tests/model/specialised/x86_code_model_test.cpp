#include "model/specialised/x86_code_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model_harness.h"

namespace zarvo {
namespace {

using Harness = testing::ModelHarness<X86CodeModel>;

// The state once `code` has been coded, its last byte the most recent.
std::unique_ptr<Harness> after(const std::vector<uint8_t>& code) {
    auto h = std::make_unique<Harness>();
    h->feed(code);
    return h;
}

TEST(X86CodeModel, PrefixCodes) {
    EXPECT_EQ(X86CodeModel::prefix_code(0x0F), 1u);
    EXPECT_EQ(X86CodeModel::prefix_code(0x66), 2u);
    EXPECT_EQ(X86CodeModel::prefix_code(0x67), 3u);
    for (uint32_t x : {0x00u, 0x0Eu, 0x65u, 0x68u, 0xF0u, 0xFFu}) EXPECT_EQ(X86CodeModel::prefix_code(x), 0u) << x;
}

TEST(X86CodeModel, OpcodeContexts) {
    // imul eax, ecx (0F AF C1) after a nop: in the slot where AF is the assumed opcode (i = 1)
    // the escape 0F gives prefix code 1, and C1 AND C7 = C1 is the addressing byte.
    {
        const auto h = after({0x90, 0x0F, 0xAF, 0xC1});
        EXPECT_EQ(X86CodeModel::opcode_context(h->state(), 1, 0), 1u | (0xAFu << 4) | (0xC1u << 12));
        // With C1 itself taken as the opcode (i = 0) there is no addressing byte yet; the escape
        // is then two bytes before it (code 1, times 4).
        EXPECT_EQ(X86CodeModel::opcode_context(h->state(), 0, 0), 4u | (0xC1u << 4));
        EXPECT_EQ(X86CodeModel::opcode_context(h->state(), 2, 7), (0x0Fu << 4) | (0x87u << 12) | (7u << 20));
    }
    // 66 67 in front of an assumed opcode: 3 + 4 * 2 = 11 in bits 0 to 3.
    {
        const auto h = after({0x66, 0x67, 0x8B});
        EXPECT_EQ(X86CodeModel::opcode_context(h->state(), 0, 0) & 15, 11u);
        EXPECT_EQ(X86CodeModel::opcode_context(h->state(), 0, 0), 11u | (0x8Bu << 4));
    }
}

// Twelve assumptions, the last byte above bit 20 from the sixth on.
TEST(X86CodeModel, TwelveContextsPerByte) {
    std::vector<uint8_t> code;
    for (int k = 0; k < 14; ++k) code.push_back(static_cast<uint8_t>(0xA0 + k));
    const auto h = after(code);
    const uint32_t c1 = code.back();
    for (size_t i = 0; i < X86CodeModel::context_count; ++i) {
        const uint32_t cx = h->model().contexts()[i];
        const uint32_t extra = i < 5 ? 0 : c1;
        EXPECT_EQ(cx, X86CodeModel::opcode_context(h->state(), static_cast<int>(i), extra)) << i;
        EXPECT_EQ(cx >> 20, extra) << i;
        // The assumed opcode is the byte i + 1 back, its addressing byte the one after it.
        EXPECT_EQ((cx >> 4) & 0xFF, code[code.size() - 1 - i]) << i;
        EXPECT_EQ((cx >> 12) & 0xFF, i == 0 ? 0u : code[code.size() - i] & 0xC7u) << i;
    }
}

}  // namespace
}  // namespace zarvo
