#include "plain_level4_models.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "model/core/bit_history.h"
#include "model/core/probability.h"
#include "model/model_test_support.h"

namespace zarvo::plain {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Codes bytes bit by bit the way the ensemble does: the state advances, the mixer clears, then
// the model runs for the bit about to be coded. The model is built before the first bit's run,
// so its first call sees bit position 1, as in the ensemble.
struct Coder {
    explicit Coder(int level) : state(zarvo::testing::state_for_level(level)), mixer(512, 1, 1, 0, best_kernel_set()) {}

    // at_bit(inputs added, run's result) runs after every call of the model.
    template <typename Model, typename AtBit>
    void code(Model& model, const std::vector<uint8_t>& data, AtBit at_bit) {
        for (uint8_t c : data) {
            for (int k = 7; k >= 0; --k) {
                const int bit = (c >> k) & 1;
                state.bit = bit;
                state.advance();
                mixer.learn(bit);
                if constexpr (std::is_void_v<decltype(model.run(mixer))>) {
                    model.run(mixer);
                    at_bit(mixer.input_count(), 0);
                } else {
                    const int result = model.run(mixer);
                    at_bit(mixer.input_count(), result);
                }
            }
        }
    }

    template <typename Model>
    void code(Model& model, const std::vector<uint8_t>& data) {
        code(model, data, [](int, int) {});
    }

