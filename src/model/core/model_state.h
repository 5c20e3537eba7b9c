// ModelState: the coding state every model reads. Only the coder writes `bit`; only
// BitPredictor::learn advances the rest, once per coded bit, through advance().
#pragma once

#include <cstdint>

#include "base/level.h"
#include "base/zeroed_array.h"

namespace zarvo {

// Cyclic history of coded bytes, a power of two in size, indexed by byte position.
class HistoryBuffer {
public:
    // Sized once the level is known; before that it holds no bytes.
    void resize(int32_t size) {
        bytes_.resize(size);
        mask_ = static_cast<uint32_t>(size - 1);
    }
    int32_t size() const { return bytes_.size(); }
    uint8_t at(uint32_t position) const { return bytes_[position & mask_]; }
    void put(uint32_t position, uint8_t value) { bytes_[position & mask_] = value; }

private:
    ZeroedArray<uint8_t> bytes_;
    uint32_t mask_ = 0;
};

struct ModelState {
    explicit ModelState(int coding_level = default_level) : level(coding_level) {}

    int bit = 0;
    int partial_byte = 1;
    uint32_t last_bytes = 0;
    int bit_pos = 0;
    int byte_pos = 0;
    HistoryBuffer history;
    const int level;  // of the run; see base/level.h

    // Byte k back (k >= 1; 1 is the most recent whole byte). The one way models read the
    // history back. Unsigned: k may be as large as a header makes it.
    uint8_t back(uint32_t k) const { return history.at(static_cast<uint32_t>(byte_pos) - k); }
    int32_t mem_unit() const { return mem_unit_for_level(level); }

    // Moves the state on by the coded bit `bit`.
    void advance() {
        partial_byte = 2 * partial_byte + bit;
        if (partial_byte >= 256) {
            const int value = partial_byte - 256;
            history.put(static_cast<uint32_t>(byte_pos), static_cast<uint8_t>(value));
            // Wraps rather than overflows on runs beyond 2 GiB; positions are compared by difference.
            byte_pos = static_cast<int>(static_cast<uint32_t>(byte_pos) + 1u);
            last_bytes = (last_bytes << 8) + static_cast<uint32_t>(value);
            partial_byte = 1;
        }
        bit_pos = (bit_pos + 1) & 7;
    }

    // Whether byte b agrees with the bits of the current byte coded so far.
    bool agrees(int b) const { return ((b + 256) >> (8 - bit_pos)) == partial_byte; }
    // The bit b predicts for the position being coded.
    int predicted_bit(int b) const { return (b >> (7 - bit_pos)) & 1; }
};

}  // namespace zarvo
