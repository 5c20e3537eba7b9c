#include "model/specialised/fax_bitmap_model.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "model/core/bit_history.h"
#include "model_harness.h"

namespace zarvo {
namespace {

using Harness = testing::ModelHarness<FaxBitmapModel>;
constexpr int row = FaxBitmapModel::row_bytes;

// All three contexts start at state index 0, so the first call advances that state three times.
TEST(FaxBitmapModel, FirstCallAdvancesStateZeroThreeTimes) {
    for (int bit : {0, 1}) {
        Harness h;
        EXPECT_EQ(h.feed_bit(bit), FaxBitmapModel::input_count);
        EXPECT_EQ(h.model().state(0), next_state(next_state(next_state(0, bit), bit), bit)) << bit;
    }
}

// A blank page keeps every context at the start of its range; each state sees one long run.
TEST(FaxBitmapModel, BlankPageStaysAtTheRangeStarts) {
    Harness h;
    for (int b = 0; b < 4 * row; ++b) {
        h.feed_byte(0);
        ASSERT_EQ(h.model().contexts(), (std::array<int, 3>{0, 256, 512})) << b;
    }
    // 41 zeros, where the plain run of zeros stops.
    for (int index : {0, 256, 512}) EXPECT_EQ(h.model().state(index), 249) << index;
    EXPECT_EQ(h.model().state(1), 0);
}

// One black pixel per case, `up` rows above and `dx` columns right of the next pixel, on an
// otherwise blank page: which bit of each context it sets.
TEST(FaxBitmapModel, NeighbourPixelsInTheContexts) {
    struct Pixel {
        int up, dx;
    };
    // clang-format off
    const struct {
        std::vector<Pixel> black;
        int c0, c1, c2;  // context bits, without the range starts
    } cases[] = {
        {{{1, 0}}, 0x10, 0x10, 0x100},  // directly above: bit 4 of contexts 0 and 1
        {{{1, 1}}, 0x08, 0x08, 0x080},
        {{{1, -1}}, 0x20, 0x20, 0x200},
        {{{1, 3}}, 0, 0x02, 0x020},
        {{{1, 7}}, 0, 0, 0x002},
        {{{1, -5}}, 0, 0, 0x2000},
        {{{2, 0}}, 0, 0x40, 0x400},
        {{{2, -1}}, 0x40, 0, 0x800},
        {{{2, -2}}, 0x80, 0, 0x1000},
        {{{3, 0}}, 0, 0x80, 0x2000},
        {{{3, 2}}, 0, 0, 0x800},
        {{{0, -1}}, 0x01, 0x01, 0x001},  // the pixel just coded
        {{{0, -3}}, 0x04, 0, 0x004},
        {{{0, -6}}, 0, 0, 0x020},
        {{{0, -6}, {1, 3}}, 0, 0x02, 0},  // context 2 folds by exclusive or
        {{{1, -5}, {3, 0}}, 0, 0x80, 0},
    };
    // clang-format on
    // The next pixel: row 4, byte 100, bit 3 (most significant first).
    const int target_byte = 4 * row + 100, target_bit = 3;
    for (const auto& c : cases) {
        std::vector<uint8_t> page(static_cast<size_t>(target_byte + 1), 0);
        for (const Pixel& p : c.black) {
            const int x = 8 * (target_byte - p.up * row) + target_bit + p.dx;
            page[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        Harness h;
        h.feed(std::vector<uint8_t>(page.begin(), page.end() - 1));
        for (int k = 0; k < target_bit; ++k) h.feed_bit((page.back() >> (7 - k)) & 1);
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(h.model().contexts()[0], c.c0);
        EXPECT_EQ(h.model().contexts()[1], 256 + c.c1);
        EXPECT_EQ(h.model().contexts()[2], 512 + c.c2);
    }
}

}  // namespace
}  // namespace zarvo
