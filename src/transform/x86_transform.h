// The reversible x86 call/jump address transform of X86 block bodies: relative operands of
// E8/E9 instructions become absolute file positions, so calls to one function repeat.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/byte_source.h"

namespace zarvo {

// The transform rewrites the 4-byte operand of a call (E8) or jump (E9) whose top byte is 00 or
// FF, that is a near target; block detection counts the same instructions as evidence of code.
inline bool is_call_opcode(uint32_t byte) { return byte == 0xE8 || byte == 0xE9; }
inline bool is_near_top_byte(uint32_t byte) { return byte == 0x00 || byte == 0xFF; }

// Writes the X86 body (8-byte prefix, then `length` transformed bytes) of the block at the
// current position of `input`; `file_offset` is the block's position in its file.
void encode_exe(std::FILE* input, std::FILE* output, int32_t length, int32_t file_offset);

// Undoes encode_exe while the stream is read back, one restored byte per call. Its state
// persists from block to block for the whole run.
class X86Decoder {
public:
    int decode_exe(ByteSource& source);
    // Back to a block boundary: the next call reads a new prefix.
    void reset();
    // Every byte of the current block has been returned: the next call reads a new prefix.
    bool at_block_boundary() const { return block_data_read_ == block_data_size_ && window_count_ == 0; }
    // The length that the current block's prefix gave (1 when it gave less).
    int32_t block_length() const { return block_data_size_; }

private:
    int32_t block_data_read_ = 0;
    int32_t block_data_size_ = 0;
    int32_t block_file_offset_ = 0;
    int32_t window_count_ = 0;
    uint8_t window_[5] = {};
};

}  // namespace zarvo
