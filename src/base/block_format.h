// The framing of the transformed block stream, the byte sequence that the coded data holds: each
// block is a type byte and a 4-byte big-endian length, then its body; an X86 body starts with an
// 8-byte prefix of its own (its length and file offset). The transforms write and read it, and
// the model ensemble follows it while coding, to know when it codes x86 code.
#pragma once

#include <cstdint>

#include "base/big_endian.h"

namespace zarvo {

enum class BlockType : uint8_t { Plain = 0, Jpeg = 1, X86 = 2 };

inline constexpr int block_header_size = 5;
inline constexpr int x86_prefix_size = 8;

// A header as read. A damaged stream may hold any byte as the type.
struct BlockHeader {
    BlockType type;
    uint32_t length;
};

inline bool is_known_block_type(BlockType type) {
    return type == BlockType::Plain || type == BlockType::Jpeg || type == BlockType::X86;
}

// The stream bytes of the body that follows a header: its length, and for X86 the prefix too
// (wrapping like the 32-bit count it is).
inline uint32_t block_body_size(const BlockHeader& header) {
    return header.length + (header.type == BlockType::X86 ? uint32_t{x86_prefix_size} : 0u);
}

// put_byte(uint8_t) takes the header's five bytes in order.
template <typename PutByte>
void write_block_header(BlockType type, uint32_t length, PutByte&& put_byte) {
    put_byte(static_cast<uint8_t>(type));
    put_be32(length, put_byte);
}

// get_byte() gives the header's five bytes in order; it may give -1 for a source that ran dry,
// of which only the low 8 bits count.
template <typename GetByte>
BlockHeader read_block_header(GetByte&& get_byte) {
    const BlockType type = static_cast<BlockType>(get_byte() & 0xFF);
    return {type, get_be32(get_byte)};
}

}  // namespace zarvo
