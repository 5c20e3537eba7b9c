// Small images built in memory for the second implementation's image tests: 24-bit and 32-bit
// bitmaps with complete headers (sizes and resolution filled in) and little-endian uncompressed
// strip TIFFs, with smooth synthetic pixels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/image_files.h"

namespace zarvo::plain::fixtures {

using Bytes = std::vector<uint8_t>;

using testing::BmpFields;
using testing::put_le16;
using testing::put_le32;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A gentle gradient with a ripple, different per channel: neighbours are close, not equal.
inline uint8_t smooth_sample(int64_t x, int64_t y, int channel) {
    const int64_t ripple = ((x * y) >> 4) & 15;
    return static_cast<uint8_t>((2 * x + 3 * y + 50 * channel + ripple) & 255);
}

// Filler that is not an image: a fixed pseudo-random byte sequence.
inline Bytes noise(size_t n, uint32_t seed = 12345) {
    Bytes out(n);
    for (uint8_t& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 23);
    }
    return out;
}

// Bytes per stored row: rows are padded to a multiple of 4 bytes.
inline int64_t bmp_row_bytes(const BmpFields& f) {
    return ((int64_t{f.width} * f.bits_per_pixel / 8) + 3) & ~int64_t{3};
}

// The 14-byte file header and the 40-byte information header.
inline Bytes bmp_header(const BmpFields& f) {
    const int64_t rows = std::llabs(int64_t{f.height});
    const uint32_t image_bytes = static_cast<uint32_t>(bmp_row_bytes(f) * rows);
    Bytes out{'B', 'M'};
    put_le32(out, 54 + image_bytes);
    put_le32(out, 0);
    put_le32(out, f.pixel_offset);
    put_le32(out, f.info_size);
    put_le32(out, static_cast<uint32_t>(f.width));
    put_le32(out, static_cast<uint32_t>(f.height));
    put_le16(out, 1);
    put_le16(out, f.bits_per_pixel);
    put_le32(out, f.compression);
    put_le32(out, image_bytes);
    put_le32(out, 2835);
    put_le32(out, 2835);
    put_le32(out, 0);
    put_le32(out, 0);
    return out;
}

// Header and pixel rows (blue, green, red[, unused]), each row padded with zeros.
inline Bytes bmp_image(const BmpFields& f) {
    Bytes out = fixtures::bmp_header(f);
    const int64_t rows = std::llabs(int64_t{f.height});
    const int bytes_per_pixel = f.bits_per_pixel / 8;
    for (int64_t y = 0; y < rows; ++y) {
        const size_t row_start = out.size();
        for (int64_t x = 0; x < f.width; ++x) {
            for (int c = 0; c < bytes_per_pixel; ++c) out.push_back(c < 3 ? smooth_sample(x, y, c) : 0);
        }
        while (static_cast<int64_t>(out.size() - row_start) < bmp_row_bytes(f)) out.push_back(0);
    }
    return out;
}

inline Bytes bmp24(int32_t width, int32_t height) { return bmp_image({width, height, 24}); }
inline Bytes bmp32(int32_t width, int32_t height) { return bmp_image({width, height, 32}); }

struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value;  // a SHORT sits in the low half, the high half zero
};

// 'I', 'I', 42, the first directory's offset, then `body` (which holds the directory wherever
// the offset says; the caller lays it out).
inline Bytes tiff_signature_and_offset(uint32_t directory_offset) {
    Bytes out{'I', 'I', 42, 0};
    put_le32(out, directory_offset);
    return out;
}

// A directory: its entry count field, the entries, and a zero next-directory offset.
inline Bytes tiff_directory(uint16_t entry_count, const std::vector<TiffEntry>& entries) {
    Bytes out;
    put_le16(out, entry_count);
    for (const TiffEntry& e : entries) {
        put_le16(out, e.tag);
        put_le16(out, e.type);
        put_le32(out, e.count);
        put_le32(out, e.value);
    }
    put_le32(out, 0);
    return out;
}

