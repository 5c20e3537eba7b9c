// detect_block: scans ahead from the start of the current block of a segment for baseline
// JPEG images and x86 code, and reports where the current block ends and what follows.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/block_type.h"

namespace zarvo {

// Returns the type of the following block (as an int) with `input` positioned at its first
// byte; `type` itself when nothing ends the block within n bytes (input after them); -1 when the
// input ends first (input at its end).
int32_t detect_block(std::FILE* input, int32_t n, BlockType type);

}  // namespace zarvo
