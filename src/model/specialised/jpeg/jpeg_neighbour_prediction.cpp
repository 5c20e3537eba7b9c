#include "model/specialised/jpeg/jpeg_neighbour_prediction.h"

#include <cmath>

namespace zarvo {

namespace {

// The product, wrapped to 32 bits, shifted right (arithmetically) by 8.
inline int32_t scaled_product(int32_t c, int32_t x) { return wrap_mul(c, x) >> 8; }

// An undefined table gives zero entries; a zero divisor counts as 1.
inline int32_t divisor(const int32_t* quant, int j) { return quant[j] != 0 ? quant[j] : 1; }

}  // namespace

JpegNeighbourPrediction::JpegNeighbourPrediction() {
    // Built once from doubles with this constant for pi; truncated toward zero.
    constexpr double pi = 3.14159;
    for (int n = 0; n < 8; ++n) cosine_table_[n] = 90;
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            cosine_table_[k * 8 + n] = static_cast<int32_t>(128.0 * std::cos((2 * n + 1) * k * pi / 16.0));
        }
    }
}

// Both passes of a whole 8x8 transform: the inverse one weighs input k of output m by
// cosine(k, m), the forward one by cosine(m, k).
template <bool Inverse>
void JpegNeighbourPrediction::separable_transform(const JpegBlock& in, JpegBlock& out) const {
    auto weight = [this](int k, int m) { return Inverse ? cosine(k, m) : cosine(m, k); };
    JpegBlock t{};
    for (int u = 0; u < 8; ++u) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k) sum = wrap_add(sum, scaled_product(weight(k, m), in[k][u]));
            t[m][u] = sum;
        }
    }
    for (int r = 0; r < 8; ++r) {
        for (int m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int k = 0; k < 8; ++k) sum = wrap_add(sum, scaled_product(weight(k, m), t[r][k]));
            out[r][m] = sum;
        }
    }
}

void JpegNeighbourPrediction::integer_idct(const JpegBlock& f, JpegBlock& p) const { separable_transform<true>(f, p); }

void JpegNeighbourPrediction::integer_fdct(const JpegBlock& x, JpegBlock& y) const { separable_transform<false>(x, y); }

int32_t JpegNeighbourPrediction::coarsen(int32_t x) {
    if (x >= -3 && x <= 3) return x;
    if (x >= -15 && x <= 15) return x & ~1;
    if (x >= -63 && x <= 63) return x & ~3;
    if (x >= -255 && x <= 255) return x & ~15;
    return x & ~255;
}

void JpegNeighbourPrediction::dequantize(const JpegDecoderState& d, int32_t position, int entries, const int32_t* quant,
                                         JpegBlock& out) const {
    for (int i = 0; i < 64; ++i) {
        const int32_t v = i < entries ? d.value_at(wrap_add(position, i)) : 0;
        out[zigzag_row[i]][zigzag_column[i]] = wrap_mul(wrap_mul(v, quant[i]), 256);
    }
}

bool JpegNeighbourPrediction::find_neighbour(const JpegDecoderState& d) {
    const int32_t blocks = d.mcu_coef_count / 64;
    const int32_t b = d.mcu_offset / 64;
    if (blocks < 1 || b < 0 || b >= blocks || b >= JpegDecoderState::max_blocks) return false;
    // Within the MCU, or else the same block one MCU back.
    neighbour_distance_ = d.mcu_coef_count;
    for (int32_t k = 1; k < blocks; ++k) {
        if (d.component_of_block((b - k + blocks) % blocks) == d.component_of_block(b)) {
            neighbour_distance_ = 64 * k;
            break;
        }
    }
    return true;
}

void JpegNeighbourPrediction::finish(const JpegDecoderState& d) {
    if (d.block_fill == 0) {
        // A DC code carries the difference from the previous block's DC.
        const int32_t previous_dc = d.value_at(wrap_sub(d.block_begin, neighbour_distance_));
        coef_prediction_[0] = wrap_sub(coef_prediction_[0], previous_dc);
        coef_prediction_[1] = wrap_sub(coef_prediction_[1], previous_dc);
    }
    coef_prediction_[2] = wrap_add(coef_prediction_[0], coef_prediction_[1]) / 2;
    for (int32_t& prediction : coef_prediction_) prediction = coarsen(prediction);
}

