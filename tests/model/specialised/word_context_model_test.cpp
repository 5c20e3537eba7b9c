#include "model/specialised/word_context_model.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "model_harness.h"

namespace zarvo {
namespace {

using testing::bytes_of;
using Harness = testing::ModelHarness<WordContextModel>;

// The model once `text` has been coded: the call at the boundary after its last byte has seen it.
std::unique_ptr<Harness> after(const std::string& text) {
    auto h = std::make_unique<Harness>();
    h->feed(bytes_of(text.c_str()));
    return h;
}

uint32_t word_of(const std::string& letters) {
    uint32_t h = 0;
    for (char c : letters) h = h * 1052 + static_cast<uint8_t>(c);
    return h;
}

TEST(WordContextModel, CaseIsFoldedAndHighBytesAreLetters) {
    const uint32_t the = word_of("the");
    for (const char* spelling : {"The", "THE", "the", "tHe"}) {
        EXPECT_EQ(after(spelling)->model().word_hashes()[0], the) << spelling;
    }
    // UTF-8 bytes extend the word like letters: one word, no shift.
    const auto cafe = after("caf\xC3\xA9");
    EXPECT_EQ(cafe->model().word_hashes()[0], word_of("caf\xC3\xA9"));
    EXPECT_EQ(cafe->model().word_hashes()[1], 0u);
    EXPECT_EQ(cafe->model().letter_hash(), (((99u * 15952 + 97) * 15952 + 102) * 15952 + 0xC3) * 15952 + 0xA9);
}

TEST(WordContextModel, NonLettersEndAWordOnce) {
    const uint32_t ab = word_of("ab"), cd = word_of("cd"), ef = word_of("ef");
    const struct {
        const char* text;
        uint32_t w0, w1, w2, w3, w4;
    } cases[] = {
        {"ab", ab, 0, 0, 0, 0},
        {"ab,", 0, ab * 3, 0, 0, 0},
        {"ab, 12 ;", 0, ab * 3, 0, 0, 0},  // a run of non-letters shifts only once
        {"ab cd", cd, ab * 3, 0, 0, 0},
        {"ab cd ef.", 0, ef * 3, cd * 3 * 5, ab * 3 * 5 * 7, 0},
        {"ab cd ef gh ij ", 0, word_of("ij") * 3, word_of("gh") * 15, ef * 105, cd * 1155},
    };
    for (const auto& c : cases) {
        const auto h = after(c.text);
        const auto& w = h->model().word_hashes();
        EXPECT_EQ(w[0], c.w0) << c.text;
        EXPECT_EQ(w[1], c.w1) << c.text;
        EXPECT_EQ(w[2], c.w2) << c.text;
        EXPECT_EQ(w[3], c.w3) << c.text;
        EXPECT_EQ(w[4], c.w4) << c.text;
    }
}

// The column counts from the latest newline (from position -2 before the first one) and stops at
// 255; `above` is the byte at that column after the newline before it.
TEST(WordContextModel, ColumnAndAboveAroundNewlines) {
    const std::string long_line(300, 'x');
    const struct {
        std::string text;
        int column;
        int above;
    } cases[] = {
        {"a", 3, 'a'},  // before any newline, above is the byte just coded
        {"abcd", 6, 'd'},
        {"ab\n", 1, 0},  // the line above starts before the run: a zero slot
        {"abc\nxy", 3, 'b'},
        {"abc\nxyz", 4, 'c'},
        {"ab\n\n", 1, '\n'},  // two newlines in a row: above is the second one
        {"ab\ncdef\ngh", 3, 'e'},
        {"ab\ncdef\nghi", 4, 'f'},
        {"ab\ncd\nghijk", 6, 'i'},  // past the end of a short line above
        {long_line, 255, 'x'},
        {"ab\n" + long_line, 255, 'x'},  // stays 255 positions after the newline before
    };
    for (const auto& c : cases) {
        const auto h = after(c.text);
        EXPECT_EQ(h->model().column(), c.column) << c.text.substr(0, 20);
        EXPECT_EQ(h->model().above(), c.above) << c.text.substr(0, 20);
    }
    const auto two = after("ab\ncd\n");
    EXPECT_EQ(two->model().last_newline(), 5);
    EXPECT_EQ(two->model().previous_newline(), 2);
}

TEST(WordContextModel, FourteenContextsFromWordsLettersAndTheLine) {
    // Words hi and yo are done, ab is in progress; the byte just coded enters as it is, 'B'.
    const auto h = after("Hi yo\naB");
    const uint32_t ab = word_of("ab"), yo3 = word_of("yo") * 3, hi15 = word_of("hi") * 15;
    const uint32_t wb = ab * 271 + 'B';
    uint32_t letters = 0;
    for (char c : std::string("hiyoab")) letters = letters * 15952 + static_cast<uint8_t>(c);
    const uint32_t column = 3, above = 'i';
    // clang-format off
    const std::array<uint32_t, 14> expected = {
        wb, ab, wb + yo3, yo3 * 17 + ab, wb + hi15, wb + yo3 + hi15, wb, wb, letters & 0xFFFF, letters & 0xFFFFF,
        above | (column << 8), (column << 8) | 'B', ('B' << 8) | above, column,
    };
    // clang-format on
    EXPECT_EQ(h->model().contexts(), expected);
}

TEST(WordContextModel, AddsSixInputsPerContextOnceTheFirstByteIsIn) {
    Harness h;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(h.feed_bit(0), 0) << k;
    for (int k = 0; k < 24; ++k) EXPECT_EQ(h.feed_bit(k & 1), WordContextModel::input_count) << k;
}

}  // namespace
}  // namespace zarvo
