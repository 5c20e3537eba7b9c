// The JPEG markers that block detection (which cuts images out as blocks of their own) and the
// JPEG model (which follows them marker by marker) look for. A marker is the prefix byte 0xFF
// followed by its code; 0xFF 0x00 in entropy-coded data is a stuffed 0xFF, not a marker.
#pragma once

#include <cstdint>

namespace zarvo::jpeg_marker {

inline constexpr uint8_t prefix = 0xFF;

inline constexpr uint8_t soi = 0xD8;   // start of image
inline constexpr uint8_t sof0 = 0xC0;  // start of a baseline frame
inline constexpr uint8_t dht = 0xC4;   // Huffman tables
inline constexpr uint8_t dqt = 0xDB;   // quantisation tables
inline constexpr uint8_t sos = 0xDA;   // start of scan
inline constexpr uint8_t com = 0xFE;   // comment
inline constexpr uint8_t app0 = 0xE0;  // the first of the application segments APP0 to APP15

// APP0 to APP15: 0xE0 to 0xEF.
constexpr bool is_application(uint8_t code) { return (code >> 4) == (app0 >> 4); }
// RST0 to RST7: 0xD0 to 0xD7.
constexpr bool is_restart(uint8_t code) { return (code & 0xF8) == 0xD0; }

// A marker as the 16-bit big-endian value of its two bytes.
constexpr uint32_t word(uint8_t code) { return (uint32_t{prefix} << 8) | code; }

}  // namespace zarvo::jpeg_marker
