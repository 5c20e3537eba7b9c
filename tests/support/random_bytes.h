// Arbitrary bytes from a fixed seed, the same for the tests of every layer. Written once: two
// functions of this name in one test program would be one too many, and the linker would keep
// either. The model tests' recorded streams are coded from these bytes, so the generator
// (xorshift32; a seed of 0 gives zeros) stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo::testing {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

}  // namespace zarvo::testing
