#include "model/specialised/jpeg/jpeg_neighbour_prediction.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "model/model_test_support.h"

namespace zarvo {
namespace {

TEST(JpegNeighbourPrediction, CoarsenKeepsSmallValuesAndClearsLowBitsOfLargeOnes) {
    // clang-format off
    const struct {
        int32_t x, coarse;
    } cases[] = {
        {0, 0},       {3, 3},       {-3, -3},       {4, 4},          {5, 4},         {-5, -6},
        {15, 14},     {-15, -16},   {16, 16},       {17, 16},        {63, 60},       {-63, -64},
        {64, 64},     {100, 96},    {255, 240},     {-255, -256},    {256, 256},     {300, 256},
        {-300, -512}, {INT32_MAX, INT32_MAX & ~255}, {INT32_MIN, INT32_MIN},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(JpegNeighbourPrediction::coarsen(c.x), c.coarse) << c.x;
}

TEST(JpegNeighbourPrediction, CosineRows) {
    const JpegNeighbourPrediction p;
    const int32_t row0[8] = {90, 90, 90, 90, 90, 90, 90, 90};
    const int32_t row1[8] = {125, 106, 71, 24, -24, -71, -106, -125};
    const int32_t row4[8] = {90, -90, -90, 90, 90, -90, -90, 90};
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(p.cosine(0, n), row0[n]) << n;
        EXPECT_EQ(p.cosine(1, n), row1[n]) << n;
        EXPECT_EQ(p.cosine(4, n), row4[n]) << n;
    }
    // Even frequencies are symmetric about the block's middle, odd ones antisymmetric.
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(p.cosine(k, 7 - n), (k % 2 == 0 ? 1 : -1) * p.cosine(k, n)) << k << " " << n;
    }
}

// The transforms as written are (nearly) each other's inverse: a flat block stays flat, and a
// single frequency comes back at its place.
TEST(JpegNeighbourPrediction, TransformsAreAnInversePair) {
    const JpegNeighbourPrediction p;
    for (const auto& [row, column] : {std::pair{0, 0}, {0, 1}, {1, 0}, {2, 5}, {7, 7}}) {
        JpegBlock f{}, pixels, back;
        f[row][column] = 1 << 16;
        p.integer_idct(f, pixels);
        if (row == 0 && column == 0) {
            for (const auto& r : pixels) {
                for (const int32_t v : r) EXPECT_EQ(v, pixels[0][0]);
            }
        }
        p.integer_fdct(pixels, back);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int32_t want = r == row && c == column ? f[row][column] : 0;
                EXPECT_LE(std::abs(back[r][c] - want), (1 << 16) / 25) << row << column << " at " << r << c;
            }
        }
    }
}

struct Layout {
    const char* name;
    std::vector<int32_t> components;
    std::vector<int32_t> distances;  // per block of the MCU
};

void set_layout(JpegDecoderState& d, const std::vector<int32_t>& components, int32_t mcus_per_row) {
    d.mcu_coef_count = 64 * static_cast<int32_t>(components.size());
    d.mcus_per_row = mcus_per_row;
    for (size_t k = 0; k < components.size(); ++k) d.block_component[k] = components[k];
}

