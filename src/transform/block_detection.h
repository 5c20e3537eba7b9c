// detect_block: scans ahead from the start of the current block of a segment for baseline
// JPEG images and x86 code, and reports where the current block ends and what follows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/block_format.h"

namespace zarvo {

// Returns the type of the following block with `input` positioned at its first byte; `type`
// itself when nothing ends the block within n bytes (input after them); nothing when the input
// ends first (input at its end).
std::optional<BlockType> detect_block(std::FILE* input, int32_t n, BlockType type);

}  // namespace zarvo
