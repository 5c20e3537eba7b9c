// Numbers written into and read from the bytes the tests build and check, in either byte order:
// block lengths, x86 block prefixes and the integrity record's fields are big-endian; BMP and
// TIFF fields and x86 call offsets little-endian. Written here by hand, not with the program's
// own helpers, so that a test does not check the program against itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo::testing {

inline void put_le16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The four bytes from `at` on, most significant first; the caller sees that they are there.
inline uint32_t be32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace zarvo::testing
