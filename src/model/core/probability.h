// The two integer probability scales and the conversions between them, the context hash, and
// the logarithm table that weighs run lengths. 12-bit probabilities run 0..4095 (P(bit = 1) in
// units of 1/4096); the logit domain runs -2047..2047, about 256 * ln(p / (1 - p)).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarvo {

// Probabilities at the logit-domain points -2048 + 128 * i; the middle one is 2047, not 2048.
inline constexpr int32_t logistic_points[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                                310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                                3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// Logit-domain value to 12-bit probability, by interpolation between the 33 points: the rule,
// from which logistic_values is built.
constexpr int interpolated_logistic(int d) {
    if (d > 2047) return 4095;
    if (d < -2047) return 0;
    const int w = d & 127;
    const int i = (d >> 7) + 16;
    return (logistic_points[i] * (128 - w) + logistic_points[i + 1] * w + 64) >> 7;
}

// Constant tables, computed at compile time (no start-up work, no guard on the hot path).
// logistic_values[d + 2048] is interpolated_logistic(d) for d in -2048..2048 (the two ends are
// the saturated values, so that a clamped d needs no branch), logit_values its inverse (for p in
// 0..4095); each has one spare entry after them, so that a vector kernel may read any entry as
// the low half of a 32-bit word. scaled_log2_values[x] is about 16 * log2(x).
inline constexpr int logistic_entries = 4097 + 1;
inline constexpr int logit_entries = 4096 + 1;
extern const std::array<int16_t, logistic_entries> logistic_values;
extern const std::array<int16_t, logit_entries> logit_values;
extern const std::array<uint8_t, 65536> scaled_log2_values;

// Logit-domain value to 12-bit probability, saturating outside -2047..2047. Clamped rather than
// tested: the mixer calls it several times a bit, on values that often saturate.
inline int logistic(int d) {
    const int clamped = d < -2048 ? -2048 : d > 2048 ? 2048 : d;
    return logistic_values[static_cast<size_t>(clamped + 2048)];
}

inline int logit(int p) { return logit_values[static_cast<size_t>(p)]; }
inline int scaled_log2(int x) { return scaled_log2_values[static_cast<size_t>(x)]; }

inline uint32_t hash_mix(uint32_t a, uint32_t b, uint32_t c = 0xFFFFFFFF, uint32_t d = 0xFFFFFFFF,
                         uint32_t e = 0xFFFFFFFF) {
    const uint32_t h = a * 200002979u + b * 30005491u + c * 50004239u + d * 70004807u + e * 110002499u;
    return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ (d >> 5) ^ (e >> 6);
}

}  // namespace zarvo