    ModelState state;
    PseudoRandom random;
    NeuralMixer mixer;
};

// ---------------------------------------------------------------------------------------------
// Generated data of each model's kind, a few kilobytes each.

uint32_t next_seed(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
}

// Little-endian 16-bit samples of two interleaved channels: triangle waves plus a little noise.
std::vector<uint8_t> sample_data(size_t n) {
    std::vector<uint8_t> out;
    uint32_t seed = 3;
    for (uint32_t i = 0; out.size() < n; ++i) {
        const uint32_t left = 8000 + 40 * (i % 200 < 100 ? i % 200 : 200 - i % 200) + next_seed(seed) % 8;
        const uint32_t right = 20000 + 7 * (i % 64) + next_seed(seed) % 4;
        for (uint32_t v : {left, right}) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    out.resize(n);
    return out;
}

// Rows of 216 bytes: a filled disc, vertical bars and some speckles.
std::vector<uint8_t> bitmap_data(int rows) {
    std::vector<uint8_t> out(static_cast<size_t>(rows) * PlainFaxModel::row_bytes, 0);
    uint32_t seed = 11;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 8 * PlainFaxModel::row_bytes; ++x) {
            const int dx = x - 300, dy = y - rows / 2;
            const bool disc = dx * dx + dy * dy * 64 < 90 * 90;
            const bool bar = x % 97 < 5;
            const bool speck = next_seed(seed) % 211 == 0;
            if (disc || bar || speck) {
                out[static_cast<size_t>(y * PlainFaxModel::row_bytes + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return out;
}

// Records of 13 bytes: a counter, a constant tag, a small field and a text field.
std::vector<uint8_t> record_data(size_t n) {
    std::vector<uint8_t> out;
    uint32_t seed = 5;
    for (uint32_t i = 0; out.size() < n; ++i) {
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(static_cast<uint8_t>(i >> 8));
        out.push_back(0xA5);
        out.push_back(static_cast<uint8_t>(next_seed(seed) % 4));
        for (const char ch : std::string("name-")) out.push_back(static_cast<uint8_t>(ch));
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>('0' + next_seed(seed) % 10));
    }
    out.resize(n);
    return out;
}

// Instruction-like bytes: opcodes with addressing bytes, two-byte opcodes, size prefixes and
// call operands.
std::vector<uint8_t> x86_data(size_t n) {
    std::vector<uint8_t> out;
    uint32_t seed = 17;
    const uint8_t opcodes[] = {0x8B, 0x89, 0x01, 0x31, 0x83, 0x85, 0x3B, 0x8D};
    while (out.size() < n) {
        switch (next_seed(seed) % 6) {
            // clang-format off
            case 0: out.push_back(0x0F); out.push_back(0xAF); out.push_back(0xC1); break;
            case 1: out.push_back(0x66); out.push_back(0x67); out.push_back(0x8B); out.push_back(0x45); break;
            // clang-format on
            case 2: {
                out.push_back(0xE8);
                const uint32_t target = 0x401000 + next_seed(seed) % 0x4000;
                for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(target >> (8 * k)));
                break;
            }
            default:
                out.push_back(opcodes[next_seed(seed) % 8]);
                out.push_back(static_cast<uint8_t>(0x40 + next_seed(seed) % 0x80));
                out.push_back(static_cast<uint8_t>(next_seed(seed) % 0x20));
                break;
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> text_data(size_t n) {
    std::vector<uint8_t> out = zarvo::testing::text_bytes(n);
    // Lines of varying length, so column and above change.
    for (size_t i = 37; i < out.size(); i += 37 + i % 23) out[i] = '\n';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Every model adds its inputs on every bit, at the smallest level that runs it, the default and
// a high one; the sanitizer build checks that none reads or writes outside its arrays.

template <typename Model, typename... Random>
void check_inputs(int level, const std::vector<uint8_t>& data, int contexts, bool hashed) {
    SCOPED_TRACE("level " + std::to_string(level));
    Coder coder(level);
    Model model = [&] {
        if constexpr (sizeof...(Random) == 0) {
            return Model(coder.state);
        } else {
            return Model(coder.state, coder.random);
        }
    }();
    size_t bits = 0;
    bool nonzero_seen = false;
    coder.code(model, data, [&](int added, int result) {
        ++bits;
        // The hashed models have no contexts until the first byte boundary.
        const bool before_first_byte = hashed && bits < 8;
        ASSERT_EQ(added, before_first_byte ? 0 : Model::input_count) << "bit " << bits;
        ASSERT_GE(result, 0);
        ASSERT_LE(result, contexts);
        for (int i = 0; i < added; ++i) nonzero_seen = nonzero_seen || coder.mixer.inputs()[i] != 0;
    });
    EXPECT_EQ(bits, 8 * data.size());
    EXPECT_TRUE(nonzero_seen);
}

TEST(PlainLevel4Models, EveryBitAddsTheModelsInputsAtLevels4To8) {
    for (int level : {4, 5, 8}) {
        check_inputs<PlainSparseModel, PseudoRandom>(level, sample_data(4096), 8, true);
        check_inputs<PlainFaxModel>(level, bitmap_data(20), 0, false);
        check_inputs<PlainRecordModel, PseudoRandom>(level, record_data(4096), 7, true);
        check_inputs<PlainWordModel, PseudoRandom>(level, text_data(4096), 14, true);
        check_inputs<PlainIndirectModel, PseudoRandom>(level, text_data(4096), 5, true);
        check_inputs<PlainX86Model, PseudoRandom>(level, x86_data(4096), 12, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Sparse model

TEST(PlainSparseModel, ContextsKeepTheBytePositionsOfTheLastFourBytes) {
    Coder coder(4);
    PlainSparseModel model(coder.state, coder.random);
    coder.code(model, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    // Pair 1 holds buf(3) in bits 16..23, not next to buf(1).
    const std::array<uint32_t, 8> pairs = {0x00330011, 0x44000011, 0x5511, 0x6611,
                                           0x00332200, 0x44002200, 0x6633, 0x8844};
    EXPECT_EQ(model.pair_contexts(), pairs);
    const std::array<uint32_t, 8> singles = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(model.single_contexts(), singles);
}

TEST(PlainSparseModel, AZeroHistoryGivesZeroContextsAndAllInputs) {
    Coder coder(4);
    PlainSparseModel model(coder.state, coder.random);
    int added = -1;
    coder.code(model, {0x00}, [&](int n, int) { added = n; });
    EXPECT_EQ(model.pair_contexts(), (std::array<uint32_t, 8>{}));
    EXPECT_EQ(model.single_contexts(), (std::array<uint32_t, 8>{}));
    EXPECT_EQ(added, 96);
}

// ---------------------------------------------------------------------------------------------
// Fax model

TEST(PlainFaxModel, FirstCallAdvancesEntryZeroThreeTimes) {
    struct Case {
        uint8_t first_byte;
        int expected_state;  // 0 -> 1 -> 3 -> 7 on zeros, 0 -> 2 -> 6 -> 14 on ones
    };
    for (const Case& c : {Case{0x00, 7}, Case{0x80, 14}}) {
        Coder coder(4);
        PlainFaxModel model(coder.state);
        coder.state.bit = c.first_byte >> 7;
        coder.state.advance();
        model.run(coder.mixer);
        EXPECT_EQ(model.fax_state(0), c.expected_state) << int{c.first_byte};
    }
}

TEST(PlainFaxModel, AllZeroImageStaysAtTheRangeStarts) {
    Coder coder(4);
    PlainFaxModel model(coder.state);
    const std::vector<uint8_t> blank(4 * PlainFaxModel::row_bytes, 0);
    coder.code(model, blank, [&](int, int) {
        ASSERT_EQ(model.fax_context(0), 0);
        ASSERT_EQ(model.fax_context(1), 256);
        ASSERT_EQ(model.fax_context(2), 512);
        // Contexts 1 and 2 have walked the same states since the first call (which moved
        // entry 0 three times), so their estimators agree.
        ASSERT_EQ(model.fax_state(256), model.fax_state(512));
        const int16_t* in = coder.mixer.inputs();
        ASSERT_EQ(in[1], in[2]);
    });
    // One long run of zeros in each context, which now predicts a zero firmly.
    for (int index : {0, 256, 512}) {
        EXPECT_EQ(zero_count(model.fax_state(index)), 41) << index;
        EXPECT_EQ(one_count(model.fax_state(index)), 0) << index;
    }
    for (int i = 0; i < 3; ++i) EXPECT_LT(coder.mixer.inputs()[i], -1900) << i;
}

// Pixel p (0 is the first bit of the run) of an image, 0 before the start.
int pixel(const std::vector<uint8_t>& image, int64_t p) {
    if (p < 0) return 0;
    return (image[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1;
}

TEST(PlainFaxModel, ContextsHoldTheNeighbouringPixels) {
    std::vector<uint8_t> image = zarvo::testing::random_bytes(6 * PlainFaxModel::row_bytes, 29);
    Coder coder(5);
    PlainFaxModel model(coder.state);
    constexpr int64_t width = 8 * PlainFaxModel::row_bytes;
    int64_t x = 0;  // the pixel about to be coded
    coder.code(model, image, [&](int, int) {
        ++x;
        // P(dx, d): the pixel d rows up and dx columns right of the next one.
        auto P = [&](int dx, int d) { return pixel(image, x - d * width + dx); };
        const int c0 = P(-1, 0) | P(-2, 0) << 1 | P(-3, 0) << 2 | P(1, 1) << 3 | P(0, 1) << 4 | P(-1, 1) << 5 |
                       P(-1, 2) << 6 | P(-2, 2) << 7;
        const int c1 = P(-1, 0) | P(3, 1) << 1 | P(2, 1) << 2 | P(1, 1) << 3 | P(0, 1) << 4 | P(-1, 1) << 5 |
                       P(0, 2) << 6 | P(0, 3) << 7;
        int left = 0, above = 0, above2 = 0, above3 = 0;
        for (int k = 0; k <= 5; ++k) left |= P(-1 - k, 0) << k;          // x-1 .. x-6
        for (int k = 1; k <= 13; ++k) above |= P(8 - k, 1) << k;         // x+7 .. x-5
        for (int k = 6; k <= 12; ++k) above2 |= P(8 - k, 2) << (k + 2);  // x+2 .. x-4
        for (int k = 6; k <= 10; ++k) above3 |= P(8 - k, 3) << (k + 5);  // x+2 .. x-2
        ASSERT_EQ(model.fax_context(0), c0) << "pixel " << x;
        ASSERT_EQ(model.fax_context(1), 256 + c1) << "pixel " << x;
        ASSERT_EQ(model.fax_context(2), 512 + (left ^ above ^ above2 ^ above3)) << "pixel " << x;
        // The pixel directly above is bit 4 of the first two contexts.
        ASSERT_EQ((model.fax_context(0) >> 4) & 1, P(0, 1));
        ASSERT_EQ((model.fax_context(1) >> 4) & 1, P(0, 1));
    });
}

// ---------------------------------------------------------------------------------------------
// Record model

// A marker byte every `spacing` bytes. The bytes between count up from 1 and wrap after 200,
// so within a few hundred bytes none of them recurs at a steady spacing.
std::vector<uint8_t> spaced_marker(uint8_t marker, int spacing, int occurrences, int first_filler = 1) {
    std::vector<uint8_t> out;
    int filler = first_filler;
    for (int i = 0; i < occurrences; ++i) {
        out.push_back(marker);
        for (int k = 1; k < spacing; ++k) {
            out.push_back(static_cast<uint8_t>(filler));
            filler = filler % 200 + 1;
        }
    }
    return out;
}

TEST(PlainRecordModel, SixteenConfirmationsAdoptTheSpacing) {
    struct Case {
        int spacing;  // 3 and 4 are the initial candidates 1 and 2
        // Contexts 3, 4 and 7 after 23 records: the last bytes are the marker 0xEE and its
        // fillers, column 0, and buf(L) = buf(2L) = 0xEE.
        uint32_t context_3, context_4, context_7;
    };
    for (const Case& c : {Case{3, 0x2EEE, 0x3BBB803, 0x3000}, Case{4, 0x45EE, 0x3BBB804, 0x4000}}) {
        SCOPED_TRACE("spacing " + std::to_string(c.spacing));
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        const bool second = c.spacing == 4;
        auto count = [&] { return second ? model.candidate_2_count() : model.candidate_1_count(); };
        auto other_count = [&] { return second ? model.candidate_1_count() : model.candidate_2_count(); };
        const std::vector<uint8_t> data = spaced_marker(0xEE, c.spacing, 23);
        for (int occurrence = 1; occurrence <= 23; ++occurrence) {
            SCOPED_TRACE("occurrence " + std::to_string(occurrence));
            const auto at = data.begin() + static_cast<std::ptrdiff_t>(c.spacing) * (occurrence - 1);
            coder.code(model, std::vector<uint8_t>(at, at + 1));
            // Confirmed from the seventh equally spaced occurrence on.
            const int confirmations = occurrence < 7 ? 0 : occurrence - 6;
            EXPECT_EQ(other_count(), 0);
            EXPECT_EQ(second ? model.candidate_2() : model.candidate_1(), c.spacing);
            if (confirmations < 16) {
                EXPECT_EQ(model.record_length(), 2);
                EXPECT_EQ(count(), confirmations);
            } else {
                // Adopted at the sixteenth; the count of the length in use then grows again.
                EXPECT_EQ(model.record_length(), c.spacing);
                EXPECT_EQ(count(), confirmations - 16);
            }
            coder.code(model, std::vector<uint8_t>(at + 1, at + c.spacing));
        }
        EXPECT_EQ(model.contexts()[2], c.context_3);
        EXPECT_EQ(model.contexts()[3], c.context_4);
        EXPECT_EQ(model.contexts()[6], c.context_7);
    }
}

TEST(PlainRecordModel, ShortSpacingsNeedSevenOccurrencesLongOnesFive) {
    struct Case {
        int spacing;
        int first_confirmed;  // occurrence of the marker that first counts
    };
    for (const Case& c : {Case{2, 7}, Case{3, 7}, Case{4, 7}, Case{15, 7}, Case{16, 5}, Case{40, 5}}) {
        SCOPED_TRACE("spacing " + std::to_string(c.spacing));
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        const std::vector<uint8_t> data = spaced_marker(0xEE, c.spacing, 8);
        for (int occurrence = 1; occurrence <= 8; ++occurrence) {
            const auto at = data.begin() + static_cast<std::ptrdiff_t>(c.spacing) * (occurrence - 1);
            coder.code(model, std::vector<uint8_t>(at, at + 1));
            const int expected = occurrence < c.first_confirmed ? 0 : occurrence - c.first_confirmed + 1;
            // 3 and 4 are the initial candidates; any other spacing takes candidate 1 (0-0 tie).
            const bool second = c.spacing == 4;
            EXPECT_EQ(second ? model.candidate_2_count() : model.candidate_1_count(), expected) << occurrence;
            EXPECT_EQ(second ? model.candidate_1_count() : model.candidate_2_count(), 0) << occurrence;
            if (expected > 0) {
                EXPECT_EQ(second ? model.candidate_2() : model.candidate_1(), c.spacing);
            }
            coder.code(model, std::vector<uint8_t>(at + 1, at + c.spacing));
        }
        EXPECT_EQ(model.record_length(), 2);
    }
}

TEST(PlainRecordModel, CandidateReplacement) {
    {
        // A run of one repeated byte has spacing 1, which never counts.
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        coder.code(model, std::vector<uint8_t>(200, 0x41));
        EXPECT_EQ(model.candidate_1_count(), 0);
        EXPECT_EQ(model.candidate_2_count(), 0);
        EXPECT_EQ(model.record_length(), 2);
    }
    {
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        // Equal counts (0 and 0): the new spacing 17 replaces candidate 1.
        coder.code(model, spaced_marker(0xF0, 17, 5));
        EXPECT_EQ(model.candidate_1(), 17);
        EXPECT_EQ(model.candidate_1_count(), 1);
        EXPECT_EQ(model.candidate_2(), 4);
        // Candidate 1 ahead (1 to 0): the new spacing 18 replaces candidate 2.
        coder.code(model, spaced_marker(0xF1, 18, 5, 81));
        EXPECT_EQ(model.candidate_1(), 17);
        EXPECT_EQ(model.candidate_2(), 18);
        EXPECT_EQ(model.candidate_2_count(), 1);
        // Equal again (1 and 1): spacing 19 replaces candidate 1.
        coder.code(model, spaced_marker(0xF2, 19, 5, 166));
        EXPECT_EQ(model.candidate_1(), 19);
        EXPECT_EQ(model.candidate_1_count(), 1);
        EXPECT_EQ(model.candidate_2(), 18);
        EXPECT_EQ(model.candidate_2_count(), 1);
        EXPECT_EQ(model.record_length(), 2);
    }
}

TEST(PlainRecordModel, PairDistanceIsTakenOnALogScale) {
    struct Case {
        size_t before;  // zero bytes coded before the pair 'X' 'Y', which is new
        uint32_t g;     // log value of the distance, which is the position itself
    };
    const Case cases[] = {
        {998, static_cast<uint32_t>(scaled_log2(1000))},
        {65533, static_cast<uint32_t>(scaled_log2(65535))},
        {65534, static_cast<uint32_t>(scaled_log2(65536 >> 8) + 128)},
        {69998, static_cast<uint32_t>(scaled_log2(70000 >> 8) + 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        std::vector<uint8_t> data(c.before, 0);
        data.push_back('X');
        data.push_back('Y');
        coder.code(model, data);
        EXPECT_EQ(model.contexts()[1], (uint32_t{'Y'} << 17) | (uint32_t{'X'} << 9) | (c.g >> 2));
    }
}

TEST(PlainRecordModel, DistanceContextIsCappedAt255) {
    struct Case {
        size_t before;  // distinct bytes coded before the new byte 0xFE
        uint32_t distance;
    };
    for (const Case& c : {Case{5, 6}, Case{254, 255}, Case{300, 255}}) {
        Coder coder(4);
        PlainRecordModel model(coder.state, coder.random);
        std::vector<uint8_t> data;
        for (size_t i = 0; i < c.before; ++i) data.push_back(static_cast<uint8_t>(i % 200));
        data.push_back(0xFE);
        coder.code(model, data);
        // Never seen before: the distance is the position itself, capped.
        EXPECT_EQ(model.contexts()[0], (0xFEu << 8) | c.distance) << c.before;
    }
}

// ---------------------------------------------------------------------------------------------
// Word model

TEST(PlainWordModel, CaseDoesNotChangeTheWordHash) {
    constexpr uint32_t the = 128487173;  // ('t' * 1052 + 'h') * 1052 + 'e'
    for (const char* word : {"The", "THE", "the"}) {
        SCOPED_TRACE(word);
        Coder coder(4);
        PlainWordModel model(coder.state, coder.random);
        coder.code(model, bytes_of(word));
        EXPECT_EQ(model.word_hash(0), the);
        EXPECT_EQ(model.contexts()[1], the);
        // The word joined with the last byte as coded, not folded.
        EXPECT_EQ(model.contexts()[0], the * 271 + static_cast<uint32_t>(word[2]));
        coder.code(model, bytes_of(" "));
        EXPECT_EQ(model.word_hash(0), 0u);
        EXPECT_EQ(model.word_hash(1), 3 * the);
    }
}

TEST(PlainWordModel, WordBoundaries) {
    auto hash = [](const std::string& w, uint32_t m) {
        uint32_t h = 0;
        for (unsigned char ch : w) h = h * m + ch;
        return h;
    };
    {
        // Bytes from 128 up extend a word like letters.
        Coder coder(4);
        PlainWordModel model(coder.state, coder.random);
        coder.code(model, bytes_of("caf\xC3\xA9"));
        EXPECT_EQ(model.word_hash(0), hash("caf\xC3\xA9", 1052));
        EXPECT_EQ(model.word_hash(1), 0u);
    }
    {
        // A run of non-letters moves the words down once.
        Coder coder(4);
        PlainWordModel model(coder.state, coder.random);
        coder.code(model, bytes_of("ab, 12;\t cd"));
        EXPECT_EQ(model.word_hash(0), hash("cd", 1052));
        EXPECT_EQ(model.word_hash(1), 3 * hash("ab", 1052));
        EXPECT_EQ(model.word_hash(2), 0u);
        EXPECT_EQ(model.letter_hash(), hash("abcd", 15952));
        EXPECT_EQ(model.contexts()[8], hash("abcd", 15952) & 0xFFFF);
        coder.code(model, bytes_of(" ef gh ij kl"));
        EXPECT_EQ(model.word_hash(1), 3 * hash("ij", 1052));
        EXPECT_EQ(model.word_hash(2), 15 * hash("gh", 1052));
        EXPECT_EQ(model.word_hash(3), 105 * hash("ef", 1052));
        EXPECT_EQ(model.word_hash(4), 1155 * hash("cd", 1052));
        // The word contexts, from the word in progress "kl" and the four words before it.
        const uint32_t w0 = hash("kl", 1052), w1 = 3 * hash("ij", 1052), w2 = 15 * hash("gh", 1052),
                       w3 = 105 * hash("ef", 1052), w4 = 1155 * hash("cd", 1052);
        const uint32_t wb = w0 * 271 + 'l';
        const uint32_t letters = hash("abcdefghijkl", 15952);
        // clang-format off
        const std::array<uint32_t, 10> expected = {wb,      w0,      wb + w1,         w1 * 17 + w0,      wb + w2,
                                                   wb + w1 + w2, wb + w3, wb + w4, letters & 0xFFFF, letters & 0xFFFFF};
        // clang-format on
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(model.contexts()[i], expected[i]) << i;
    }
}

TEST(PlainWordModel, ColumnAndAboveAroundNewlines) {
    struct Case {
        std::string data;
        int32_t column;
        uint8_t above;
        int32_t last_newline, previous_newline;
    };
    const Case cases[] = {
        // Before the first newline the column is byte_pos + 2.
        // The line above then starts at -3 + 12: above is the byte just coded.
        {"abcdefghij", 12, 'j', -2, -3},
        {"abc\nabcdef\nxy", 3, 'c', 10, 3},
        // Two newlines in a row: column 1, and above is the second newline.
        {"abc\n\n", 1, '\n', 4, 3},
        {"abc\nabcdefgh\nxyz\n\n", 1, '\n', 17, 16},
        {"ab\nlonger line\nq", 2, 'o', 14, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Coder coder(4);
        PlainWordModel model(coder.state, coder.random);
        coder.code(model, bytes_of(c.data));
        EXPECT_EQ(model.column(), c.column);
        EXPECT_EQ(model.above(), c.above);
        EXPECT_EQ(model.last_newline(), c.last_newline);
        EXPECT_EQ(model.previous_newline(), c.previous_newline);
        const uint32_t b1 = static_cast<uint8_t>(c.data.back());
        const uint32_t column = static_cast<uint32_t>(c.column);
        EXPECT_EQ(model.contexts()[10], c.above | (column << 8));
        EXPECT_EQ(model.contexts()[11], (column << 8) | b1);
        EXPECT_EQ(model.contexts()[12], (b1 << 8) | c.above);
        EXPECT_EQ(model.contexts()[13], column);
    }
}

TEST(PlainWordModel, LongLinesKeepColumn255) {
    Coder coder(4);
    PlainWordModel model(coder.state, coder.random);
    // Lines of 300 bytes; the first line starts after a newline at position 0.
    std::vector<uint8_t> line;
    for (int i = 0; i < 300; ++i) line.push_back(static_cast<uint8_t>('a' + i % 26));
    line[254] = 'Z';
    coder.code(model, bytes_of("\n"));
    coder.code(model, line);
    EXPECT_EQ(model.column(), 255);
    coder.code(model, bytes_of("\n"));
    EXPECT_EQ(model.column(), 1);
    EXPECT_EQ(model.above(), line[0]);
    for (int k = 1; k <= 300; ++k) {
        coder.code(model, {'.'});
        ASSERT_EQ(model.column(), k + 1 < 255 ? k + 1 : 255) << k;
        ASSERT_EQ(model.above(), k + 1 < 255 ? line[static_cast<size_t>(k)] : 'Z') << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Indirect model

TEST(PlainIndirectModel, ContextsFromRememberedFollowers) {
    struct Case {
        std::string data;
        std::array<uint32_t, 5> contexts;
    };
    const Case cases[] = {
        // The byte that followed the earlier b, above b; the pair a b was followed by c.
        {"abcab", {0x6362, 0x6362, 0x6362, 0x636162, 0x636162}},
        // Three remembered a bytes and the current one.
        {"aaaa", {0x6161, 0x616161, 0x61616161, 0x616161, 0x61616161}},
        // c has never been followed: f is c alone.
        {"abc", {0x63, 0x63, 0x63, 0x6263, 0x6263}},
        // Only the last two followers of a pair are kept.
        {"xyaxybxycxy", {0x6379, 0x626379, 0x61626379, 0x637879, 0x62637879}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Coder coder(4);
        PlainIndirectModel model(coder.state, coder.random);
        coder.code(model, bytes_of(c.data));
        EXPECT_EQ(model.contexts(), c.contexts);
    }
}

// ---------------------------------------------------------------------------------------------
// x86 model

TEST(PlainX86Model, OpcodeContexts) {
    struct Case {
        std::vector<uint8_t> data;
        int slot;
        uint32_t context;
    };
    const Case cases[] = {
        // 0x0F escape (code 1) before opcode 0xAF, addressing byte 0xC1 & 0xC7 = 0xC1.
        {{0x90, 0x0F, 0xAF, 0xC1}, 1, 0xC1AF1},
        // The same bytes seen with 0x0F as the opcode: addressing byte 0xAF & 0xC7 = 0x87.
        {{0x90, 0x0F, 0xAF, 0xC1}, 2, 0x870F0},
        // i = 0: the opcode is the last byte, with no addressing byte.
        {{0x90, 0x0F, 0xAF, 0xC1}, 0, 0xC14},
        // 0x66 0x67 in front of an opcode give 3 + 4 * 2 = 11.
        {{0x66, 0x67, 0x8B, 0x45}, 1, 0x458BB},
        // From slot 5 on the last byte sits above bit 20.
        {{0x66, 0x67, 0x8B, 0x45, 0x11, 0x22, 0x33, 0x44}, 5, 0x44458BB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Coder coder(4);
        PlainX86Model model(coder.state, coder.random);
        coder.code(model, c.data);
        EXPECT_EQ(model.contexts()[static_cast<size_t>(c.slot)], c.context);
    }
}

TEST(PlainX86Model, AddressingByteAndLastByteFields) {
    Coder coder(5);
    PlainX86Model model(coder.state, coder.random);
    coder.code(model, x86_data(3000), [&](int, int) {
        if (coder.state.bit_pos != 0) return;
        const uint32_t b1 = coder.state.back(1);
        ASSERT_EQ((model.contexts()[0] >> 12) & 0xFF, 0u);
        for (size_t i = 0; i < 12; ++i) {
            ASSERT_EQ(model.contexts()[i] >> 20, i < 5 ? 0u : b1) << i;
            ASSERT_EQ((model.contexts()[i] >> 4) & 0xFF, coder.state.back(static_cast<int>(i) + 1)) << i;
        }
    });
}

}  // namespace
}  // namespace zarvo::plain