void JpegNeighbourPrediction::predict_plainly(const JpegDecoderState& d) {
    if (!find_neighbour(d)) return;
    const int32_t* quant = d.quant_table_of_block(d.mcu_offset / 64);
    JpegBlock f, p;
    if (d.block_fill == 0) {
        const int32_t row_above = wrap_sub(d.block_begin, wrap_mul(d.mcu_coef_count, d.mcus_per_row));
        dequantize(d, row_above, 64, quant, f);
        integer_idct(f, p);
        for (int c = 0; c < 8; ++c) above_row_[c] = wrap_add(p[7][c], wrap_sub(p[7][c], p[6][c]) / 4);
        dequantize(d, wrap_sub(d.block_begin, neighbour_distance_), 64, quant, f);
        integer_idct(f, p);
        for (int r = 0; r < 8; ++r) left_column_[r] = wrap_add(p[r][7], wrap_sub(p[r][7], p[r][6]) / 4);
    }

    // What the known coefficients of the block already explain.
    dequantize(d, d.block_begin, d.block_fill, quant, f);
    integer_idct(f, p);
    JpegBlock d1, d2;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            d1[r][c] = wrap_sub(above_row_[c], p[0][c]);
            d2[r][c] = wrap_sub(left_column_[r], p[r][0]);
        }
    }
    const int j = d.block_fill;
    const int32_t q = divisor(quant, j);
    JpegBlock y;
    integer_fdct(d1, y);
    coef_prediction_[0] = (y[0][zigzag_column[j]] / q) >> 8;
    integer_fdct(d2, y);
    coef_prediction_[1] = (y[zigzag_row[j]][0] / q) >> 8;
    finish(d);
}

void JpegNeighbourPrediction::inverse_rows(const JpegDecoderState& d, int32_t position, int entries,
                                           const int32_t* quant, int first, int last, int32_t (&t)[8][8]) const {
    for (int m = first; m <= last; ++m) {
        for (int u = 0; u < 8; ++u) t[m][u] = 0;
    }
    for (int i = 0; i < entries; ++i) {
        const int32_t f = wrap_mul(wrap_mul(d.value_at(wrap_add(position, i)), quant[i]), 256);
        if (f == 0) continue;
        const int v = zigzag_row[i], u = zigzag_column[i];
        for (int m = first; m <= last; ++m) t[m][u] = wrap_add(t[m][u], scaled_product(cosine(v, m), f));
    }
}

void JpegNeighbourPrediction::predict(const JpegDecoderState& d) {
    if (!find_neighbour(d)) return;
    const int32_t* quant = d.quant_table_of_block(d.mcu_offset / 64);
    int32_t t[8][8];
    auto column_sum = [&](int r, int m) {  // P[r][m] of the inverse transform from t
        int32_t sum = 0;
        for (int n = 0; n < 8; ++n) sum = wrap_add(sum, scaled_product(cosine(n, m), t[r][n]));
        return sum;
    };
    if (d.block_fill == 0) {
        // The block above: its two bottom rows, extended one step down.
        inverse_rows(d, wrap_sub(d.block_begin, wrap_mul(d.mcu_coef_count, d.mcus_per_row)), 64, quant, 6, 7, t);
        for (int c = 0; c < 8; ++c) {
            const int32_t p7 = column_sum(7, c), p6 = column_sum(6, c);
            above_row_[c] = wrap_add(p7, wrap_sub(p7, p6) / 4);
        }
        // The block to the left: its two right columns, extended one step right.
        inverse_rows(d, wrap_sub(d.block_begin, neighbour_distance_), 64, quant, 0, 7, t);
        for (int r = 0; r < 8; ++r) {
            const int32_t p7 = column_sum(r, 7), p6 = column_sum(r, 6);
            left_column_[r] = wrap_add(p7, wrap_sub(p7, p6) / 4);
        }
    }

    // The top row and left column of what the known coefficients explain (zero at a block start).
    int32_t top[8] = {}, left[8] = {};
    if (d.block_fill > 0) {
        inverse_rows(d, d.block_begin, d.block_fill, quant, 0, 7, t);
        for (int c = 0; c < 8; ++c) top[c] = column_sum(0, c);
        for (int r = 0; r < 8; ++r) left[r] = column_sum(r, 0);
    }

    // Forward transforms of the differences, at the one frequency wanted. The difference from
    // above has eight equal rows, the one from the left eight equal columns, so a pass over
    // them adds eight equal products.
    const int j = d.block_fill;
    const int32_t q = divisor(quant, j);
    const int column = zigzag_column[j], row = zigzag_row[j];
    int32_t y1 = 0;
    for (int n = 0; n < 8; ++n) {
        const int32_t t1 = wrap_mul(8, scaled_product(cosine(0, 0), wrap_sub(above_row_[n], top[n])));
        y1 = wrap_add(y1, scaled_product(cosine(column, n), t1));
    }
    int32_t t2 = 0;
    for (int n = 0; n < 8; ++n) t2 = wrap_add(t2, scaled_product(cosine(row, n), wrap_sub(left_column_[n], left[n])));
    const int32_t y2 = wrap_mul(8, scaled_product(cosine(0, 0), t2));
    coef_prediction_[0] = (y1 / q) >> 8;
    coef_prediction_[1] = (y2 / q) >> 8;
    finish(d);
}

}  // namespace zarvo
