// A lagged generator (lags 24 and 55 over a ring of 64 words) that makes some bit-history
// transitions probabilistic. Compressor and decompressor draw the same numbers because they
// make the same calls in the same order; each run owns one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvo {

// One step of the generator on its ring of 64 words and its index. Static, so that a kernel built
// for a wider instruction set gets a copy of its own rather than sharing one with other code.
static inline uint32_t next_lagged(uint32_t* words, uint32_t& index) {
    const uint32_t i = ++index;
    const uint32_t r = words[(i - 24) & 63] ^ words[(i - 55) & 63];
    words[i & 63] = r;
    return r;
}

class PseudoRandom {
public:
    PseudoRandom() {
        words_[0] = 123456789;
        words_[1] = 987654321;
        for (std::size_t i = 2; i < 64; ++i) words_[i] = words_[i - 1] * 11 + ((words_[i - 2] * 23) >> 4);
    }

    uint32_t next() { return next_lagged(words_.data(), index_); }

    // For the vector kernels, which draw with next_lagged on these.
    uint32_t* ring() { return words_.data(); }
    uint32_t* ring_index() { return &index_; }

    uint32_t index() const { return index_; }
    uint32_t word(int i) const { return words_[static_cast<size_t>(i & 63)]; }

private:
    std::array<uint32_t, 64> words_{};
    uint32_t index_ = 0;
};

}  // namespace zarvo
