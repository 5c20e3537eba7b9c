// Small image files made by the tests: uncompressed bitmaps and little-endian TIFFs whose pixels
// are smooth gradients with a little noise, and their headers with any field set to any value
// (hostile ones included). The bitmap fields serve the image fixtures of the second
// implementation's tests too.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_order.h"

namespace zarvo::testing {

// Neighbouring pixels differ by a few levels per channel, as in a photograph.
class SmoothPixels {
public:
    explicit SmoothPixels(uint32_t seed) : seed_(seed) {}
    uint8_t operator()(int x, int y, int channel) {
        seed_ = seed_ * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed_ >> 16) % 7) - 3;
        const int v = 40 * channel + 2 * x + 3 * y + ((x * y) >> 4) + noise;
        return static_cast<uint8_t>(v);
    }

private:
    uint32_t seed_;
};

// The fields of a bitmap's headers that the tests set; a negative height is a top-down bitmap.
struct BmpFields {
    int32_t width = 8;
    int32_t height = 4;
    uint16_t bits_per_pixel = 24;
    uint32_t pixel_offset = 54;
    uint32_t info_size = 40;
    uint32_t compression = 0;
};

// The 14-byte file header and the 40-byte information header.
inline std::vector<uint8_t> bmp_header(const BmpFields& f) {
    std::vector<uint8_t> out = {'B', 'M'};
    put_le32(out, 0);  // file size: no reader here looks at it
    put_le32(out, 0);
    put_le32(out, f.pixel_offset);
    put_le32(out, f.info_size);
    put_le32(out, static_cast<uint32_t>(f.width));
    put_le32(out, static_cast<uint32_t>(f.height));
    put_le16(out, 1);
    put_le16(out, f.bits_per_pixel);
    put_le32(out, f.compression);
    for (int i = 0; i < 5; ++i) put_le32(out, 0);
    return out;
}

// Header and rows, each padded to a multiple of 4 bytes as bitmaps are.
inline std::vector<uint8_t> bmp_file(int width, int height, int bytes_per_pixel = 3, uint32_t seed = 1) {
    BmpFields f;
    f.width = width;
    f.height = height;
    f.bits_per_pixel = static_cast<uint16_t>(8 * bytes_per_pixel);
    std::vector<uint8_t> out = bmp_header(f);
    SmoothPixels pixel(seed);
    const int row = (width * bytes_per_pixel + 3) & ~3;
    for (int y = 0; y < height; ++y) {
        const size_t start = out.size();
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bytes_per_pixel; ++c) out.push_back(c == 3 ? 255 : pixel(x, y, c));
        }
        out.resize(start + static_cast<size_t>(row), 0);
    }
    return out;
}

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value;
};

inline constexpr uint16_t tiff_short = 3;
inline constexpr uint16_t tiff_long = 4;

// The entries a writer gives an uncompressed image; SamplesPerPixel only when `state_samples`.
// The directory ends with an entry of no interest, as the last entry is never read.
inline std::vector<TiffEntry> tiff_entries(uint32_t width, uint32_t height, uint32_t samples,
                                           bool state_samples = true) {
    // clang-format off
    std::vector<TiffEntry> e = {
        {256, tiff_long, 1, width},   {257, tiff_long, 1, height},  {258, tiff_short, 1, 8},
        {259, tiff_short, 1, 1},      {262, tiff_short, 1, samples == 3 ? 2u : 1u},
        {273, tiff_long, 1, 256},
    };
    // clang-format on
    if (state_samples) e.push_back({277, tiff_short, 1, samples});
    e.push_back({278, tiff_long, 1, height});
    e.push_back({279, tiff_long, 1, width * height * samples});
    e.push_back({284, tiff_short, 1, 1});
    return e;
}

// "II*\0", the first directory's offset, padding up to it, the entry count `count` (the real
// number of entries unless a test says otherwise), the entries and a zero next-directory offset.
inline std::vector<uint8_t> tiff_header(const std::vector<TiffEntry>& entries, uint32_t first_directory = 8,
                                        int count = -1) {
    std::vector<uint8_t> out = {'I', 'I', '*', 0};
    put_le32(out, first_directory);
    out.resize(first_directory < 8 ? 8 : first_directory, 0);
    put_le16(out, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
    for (const TiffEntry& e : entries) {
        put_le16(out, e.tag);
        put_le16(out, e.type);
        put_le32(out, e.count);
        put_le32(out, e.value);
    }
    put_le32(out, 0);
    return out;
}

// Header, padding to offset 256, then the pixels, row by row.
inline std::vector<uint8_t> tiff_file(int width, int height, int samples, bool state_samples = true,
                                      uint32_t seed = 2) {
    std::vector<uint8_t> out = tiff_header(tiff_entries(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                        static_cast<uint32_t>(samples), state_samples));
    out.resize(256, 0);
    SmoothPixels pixel(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < samples; ++c) out.push_back(pixel(x, y, c));
        }
    }
    return out;
}

}  // namespace zarvo::testing
