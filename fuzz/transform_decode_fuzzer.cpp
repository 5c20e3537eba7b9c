// The transform decoders fed arbitrary streams: block headers of any type and length (negative,
// zero, huge), x86 prefixes cut short, and reads past the end of the source. Each call must give
// a byte, or the end-of-file value passed on, and never read outside its window or spin.
//
// The same bytes also go the other way: taken as a segment or an x86 block body, they must come
// back exactly through the decoders, since the transforms are meant to be lossless on any data
// (the compressor's check would only hide a fault here as a worse ratio).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/byte_source.h"
#include "fuzz_support.h"
#include "transform/block_stream.h"
#include "transform/x86_transform.h"

namespace zarvo::fuzzing {
namespace {

// Calls beyond the stream's length, so that every decoder also runs dry.
constexpr size_t calls_past_end = 64;
// A block body is cut into chunks of this many bytes; the round trip places a chunk boundary
// inside the fuzzer's bytes.
constexpr size_t x86_chunk = 65536;

// An in-memory stream read back raw, then -1 for ever, as the coder gives a segment's stream
// while it is verified: the decoders' own byte source, with no coder or model involved.
class RawSource final : public ByteSource {
public:
    explicit RawSource(const Bytes& stream) : bytes_(stream) {}
    int next_byte() override { return position_ < bytes_.size() ? bytes_[position_++] : -1; }
    bool beyond_coded_data() const override { return false; }
    bool exhausted() { return next_byte() == -1; }

private:
    Bytes bytes_;
    size_t position_ = 0;
};

// What a function writes to a FILE*, collected in memory.
class MemoryOutput {
public:
    MemoryOutput() : file_(open_memstream(&buffer_, &size_)) { FUZZ_CHECK(file_ != nullptr); }
    ~MemoryOutput() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buffer_);
    }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    std::FILE* file() { return file_; }
    Bytes bytes() {
        FUZZ_CHECK(std::fflush(file_) == 0);
        return Bytes(buffer_, buffer_ + size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

class MemoryInput {
public:
    explicit MemoryInput(const Bytes& bytes) : bytes_(bytes), file_(fmemopen(bytes_.data(), bytes_.size(), "rb")) {
        FUZZ_CHECK(file_ != nullptr);
    }
    ~MemoryInput() { std::fclose(file_); }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    std::FILE* file() { return file_; }

private:
    Bytes bytes_;
    std::FILE* file_;
};

void decode_arbitrary_stream(const Bytes& stream) {
    RawSource source(stream);
    TransformDecoder decoder;
    for (size_t k = 0; k < stream.size() + calls_past_end; ++k) {
        const int c = decoder.transform_decode(source);
        FUZZ_CHECK(c >= -1 && c <= 255);
    }
}

void decode_arbitrary_x86_body(const Bytes& stream) {
    RawSource source(stream);
    X86Decoder decoder;
    for (size_t k = 0; k < stream.size() + calls_past_end; ++k) {
        const int c = decoder.decode_exe(source);
        FUZZ_CHECK(c >= 0 && c <= 255);
    }
}

uint32_t be32_at(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t k = at; k < at + 4; ++k) value = (value << 8) | (k < bytes.size() ? bytes[k] : 0);
    return value;
}

// The first four bytes give the block's file offset; the rest is the block. When the offset is
// odd, zero bytes go before the rest, enough for the first chunk to end half-way through it
// (only half of the inputs pay for that chunk's 64 KB).
void x86_round_trip(const Bytes& data) {
    const int32_t file_offset = static_cast<int32_t>(be32_at(data, 0));
    const size_t body_start = data.size() < 4 ? data.size() : 4;
    const size_t body_size = data.size() - body_start;
    Bytes block((file_offset & 1) != 0 ? x86_chunk - body_size / 2 : 0, 0);
    block.insert(block.end(), data.begin() + static_cast<long>(body_start), data.end());

    if (block.empty()) return;
    MemoryInput input(block);
    MemoryOutput output;
    encode_exe(input.file(), output.file(), static_cast<int32_t>(block.size()), file_offset);
    FUZZ_CHECK(std::ftell(input.file()) == static_cast<long>(block.size()));
    RawSource source(output.bytes());
    X86Decoder decoder;
    for (size_t k = 0; k < block.size(); ++k) FUZZ_CHECK(decoder.decode_exe(source) == block[k]);
    FUZZ_CHECK(source.exhausted());
}

void segment_round_trip(const Bytes& data) {
    if (data.empty()) return;
    MemoryInput input(data);
    MemoryOutput output;
    transform_encode(input.file(), output.file(), static_cast<int32_t>(data.size()));
    FUZZ_CHECK(std::ftell(input.file()) == static_cast<long>(data.size()));
    RawSource source(output.bytes());
    TransformDecoder decoder;
    for (size_t k = 0; k < data.size(); ++k) FUZZ_CHECK(decoder.transform_decode(source) == data[k]);
    FUZZ_CHECK(source.exhausted());
}

}  // namespace
}  // namespace zarvo::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    const Bytes bytes(data, data + size);
    decode_arbitrary_stream(bytes);
    decode_arbitrary_x86_body(bytes);
    x86_round_trip(bytes);
    segment_round_trip(bytes);
    return 0;
}
