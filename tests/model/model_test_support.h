// Shared helpers for the model tests: generated data and a ModelState sized for a level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/core/model_state.h"
#include "support/byte_order.h"
#include "support/random_bytes.h"

namespace zarvo::testing {

// Each call builds a separate state, so runs being compared do not share history.
inline ModelState state_for_level(int level) {
    ModelState state(level);
    state.history.resize(history_size_for_level(level));
    return state;
}

inline std::vector<uint8_t> text_bytes(size_t n) {
    // clang-format off
    static const char* const words[] = {"the ", "archive ", "of ", "every ", "model ", "predicts ", "bits, ",
                                        "and ", "a ", "mixer ", "weighs ", "them.\n", "Context ", "matters "};
    // clang-format on
    std::vector<uint8_t> out;
    // The fixed seed makes a shorter text a prefix of any longer one.
    uint32_t seed = 7;
    while (out.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const std::string w = words[(seed >> 16) % 14];
        out.insert(out.end(), w.begin(), w.end());
    }
    // The last word may overshoot n, so the text can end in the middle of a word.
    out.resize(n);
    return out;
}

// Copies follow each other with no gap, so from the second copy on each byte equals the one
// exactly `block` bytes earlier.
inline std::vector<uint8_t> repeated_block(size_t block, int copies, uint32_t seed) {
    const std::vector<uint8_t> one = random_bytes(block, seed);
    std::vector<uint8_t> out;
    for (int i = 0; i < copies; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// A block stream by hand: Plain, X86 (with its 8-byte prefix), Plain.
inline std::vector<uint8_t> stream_with_x86_block(size_t plain_length, size_t x86_length) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> text = text_bytes(plain_length);
    out.push_back(0);
    put_be32(out, static_cast<uint32_t>(plain_length));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(2);
    put_be32(out, static_cast<uint32_t>(x86_length));
    put_be32(out, static_cast<uint32_t>(x86_length));
    put_be32(out, static_cast<uint32_t>(plain_length));
    uint32_t seed = 99;
    for (size_t i = 0; i < x86_length; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Call-like bytes with near targets, as the transform leaves them.
        out.push_back(i % 5 == 0 ? 0xE8 : i % 5 == 4 ? 0x00 : static_cast<uint8_t>(seed >> 24));
    }
    out.push_back(0);
    put_be32(out, static_cast<uint32_t>(plain_length));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace zarvo::testing
