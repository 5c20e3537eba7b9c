// The transformed block stream. transform_encode cuts a segment into typed blocks with the
// detector and writes each with its 5-byte header; TransformDecoder follows the headers and
// hands X86 blocks to the x86 decoder.
#include "transform/block_stream.h"

#include <optional>

#include "base/block_format.h"
#include "base/stream_bytes.h"
#include "transform/block_detection.h"

namespace zarvo {
namespace {

// Bytes a shrunk input could not supply are written as what a read at end of file gives,
// stored as a byte.
constexpr uint8_t missing_byte = 0xFF;

// No stream that zarvo writes holds an empty header; a damaged one may hold them back to back
// inside the coded data too. The models soon learn to decode zero bytes there at a few thousand
// per archive byte, so a few kilobytes could yield empty headers by the million before one byte
// is restored. Past this many in a row, an empty header counts as a block of one byte: every
// restored byte then costs a bounded number of stream bytes.
constexpr int max_empty_headers_in_a_row = 8;

void write_header(std::FILE* output, BlockType type, int32_t length) {
    write_block_header(type, static_cast<uint32_t>(length), [output](uint8_t b) { write_byte(b, output); });
}

// Bytes that vanish between detection and this copy keep the block's length as 0xFF bytes;
// the verification then sees the difference.
void copy_bytes(std::FILE* input, std::FILE* output, int32_t length) {
    for (int32_t k = 0; k < length; ++k) write_byte(read_byte(input) & 0xFF, output);
}

void write_block(std::FILE* input, std::FILE* output, BlockType type, int32_t length, long start) {
    write_header(output, type, length);
    if (type == BlockType::X86) {
        encode_exe(input, output, length, static_cast<int32_t>(static_cast<uint32_t>(start)));
    } else {
        copy_bytes(input, output, length);
    }
}

// Stands in for the bytes of a segment that its file no longer holds, so that the stream still
// covers all n bytes: it never decodes short, and no byte of it equals the end-of-file value the
// verification reads from the input there.
void write_missing(std::FILE* output, int32_t n) {
    write_header(output, BlockType::Plain, n);
    for (int32_t k = 0; k < n; ++k) write_byte(missing_byte, output);
}

}  // namespace

void transform_encode(std::FILE* input, std::FILE* output, int32_t n) {
    long start = std::ftell(input);
    BlockType type = BlockType::Plain;
    while (n > 0) {
        const std::optional<BlockType> next = detect_block(input, n, type);
        const long end = std::ftell(input);
        std::fseek(input, start, SEEK_SET);
        const int32_t length = static_cast<int32_t>(end - start);
        if (length > 0) write_block(input, output, type, length, start);
        start = end;
        n -= length;
        if (!next) {
            // The input ended early: the detector must not run again on it.
            if (n > 0) write_missing(output, n);
            return;
        }
        type = *next;
    }
}

void TransformDecoder::read_header(ByteSource& source, int empty_headers_before) {
    // A raw source that runs dry gives -1: such a header is the end of the data, not damage.
    bool met_end = false;
    auto next = [&source, &met_end] {
        const int c = source.next_byte();
        met_end = met_end || c < 0;
        return c;
    };
    const BlockHeader header = read_block_header(next);
    current_type_ = header.type;
    header_length_ = header.length;
    remaining_ = static_cast<int32_t>(header.length);
    bool foreign = false;
    if (remaining_ < 0) {
        remaining_ = 1;
        foreign = !met_end;
    } else if (remaining_ == 0 && (empty_headers_before >= max_empty_headers_in_a_row || source.beyond_coded_data())) {
        // Empty headers are skipped while the coded data lasts. Past the end of a truncated
        // archive the decoder yields zero bits without end, which would make empty headers
        // without end: there an empty header counts as a block of one byte.
        remaining_ = 1;
        foreign = empty_headers_before >= max_empty_headers_in_a_row;
    }
    if (!is_known_block_type(current_type_) && !met_end) foreign = true;
    if (foreign) ++damage_count_;
    x86_prefix_due_ = remaining_ > 0 && current_type_ == BlockType::X86;
}

int TransformDecoder::transform_decode(ByteSource& source) {
    for (int empty_headers = 0; remaining_ == 0; ++empty_headers) read_header(source, empty_headers);
    --remaining_;
    if (current_type_ != BlockType::X86) return source.next_byte();
    const int c = x86_decoder_.decode_exe(source);
    if (x86_prefix_due_) {
        // The x86 decoder counts the block's bytes by its prefix and this decoder by the header:
        // when the two disagree, they leave the block at different places.
        x86_prefix_due_ = false;
        if (static_cast<uint32_t>(x86_decoder_.block_length()) != header_length_) ++damage_count_;
    }
    return c;
}

void TransformDecoder::reset() {
    current_type_ = BlockType::Plain;
    remaining_ = 0;
    x86_prefix_due_ = false;
    x86_decoder_.reset();
}

}  // namespace zarvo
