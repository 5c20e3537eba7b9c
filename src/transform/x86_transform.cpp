// The x86 call/jump address transform. encode_exe rewrites each E8/E9 operand, chunk by chunk
// from the chunk's end towards its start, so that the decoder, meeting the calls in stream order
// through a five-byte window, sees every opcode and top byte exactly as the encoder tested them.
#include "transform/x86_transform.h"

#include <algorithm>

#include "base/big_endian.h"
#include "base/fatal.h"
#include "base/stream_bytes.h"
#include "base/zeroed_array.h"

namespace zarvo {
namespace {

constexpr int32_t chunk_size = 65536;
constexpr int chunk_bits = 16;
constexpr int operand_size = 4;
constexpr int32_t window_size = 5;  // an opcode and its operand

// Keeps the low 25 bits as a two's-complement number, so the top byte is again 0x00 or 0xFF.
uint32_t near_range(uint32_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value << 7) >> 7); }

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t value) {
    for (int k = 0; k < operand_size; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// End-of-file values (-1) of a raw source count as 0xFF bytes.
uint32_t read_be32(ByteSource& source) {
    return get_be32([&source] { return source.next_byte(); });
}

// `base` is the file position of the chunk's first byte.
void encode_chunk(uint8_t* buffer, int32_t size, uint32_t base) {
    for (int32_t j = size - 1; j >= operand_size; --j) {
        if (!is_call_opcode(buffer[j - 4]) || !is_near_top_byte(buffer[j])) continue;
        const uint32_t rel = load_le32(buffer + j - 3);
        store_le32(buffer + j - 3, near_range(rel + base + static_cast<uint32_t>(j) + 1));
    }
}

}  // namespace

void encode_exe(std::FILE* input, std::FILE* output, int32_t length, int32_t file_offset) {
    const auto put = [output](uint8_t b) { write_byte(b, output); };
    put_be32(static_cast<uint32_t>(length), put);
    put_be32(static_cast<uint32_t>(file_offset), put);
    ZeroedArray<uint8_t> buffer(chunk_size);
    uint32_t chunk_start = 0;
    for (int32_t left = length; left > 0; left -= chunk_size) {
        const int32_t size = left < chunk_size ? left : chunk_size;
        const size_t got = std::fread(buffer.data(), 1, static_cast<size_t>(size), input);
        if (got != static_cast<size_t>(size)) {
            if (std::ferror(input)) fatal("encode_exe read error");
            // The file shrank after it was scanned: the missing bytes are written as what a read
            // at its end gives, stored as a byte, so the verification sees the difference and the
            // segment goes in plainly.
            std::fill(buffer.data() + got, buffer.data() + size, uint8_t{0xFF});
        }
        encode_chunk(buffer.data(), size, static_cast<uint32_t>(file_offset) + chunk_start);
        std::fwrite(buffer.data(), 1, static_cast<size_t>(size), output);
        chunk_start += chunk_size;
    }
}

int X86Decoder::decode_exe(ByteSource& source) {
    if (block_data_read_ == block_data_size_ && window_count_ == 0) {
        block_data_read_ = 0;
        block_data_size_ = static_cast<int32_t>(read_be32(source));
        block_file_offset_ = static_cast<int32_t>(read_be32(source));
        // Only a damaged stream (or one read past its end) holds a length below 1. Taken as 1,
        // the block still yields a byte through the window, and empty prefixes cannot spin.
        if (block_data_size_ < 1) block_data_size_ = 1;
    }
    while (block_data_read_ < block_data_size_ && window_count_ < window_size) {
        for (int k = window_size - 1; k > 0; --k) window_[k] = window_[k - 1];
        // An end-of-file value (-1) from a raw source is kept as the byte 0xFF.
        window_[0] = static_cast<uint8_t>(source.next_byte());
        ++block_data_read_;
        ++window_count_;
    }
    if (window_count_ == window_size && is_call_opcode(window_[4]) && is_near_top_byte(window_[0]) &&
        (block_data_read_ - 1) >> chunk_bits == (block_data_read_ - 5) >> chunk_bits) {
        // The window holds the operand newest first: window[3] is its low byte.
        const uint32_t a = static_cast<uint32_t>(window_[3]) | static_cast<uint32_t>(window_[2]) << 8 |
                           static_cast<uint32_t>(window_[1]) << 16 | static_cast<uint32_t>(window_[0]) << 24;
        const uint32_t rel =
            near_range(a - static_cast<uint32_t>(block_data_read_) - static_cast<uint32_t>(block_file_offset_));
        for (int k = 0; k < operand_size; ++k) window_[3 - k] = static_cast<uint8_t>(rel >> (8 * k));
    }
    --window_count_;
    return window_[window_count_];
}

void X86Decoder::reset() { *this = X86Decoder(); }

}  // namespace zarvo
