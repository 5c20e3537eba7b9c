// JpegNeighbourPrediction: after every decoded coefficient, predicts the next one of the block
// from the blocks above and to the left, in the pixel domain: the neighbours are reconstructed
// with an integer inverse transform, their edge pixels extended into the current block, what
// the block's known coefficients already explain is taken away, and the rest is transformed
// back and quantized. All arithmetic is 32-bit and wraps, so any input gives defined values.
#pragma once

#include <array>
#include <cstdint>

#include "model/specialised/jpeg/jpeg_stream_parser.h"

namespace zarvo {

// An 8 x 8 block, [row][column].
using JpegBlock = std::array<std::array<int32_t, 8>, 8>;

class JpegNeighbourPrediction {
public:
    JpegNeighbourPrediction();

    // After a completed coefficient, once the decoder has moved to the next one: the three
    // predictions of its value (from above, from the left, their mean), coarsened. Only the
    // rows and columns of the transforms that reach a prediction are computed, skipping zero
    // coefficients: the same sums of the same shifted products, so the same values.
    void predict(const JpegDecoderState& d);
    // The same with whole transforms of whole blocks, as a reference for predict().
    void predict_plainly(const JpegDecoderState& d);

    const int32_t* coef_prediction() const { return coef_prediction_; }
    int32_t neighbour_distance() const { return neighbour_distance_; }

    // Entry [k][n]: frequency k, pixel position n.
    int32_t cosine(int k, int n) const { return cosine_table_[k * 8 + n]; }
    // The transforms as written: every product is shifted right by 8 before it is added.
    template <bool Inverse>
    void separable_transform(const JpegBlock& in, JpegBlock& out) const;
    void integer_idct(const JpegBlock& f, JpegBlock& p) const;
    void integer_fdct(const JpegBlock& x, JpegBlock& y) const;

    // Keeps small values and clears more low bits the larger the magnitude.
    static int32_t coarsen(int32_t x);

private:
    // The previous block of the same component, as a store distance; false when the decoder
    // stands outside its MCU (which a completed coefficient never leaves it).
    bool find_neighbour(const JpegDecoderState& d);
    // Steps 7 to 9 of a prediction: the DC difference, the mean, the coarsening.
    void finish(const JpegDecoderState& d);
    // Row pass of the inverse transform of the block at `position` (first `entries` coefficients)
    // into t[m][u], for the frequencies m in rows first..last only.
    void inverse_rows(const JpegDecoderState& d, int32_t position, int entries, const int32_t* quant, int first,
                      int last, int32_t (&t)[8][8]) const;

    // The block at store position `position` with its first `entries` coefficients, times their
    // quantization entries and 256, in natural order.
    void dequantize(const JpegDecoderState& d, int32_t position, int entries, const int32_t* quant,
                    JpegBlock& out) const;

    int32_t cosine_table_[64];
    // The extrapolated neighbours: every row of the one from above is the same, and so is every
    // column of the one from the left; one row and one column hold them.
    int32_t above_row_[8] = {};
    int32_t left_column_[8] = {};
    int32_t neighbour_distance_ = 0;
    int32_t coef_prediction_[3] = {};
};

}  // namespace zarvo
