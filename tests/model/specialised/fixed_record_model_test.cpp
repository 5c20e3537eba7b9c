#include "model/specialised/fixed_record_model.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model_harness.h"

namespace zarvo {
namespace {

using Harness = testing::ModelHarness<FixedRecordModel>;

// `marker` at every `spacing`-th byte from the first, every other byte a value seen only once (so
// fewer than 255 of them).
std::vector<uint8_t> marker_every(int spacing, int markers, uint8_t marker) {
    std::vector<uint8_t> out;
    uint8_t filler = 1;
    for (int m = 0; m < markers; ++m) {
        out.push_back(marker);
        for (int k = 1; k < spacing; ++k) out.push_back(filler++);
    }
    return out;
}

std::vector<uint8_t> distinct_bytes(int n) {
    std::vector<uint8_t> out;
    for (int k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(k));
    return out;
}

// Equally spaced occurrences confirm a spacing below 16 from the seventh one on (four equal
// spacings, and the same byte five and six spacings back); the sixteenth confirmation adopts it.
TEST(FixedRecordModel, AdoptsSpacingFourAtItsSixteenthConfirmation) {
    const std::vector<uint8_t> data = marker_every(4, 22, 0xFF);
    Harness h;
    for (size_t i = 0; i < data.size(); ++i) {
        h.feed_byte(data[i]);
        if (i % 4 != 0) continue;
        const int occurrence = static_cast<int>(i / 4) + 1;
        const FixedRecordModel& m = h.model();
        SCOPED_TRACE(occurrence);
        if (occurrence < 22) {
            EXPECT_EQ(m.record_length(), 2);
            EXPECT_EQ(m.candidate_2(), 4);
            EXPECT_EQ(m.candidate_2_count(), occurrence < 7 ? 0 : occurrence - 6);
            EXPECT_EQ(m.candidate_1_count(), 0);
        } else {
            EXPECT_EQ(m.record_length(), 4);
            EXPECT_EQ(m.candidate_1_count(), 0);
            EXPECT_EQ(m.candidate_2_count(), 0);
        }
    }
}

// Spacings up to 15 need seven equally spaced occurrences, longer ones five.
TEST(FixedRecordModel, ShortSpacingsNeedSevenOccurrencesLongOnesFive) {
    const struct {
        int spacing, occurrences, confirmations;
    } cases[] = {{4, 6, 0}, {4, 7, 1}, {15, 6, 0}, {15, 7, 1}, {16, 4, 0}, {16, 5, 1}, {16, 7, 3}, {50, 5, 1}};
    for (const auto& c : cases) {
        Harness h;
        h.feed(marker_every(c.spacing, c.occurrences, 0xFF));
        const FixedRecordModel& m = h.model();
        const int confirmed = m.candidate_1() == c.spacing   ? m.candidate_1_count()
                              : m.candidate_2() == c.spacing ? m.candidate_2_count()
                                                             : 0;
        EXPECT_EQ(confirmed, c.confirmations) << "spacing " << c.spacing << ", " << c.occurrences << " times";
    }
}

TEST(FixedRecordModel, SpacingsThatDoNotCount) {
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"a run of one byte", std::vector<uint8_t>(200, 'a')},
        {"spacing 4, six occurrences", marker_every(4, 6, 0xFF)},
        {"spacing 20, four occurrences", marker_every(20, 4, 0xFF)},
        {"bytes seen once", distinct_bytes(200)},
    };
    for (const auto& c : cases) {
        Harness h;
        h.feed(c.data);
        EXPECT_EQ(h.model().record_length(), 2) << c.what;
        EXPECT_EQ(h.model().candidate_1_count(), 0) << c.what;
        EXPECT_EQ(h.model().candidate_2_count(), 0) << c.what;
    }
}

// A long spacing needs five equal occurrences only; with both counts equal (0 and 0) the new
// spacing replaces candidate 1, and the next new one then replaces candidate 2.
TEST(FixedRecordModel, NewSpacingsReplaceTheWeakerCandidate) {
    Harness h;
    h.feed(marker_every(20, 5, 0xFF));
    EXPECT_EQ(h.model().candidate_1(), 20);
    EXPECT_EQ(h.model().candidate_1_count(), 1);
    EXPECT_EQ(h.model().candidate_2(), 4);
    h.feed(marker_every(30, 5, 0xFE));
    EXPECT_EQ(h.model().candidate_1(), 20);
    EXPECT_EQ(h.model().candidate_2(), 30);
    EXPECT_EQ(h.model().candidate_2_count(), 1);
    EXPECT_EQ(h.model().record_length(), 2);
}

TEST(FixedRecordModel, ContextsAtTheAdoptedLength) {
    std::vector<uint8_t> data = marker_every(4, 22, 0xFF);
    data.push_back(0xA0);  // its first occurrence (the fillers run from 1 to 66), at position 88
    Harness h;
    h.feed(data);
    const uint32_t pos = 89, col = pos % 4;
    const uint32_t b1 = 0xA0, b2 = data[87], b4 = data[85], b8 = data[81];
    // The pair was never seen: its distance is the position itself, 89, and 16*log2(89) ~ 103.
    const uint32_t g = 103;
    const std::array<uint32_t, 7> expected = {
        (b1 << 8) | 89,
        (b1 << 17) | (b2 << 9) | (g >> 2),
        (b1 << 8) | b4,
        4 | (b4 << 10) | (b8 << 18),
        4 | (b4 << 10) | (col << 18),
        4 | (b1 << 10) | (col << 18),
        col | (4 << 12),
    };
    EXPECT_EQ(h.model().record_length(), 4);
    EXPECT_EQ(h.model().contexts(), expected);
}

// The distance to the last occurrence of the byte stops at 255, also for a byte never seen.
TEST(FixedRecordModel, ByteDistanceIsCappedAt255) {
    std::vector<uint8_t> data(1000, 0);
    data.push_back(0x7E);
    Harness h;
    h.feed(data);
    EXPECT_EQ(h.model().contexts()[0], (0x7Eu << 8) | 255);
    h.feed(std::vector<uint8_t>(9, 1));
    h.feed_byte(0x7E);
    EXPECT_EQ(h.model().contexts()[0], (0x7Eu << 8) | 10);
}

}  // namespace
}  // namespace zarvo
