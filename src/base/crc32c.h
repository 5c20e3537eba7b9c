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

}  // namespace zarvo
