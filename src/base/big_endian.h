// Block lengths and x86 block prefixes are stored most significant byte first, whatever they are
// written to or read from: a file, the coder, the history.
#pragma once

#include <cstdint>

namespace zarvo {

template <typename PutByte>
void put_be32(uint32_t value, PutByte&& put_byte) {
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(static_cast<uint8_t>(value >> shift));
}

// get_byte() may give -1 for a source that ran dry; only its low 8 bits count.
template <typename GetByte>
uint32_t get_be32(GetByte&& get_byte) {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 8) | (static_cast<uint32_t>(get_byte()) & 0xFF);
    return value;
}

}  // namespace zarvo
