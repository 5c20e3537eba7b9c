/*
 * Builds the lookup tables behind logistic(), logit() and scaled_log2() at compile time, the first
 * two from the one rule interpolated_logistic().
 */
#include "model/core/probability.h"

namespace zarvo {

namespace {

constexpr std::array<int16_t, logistic_entries> build_logistic() {
    std::array<int16_t, logistic_entries> table{};
    for (int d = -2048; d <= 2048; ++d)
        table[static_cast<size_t>(d + 2048)] = static_cast<int16_t>(interpolated_logistic(d));
    // The spare entry repeats the last one.
    table[4097] = 4095;
    return table;
}

constexpr std::array<int16_t, logit_entries> build_logit() {
    std::array<int16_t, logit_entries> table{};
    int next = 0;
    for (int x = -2047; x <= 2047; ++x) {
        const int v = interpolated_logistic(x);
        // Each p gets the smallest x whose logistic reaches it: x = -2047 gives 1, so entries 0
        // and 1 both hold -2047.
        for (int p = next; p <= v; ++p) table[static_cast<size_t>(p)] = static_cast<int16_t>(x);
        if (v + 1 > next) next = v + 1;
    }
    // The curve ends at 4094, so the loop never fills this entry.
    table[4095] = 2047;
    // The spare entry past the 4096 probabilities repeats the last one.
    table[4096] = 2047;
    return table;
}

constexpr std::array<uint8_t, 65536> build_scaled_log2() {
    std::array<uint8_t, 65536> table{};
    uint32_t acc = 14155776;
    for (uint32_t x = 2; x < 65536; ++x) {
        // Sums the slope of 16 * log2(x) with 24 fraction bits: x = 2 gives 272336110, whose top
        // byte is 16.
        acc += 774541002u / (2 * x - 1);
        table[x] = static_cast<uint8_t>(acc >> 24);
    }
    return table;
}

}  // namespace

// The header's extern declarations keep these constexpr tables visible to other sources.
constexpr std::array<int16_t, logistic_entries> logistic_values = build_logistic();
constexpr std::array<int16_t, logit_entries> logit_values = build_logit();
constexpr std::array<uint8_t, 65536> scaled_log2_values = build_scaled_log2();

}  // namespace zarvo
