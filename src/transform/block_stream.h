// The transformed block stream: what the coder actually codes. Each segment of a file becomes
// a sequence of typed blocks (Plain, Jpeg, X86), each with a 5-byte header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transform/x86_transform.h"

namespace zarvo {

class ArithmeticCoder;

// Writes the block stream of the next n bytes of `input` to `output`; leaves `input` after them.
void transform_encode(std::FILE* input, std::FILE* output, int32_t n);

// Restores file bytes from the stream that the coder's decode_byte() yields. Its block state
// persists across calls, segments and files.
class TransformDecoder {
public:
    // The next restored byte, 0..255, or -1 passed on from a raw source that has run dry.
    int transform_decode(ArithmeticCoder& coder);
    // Back to a block boundary, as after a complete segment.
    void reset();
    // Whether the stream held a header that no encoder writes (a length with its top bit set, or
    // a long run of empty blocks), each of which was read as a block of one byte: the bytes
    // restored since are not the archived ones.
    bool damaged() const { return damaged_; }

private:
    int current_type_ = 0;
    int32_t remaining_ = 0;
    bool damaged_ = false;
    ExeDecoder exe_;
};

}  // namespace zarvo
