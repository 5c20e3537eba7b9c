/*
 * Estimates the coming coefficient by comparing edge pixels. At the start of a block predict()
 * rebuilds the block above and the one to the left and extends their edges; these extensions are
 * kept for the rest of the block. On each call it subtracts what the coefficients known so far
 * produce, transforms the two differences forward and divides by the quantization entry. Pixels
 * and coefficients carry a factor of 256 until the final shift.
 */
#include "model/specialised/jpeg_neighbour_prediction.h"

#include <cmath>

namespace zarvo {

namespace {

// The product, wrapped to 32 bits, shifted right (arithmetically) by 8.
inline int32_t scaled_product(int32_t c, int32_t x) { return wrap_mul(c, x) >> 8; }

}  // namespace

JpegNeighbourPrediction::JpegNeighbourPrediction() {
    // Built once from doubles with this constant for pi; truncated toward zero.
    constexpr double pi = 3.14159;
    // Row 0 is 128 times the square root of one half, 90.5, truncated. The entries are thus about
    // 256 times an orthonormal transform, which the shift by 8 removes in each pass.
    for (int n = 0; n < 8; ++n) cosine_table_[n] = 90;
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            cosine_table_[k * 8 + n] = static_cast<int32_t>(128.0 * std::cos((2 * n + 1) * k * pi / 16.0));
        }
    }
}

// Columns first, then rows. A lone DC input of 32768 becomes 11520 after the first pass and 4050
// after the second, about an eighth.
void JpegNeighbourPrediction::integer_idct(const JpegBlock& f, JpegBlock& p) const {
    JpegBlock t{};
    for (int u = 0; u < 8; ++u) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int v = 0; v < 8; ++v) sum = wrap_add(sum, scaled_product(cosine(v, m), f[v][u]));
            t[m][u] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int n = 0; n < 8; ++n) sum = wrap_add(sum, scaled_product(cosine(n, m), t[r][n]));
            p[r][m] = sum;
        }
    }
}

void JpegNeighbourPrediction::integer_fdct(const JpegBlock& x, JpegBlock& y) const {
    JpegBlock t{};
    for (int u = 0; u < 8; ++u) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            // The cosine indices are swapped against the inverse: the output index is now the
            // frequency.
            for (int n = 0; n < 8; ++n) sum = wrap_add(sum, scaled_product(cosine(m, n), x[n][u]));
            t[m][u] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int n = 0; n < 8; ++n) sum = wrap_add(sum, scaled_product(cosine(m, n), t[r][n]));
            y[r][m] = sum;
        }
    }
}

// Clearing bits rounds downward for negative values as well: 100 becomes 96, but -100 becomes
// -112.
int32_t JpegNeighbourPrediction::coarsen(int32_t x) {
    if (x >= -3 && x <= 3) return x;
    if (x >= -15 && x <= 15) return x & ~1;
    if (x >= -63 && x <= 63) return x & ~3;
    if (x >= -255 && x <= 255) return x & ~15;
    return x & ~255;
}

void JpegNeighbourPrediction::dequantize(const JpegDecoderState& d, int32_t position, int entries,
                                         const int32_t* quant, JpegBlock& out) const {
    for (int i = 0; i < 64; ++i) {
        const int32_t v = i < entries ? d.value_at(wrap_add(position, i)) : 0;
        out[zigzag_row[i]][zigzag_column[i]] = wrap_mul(wrap_mul(v, quant[i]), 256);
    }
}

void JpegNeighbourPrediction::predict(const JpegDecoderState& d) {
    const int32_t blocks = d.mcu_coef_count / 64;
    const int32_t b = d.mcu_offset / 64;
    // On this early return the previous predictions stay in place.
    if (blocks < 1 || b < 0 || b >= blocks || b >= JpegDecoderState::max_blocks) return;

    // The previous block of the same component: within the MCU, or the same block one MCU back.
    neighbour_distance_ = d.mcu_coef_count;
    // For components 0, 0, 0, 0, 1, 2, block 0 finds block 3 of the previous MCU at distance 192,
    // block 1 finds block 0 at 64, and block 4 keeps the whole MCU, 384.
    for (int32_t k = 1; k < blocks; ++k) {
        if (d.component_of_block((b - k + blocks) % blocks) == d.component_of_block(b)) {
            neighbour_distance_ = 64 * k;
            break;
        }
    }

    const int32_t* quant = d.quant_table_of_block(b);
    JpegBlock f, p;
    if (d.block_fill == 0) {
        // One full row of MCUs back in the store, at the same block of the MCU.
        const int32_t row_above = wrap_sub(d.block_begin, wrap_mul(d.mcu_coef_count, d.mcus_per_row));
        dequantize(d, row_above, 64, quant, f);
        integer_idct(f, p);
        for (int r = 0; r < 8; ++r) {
            // Continues the bottom edge by a quarter of its last step: 100 then 108 gives 110, for
            // all eight rows.
            for (int c = 0; c < 8; ++c) above_extrapolation_[r][c] = wrap_add(p[7][c], wrap_sub(p[7][c], p[6][c]) / 4);
        }
        dequantize(d, wrap_sub(d.block_begin, neighbour_distance_), 64, quant, f);
        integer_idct(f, p);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) left_extrapolation_[r][c] = wrap_add(p[r][7], wrap_sub(p[r][7], p[r][6]) / 4);
        }
    }

    // What the known coefficients of the block already explain.
    dequantize(d, d.block_begin, d.block_fill, quant, f);
    integer_idct(f, p);
    JpegBlock d1, d2;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Each difference is taken at the shared edge: the block's own top row here, its left
            // column below.
            d1[r][c] = wrap_sub(above_extrapolation_[r][c], p[0][c]);
            d2[r][c] = wrap_sub(left_extrapolation_[r][c], p[r][0]);
        }
    }

    const int j = d.block_fill;
    // An undefined table gives zero entries; a zero divisor counts as 1.
    const int32_t q = quant[j] != 0 ? quant[j] : 1;
    JpegBlock y;
    integer_fdct(d1, y);
    // The rows of d1 are all equal, so the result is read from frequency row 0; d2 is read from
    // column 0 in the same way. With y = 12800 and q = 16, 800 >> 8 gives 3.
    coef_prediction_[0] = (y[0][zigzag_column[j]] / q) >> 8;
    integer_fdct(d2, y);
    coef_prediction_[1] = (y[zigzag_row[j]][0] / q) >> 8;
    if (d.block_fill == 0) {
        // A DC code carries the difference from the previous block's DC.
        const int32_t previous_dc = d.value_at(wrap_sub(d.block_begin, neighbour_distance_));
        coef_prediction_[0] = wrap_sub(coef_prediction_[0], previous_dc);
        coef_prediction_[1] = wrap_sub(coef_prediction_[1], previous_dc);
    }
    // The mean is taken before coarsening, so it uses the full values.
    coef_prediction_[2] = wrap_add(coef_prediction_[0], coef_prediction_[1]) / 2;
    for (int32_t& prediction : coef_prediction_) prediction = coarsen(prediction);
}

}  // namespace zarvo