// The left neighbour is the previous block of the same component: inside the MCU, or the same
// block of the previous MCU.
TEST(JpegNeighbourPrediction, NeighbourDistances) {
    const Layout layouts[] = {
        {"grey", {0}, {64}},
        {"4:2:0", {0, 0, 0, 0, 1, 2}, {192, 64, 64, 64, 384, 384}},
        {"4:2:2", {0, 0, 1, 2}, {192, 64, 256, 256}},
        {"4:4:4", {0, 1, 2}, {192, 192, 192}},
        {"Cr then Y", {0, 1, 1, 1, 1}, {320, 128, 64, 64, 64}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        JpegDecoderState d;
        set_layout(d, layout.components, 3);
        JpegNeighbourPrediction p;
        for (size_t b = 0; b < layout.components.size(); ++b) {
            d.mcu_offset = 64 * static_cast<int32_t>(b);
            d.block_begin = 64 * 100 + d.mcu_offset;
            d.block_fill = 0;
            p.predict(d);
            EXPECT_EQ(p.neighbour_distance(), layout.distances[b]) << "block " << b;
        }
    }
}

// A store of flat blocks, or blocks with one frequency, one MCU row of a greyscale image apart.
class NeighbourStore {
public:
    static constexpr int32_t row = 4;  // MCUs per row
    static constexpr int32_t current = 64 * 20;

    NeighbourStore() {
        set_layout(d, {0}, row);
        for (int i = 0; i < 64; ++i) d.quant_tables[i] = 2;
        d.mcu_offset = 0;
        d.block_begin = current;
        d.block_fill = 0;
    }
    void set_above(int zigzag, int32_t v) { d.coef_value[static_cast<size_t>(current - 64 * row + zigzag)] = v; }
    void set_left(int zigzag, int32_t v) { d.coef_value[static_cast<size_t>(current - 64 + zigzag)] = v; }
    // The next coefficient is zigzag index `fill` of the current block, whose earlier ones are 0.
    void at(int fill) {
        d.block_fill = fill;
        d.mcu_offset = fill;
    }

    JpegDecoderState d;
};

TEST(JpegNeighbourPrediction, PredictionsFromNeighbours) {
    {
        SCOPED_TRACE("a flat picture: the DC difference is predicted near 0");
        NeighbourStore s;
        for (int i = 0; i < 64; ++i) s.d.quant_tables[i] = 4;
        s.set_above(0, 10);
        s.set_left(0, 10);
        JpegNeighbourPrediction p;
        p.predict(s.d);
        // 10 reconstructs to 9 after the four scaled passes: 9 - 10.
        EXPECT_EQ(p.coef_prediction()[0], -1);
        EXPECT_EQ(p.coef_prediction()[1], -1);
        EXPECT_EQ(p.coef_prediction()[2], -1);
    }
    {
        SCOPED_TRACE("a horizontal wave above continues downwards; the flat block on the left says nothing");
        NeighbourStore s;
        s.set_above(1, 6);  // zigzag 1: row 0, column 1
        JpegNeighbourPrediction p;
        p.predict(s.d);  // the DC, to set the extrapolations up
        s.at(1);
        p.predict(s.d);
        EXPECT_GE(p.coef_prediction()[0], 4);
        EXPECT_LE(p.coef_prediction()[0], 6);
        EXPECT_EQ(p.coef_prediction()[1], 0);
        s.at(2);  // row 1, column 0: no vertical frequency above (the shift leaves -1 of a small negative)
        p.predict(s.d);
        EXPECT_NEAR(p.coef_prediction()[0], 0, 1);
    }
    {
        SCOPED_TRACE("a vertical wave on the left continues rightwards");
        NeighbourStore s;
        s.set_left(2, -6);  // zigzag 2: row 1, column 0
        JpegNeighbourPrediction p;
        p.predict(s.d);
        s.at(2);
        p.predict(s.d);
        EXPECT_LE(p.coef_prediction()[1], -4);
        EXPECT_GE(p.coef_prediction()[1], -6);
        EXPECT_EQ(p.coef_prediction()[0], 0);
        s.at(1);
        p.predict(s.d);
        EXPECT_NEAR(p.coef_prediction()[1], 0, 1);
    }
    {
        SCOPED_TRACE("a quantization selector that names no table reads zeros, divisors 1");
        NeighbourStore s;
        s.d.block_quant_table[0] = 40;
        s.set_above(0, 50);
        s.set_left(0, 5);
        JpegNeighbourPrediction p;
        p.predict(s.d);
        EXPECT_EQ(p.coef_prediction()[0], JpegNeighbourPrediction::coarsen(-5));
        EXPECT_EQ(p.coef_prediction()[1], JpegNeighbourPrediction::coarsen(-5));
        EXPECT_EQ(p.coef_prediction()[2], JpegNeighbourPrediction::coarsen(-5));
    }
    {
        SCOPED_TRACE("a zero divisor counts as 1");
        NeighbourStore s;
        s.d.quant_tables[0] = 0;
        s.set_above(0, 8);
        s.set_left(0, 8);
        JpegNeighbourPrediction p;
        p.predict(s.d);  // dequantized to zero, divided by 1: all that is left is minus the DC
        EXPECT_EQ(p.coef_prediction()[0], JpegNeighbourPrediction::coarsen(-8));
    }
}

// predict() computes only what reaches a prediction; whole transforms of whole blocks must give
// the same values on any store, including values whose products wrap around.
TEST(JpegNeighbourPrediction, PartialTransformsEqualWholeOnes) {
    JpegDecoderState d;
    uint32_t seed = 2024;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const std::vector<int32_t> layouts[] = {{0}, {0, 0, 0, 0, 1, 2}, {0, 1, 2}, {0, 0, 1, 2, 3}};
    JpegNeighbourPrediction fast, plain;
    for (int trial = 0; trial < 3000; ++trial) {
        if (trial % 100 == 0) {
            set_layout(d, layouts[(trial / 100) % 4], 1 + static_cast<int32_t>(next() % 9));
            for (int& q : d.block_quant_table) q = static_cast<int>(next() % 36);
            for (int32_t& q : d.quant_tables) q = next() % 4 == 0 ? 0 : static_cast<int32_t>(next() % 256);
            for (int32_t i = 0; i < JpegDecoderState::store_size; ++i) {
                const uint32_t r = next();
                // Mostly zeros and small values, sometimes huge ones.
                const int32_t v = r % 3 != 0   ? 0
                                  : r % 7 == 0 ? static_cast<int32_t>(next())
                                               : static_cast<int32_t>(r % 41) - 20;
                d.coef_value[static_cast<size_t>(i)] = v;
            }
        }
        const int32_t blocks = d.mcu_coef_count / 64;
        d.mcu_offset =
            64 * static_cast<int32_t>(next() % static_cast<uint32_t>(blocks)) + static_cast<int32_t>(next() % 64);
        d.block_fill = next() % 4 == 0 ? 0 : d.mcu_offset % 64;
        d.block_begin = static_cast<int32_t>(next());
        fast.predict(d);
        plain.predict_plainly(d);
        ASSERT_EQ(fast.neighbour_distance(), plain.neighbour_distance()) << trial;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(fast.coef_prediction()[k], plain.coef_prediction()[k]) << trial << " " << k;
    }
}

}  // namespace
}  // namespace zarvo
