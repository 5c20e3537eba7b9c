// CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial value and final XOR 0xFFFFFFFF),
// the checksum of the integrity record. Written here rather than taken from a library so that
// zarvo keeps needing nothing but the C++ library; it detects every burst of up to 32 bits and
// catches other damage with a miss rate of 2^-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvo {

namespace crc32c_detail {

constexpr uint32_t polynomial = 0x82F63B78;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ polynomial : c >> 1;
        table[n] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> table = make_table();

// The register holds a polynomial over GF(2) in reflected order: bit 31 is x^0, bit 0 is x^31.
constexpr uint32_t x_to_the_0 = uint32_t{1} << 31;

// a(x) * b(x) mod P(x).
constexpr uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = x_to_the_0; a != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
            a ^= bit;
        }
        b = (b & 1) != 0 ? (b >> 1) ^ polynomial : b >> 1;  // b(x) * x mod P(x)
    }
    return product;
}

// x^(2^k) mod P(x) for every k a 64-bit byte count, times 8, can need: each the square of the
// one before. No assumption about the period of x is made, so the table runs to the end.
constexpr int power_count = 64 + 3;

constexpr std::array<uint32_t, power_count> make_powers() {
    std::array<uint32_t, power_count> powers{};
    powers[0] = x_to_the_0 >> 1;  // x^1
    for (int k = 1; k < power_count; ++k) powers[k] = multiply(powers[k - 1], powers[k - 1]);
    return powers;
}

inline constexpr std::array<uint32_t, power_count> powers = make_powers();

// x^(8 * bytes) mod P(x): what running `bytes` more bytes through the register multiplies its
// contents by, the bytes' own contribution aside.
constexpr uint32_t shift_for(uint64_t bytes) {
    uint32_t shift = x_to_the_0;
    for (int k = 3; bytes != 0; bytes >>= 1, ++k) {
        if ((bytes & 1) != 0) shift = multiply(powers[k], shift);
    }
    return shift;
}

}  // namespace crc32c_detail

// A running checksum: feed bytes in order, read value() at any point.
class Crc32c {
public:
    void update(uint8_t byte) { state_ = crc32c_detail::table[(state_ ^ byte) & 0xFF] ^ (state_ >> 8); }
    void update(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) update(data[i]);
    }
    uint32_t value() const { return ~state_; }

private:
    uint32_t state_ = 0xFFFFFFFF;
};

inline uint32_t crc32c(const uint8_t* data, size_t size) {
    Crc32c crc;
    crc.update(data, size);
    return crc.value();
}

// The CRC-32C of A followed by B, from the CRC-32C of A, that of B and the length of B, without
// reading a byte of either: the register after A||B is that after A, shifted by B's length,
// plus B's own contribution; the initial value and the final XOR being equal, they cancel.
// O(log length_b).
constexpr uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    return crc32c_detail::multiply(crc32c_detail::shift_for(length_b), crc_a) ^ crc_b;
}

// The same identity read the other way: the CRC-32C of B, from that of A and that of A||B. So
// one running pass gives the checksum of any stretch of bytes from two of its values.
constexpr uint32_t crc32c_of_suffix(uint32_t crc_a, uint32_t crc_ab, uint64_t length_b) {
    return crc32c_combine(crc_a, crc_ab, length_b);
}

}  // namespace zarvo
