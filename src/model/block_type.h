// Types of the blocks of the transformed block stream, one byte in each block header. The
// ensemble follows this framing to know when it codes x86 code; the transforms write it.
#pragma once

#include <cstdint>

namespace zarvo {

enum class BlockType : uint8_t { Plain = 0, Jpeg = 1, X86 = 2 };

// Every block header: the type byte and a 4-byte big-endian length.
inline constexpr int block_header_size = 5;
// An X86 body starts with its length and file offset, 4 bytes each.
inline constexpr int x86_prefix_size = 8;

}  // namespace zarvo