struct TiffFields {
    int32_t width = 0;
    int32_t height = 0;
    int samples = 3;
    bool state_samples = true;   // write a SamplesPerPixel entry
    bool directory_at_8 = true;  // else the directory follows the pixel data
    bool strip_entries = true;   // else only width, height, compression and samples
    uint32_t compression = 1;
    uint16_t width_type = 4;
    uint32_t width_count = 1;
    int64_t pixel_bytes = -1;  // -1: width * height * samples
};

inline std::vector<TiffEntry> tiff_entries(const TiffFields& f, uint32_t bits_offset, uint32_t pixel_offset,
                                           uint32_t pixel_bytes) {
    const uint32_t samples = static_cast<uint32_t>(f.samples);
    std::vector<TiffEntry> entries;
    entries.push_back({256, f.width_type, f.width_count, static_cast<uint32_t>(f.width)});
    entries.push_back({257, 4, 1, static_cast<uint32_t>(f.height)});
    if (f.strip_entries) entries.push_back({258, 3, samples, samples == 1 ? 8u : bits_offset});
    entries.push_back({259, 3, 1, f.compression});
    if (f.strip_entries) {
        entries.push_back({262, 3, 1, samples == 1 ? 1u : 2u});
        entries.push_back({273, 4, 1, pixel_offset});
    }
    if (f.state_samples) entries.push_back({277, 3, 1, samples});
    if (f.strip_entries) {
        entries.push_back({278, 4, 1, static_cast<uint32_t>(f.height)});
        entries.push_back({279, 4, 1, pixel_bytes});
    }
    return entries;
}

// A whole little-endian TIFF, one strip of uncompressed 8-bit samples.
inline Bytes tiff_image(const TiffFields& f) {
    const int64_t pixel_count = f.pixel_bytes >= 0 ? f.pixel_bytes : int64_t{f.width} * f.height * f.samples;
    Bytes pixels;
    const int64_t row = int64_t{f.width} * f.samples;
    for (int64_t i = 0; i < pixel_count; ++i) {
        const int64_t x = row > 0 ? (i % row) / f.samples : i;
        const int64_t y = row > 0 ? i / row : 0;
        pixels.push_back(smooth_sample(x, y, static_cast<int>(i % f.samples)));
    }
    Bytes bits;
    if (f.samples != 1) {
        for (int c = 0; c < f.samples; ++c) put_le16(bits, 8);
    }
    const size_t entry_count = tiff_entries(f, 0, 0, 0).size();
    const uint32_t directory_bytes = static_cast<uint32_t>(2 + 12 * entry_count + 4);
    const uint32_t pixel_bytes = static_cast<uint32_t>(pixels.size());
    Bytes out;
    if (f.directory_at_8) {
        const uint32_t bits_offset = 8 + directory_bytes;
        const uint32_t pixel_offset = bits_offset + static_cast<uint32_t>(bits.size());
        out = tiff_signature_and_offset(8);
        append(out, tiff_directory(static_cast<uint16_t>(entry_count),
                                   tiff_entries(f, bits_offset, pixel_offset, pixel_bytes)));
        append(out, bits);
        append(out, pixels);
    } else {
        // Pixels first, then the sample sizes, then the directory on an even offset.
        const uint32_t pixel_offset = 8;
        const uint32_t bits_offset = pixel_offset + pixel_bytes;
        const uint32_t directory_offset = (bits_offset + static_cast<uint32_t>(bits.size()) + 1) & ~1u;
        out = tiff_signature_and_offset(directory_offset);
        append(out, pixels);
        append(out, bits);
        if (out.size() < directory_offset) out.push_back(0);
        append(out, tiff_directory(static_cast<uint16_t>(entry_count),
                                   tiff_entries(f, bits_offset, pixel_offset, pixel_bytes)));
    }
    return out;
}

}  // namespace zarvo::plain::fixtures
