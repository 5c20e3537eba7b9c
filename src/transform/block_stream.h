// The transformed block stream: what the coder actually codes. Each segment of a file becomes
// a sequence of typed blocks (Plain, Jpeg, X86), each with a 5-byte header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/block_format.h"
#include "base/byte_source.h"
#include "transform/x86_transform.h"

namespace zarvo {
// Writes the block stream of the next n bytes of `input` to `output`; leaves `input` after them.
void transform_encode(std::FILE* input, std::FILE* output, int32_t n);

// Restores file bytes from the stream that the coder's decode_byte() yields. Its block state
// persists across calls, segments and files.
class TransformDecoder {
public:
    // The next restored byte, 0..255, or -1 passed on from a raw source that has run dry.
    int transform_decode(ByteSource& source);
    // Back to a block boundary, as after a complete segment.
    void reset();
    // How many times the stream has shown a header that no encoder writes: a length with its
    // top bit set (read as a block of one byte), a long run of empty blocks (the same), a type
    // other than Plain, Jpeg and X86, or an X86 body whose prefix gives another length than its
    // header. The bytes restored from such a stream are not the archived ones.
    uint64_t damage_count() const { return damage_count_; }
    bool damaged() const { return damage_count_ > 0; }
    // Between two blocks, where every file's stream ends.
    bool at_block_boundary() const { return remaining_ == 0 && x86_decoder_.at_block_boundary(); }

private:
    void read_header(ByteSource& source, int empty_headers_before);

    BlockType current_type_ = BlockType::Plain;
    int32_t remaining_ = 0;
    uint32_t header_length_ = 0;   // of the current block, as its header gave it
    bool x86_prefix_due_ = false;  // an X86 block whose prefix has not been read yet
    uint64_t damage_count_ = 0;
    X86Decoder x86_decoder_;
};

}  // namespace zarvo
