// Block lengths, x86 block prefixes and the integrity record's numbers are stored most significant
// byte first, whatever they are written to or read from: a file, the coder, the history.
#pragma once

#include <cstdint>

namespace zarvo {

// The low `size` bytes of value (1 to 8).
template <typename PutByte>
void put_be(uint64_t value, int size, PutByte&& put_byte) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) put_byte(static_cast<uint8_t>(value >> shift));
}

// get_byte() may give -1 for a source that ran dry; only its low 8 bits count.
template <typename GetByte>
uint64_t get_be(int size, GetByte&& get_byte) {
    uint64_t value = 0;
    for (int k = 0; k < size; ++k) value = (value << 8) | (static_cast<uint64_t>(get_byte()) & 0xFF);
    return value;
}

template <typename PutByte>
void put_be32(uint32_t value, PutByte&& put_byte) {
    put_be(value, 4, put_byte);
}

template <typename GetByte>
uint32_t get_be32(GetByte&& get_byte) {
    return static_cast<uint32_t>(get_be(4, get_byte));
}

}  // namespace zarvo
