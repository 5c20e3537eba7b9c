// The per-context input arithmetic of the hashed context model: the scalar reference against
// values worked out by hand, and every kernel against the reference, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/core/bit_history.h"
#include "model/core/kernel_set.h"
#include "model/core/probability.h"
#include "model/core/pseudo_random.h"
#include "model/kernel_set_tests.h"

namespace zarvo {
namespace {

constexpr int16_t kSentinel = 0x5A5A;
constexpr int kGuard = 64;

// Everything a batch points to, with a guard of sentinels after the inputs.
struct BatchData {
    explicit BatchData(int n)
        : n(n),
          states(static_cast<size_t>(padded_context_count(n))),
          run_counts(static_cast<size_t>(padded_context_count(n))),
          run_bytes(static_cast<size_t>(padded_context_count(n))),
          contexts(static_cast<size_t>(padded_context_count(n))),
          // As a bank has them: two spare entries after the last table.
          tables(static_cast<size_t>(256 * n + 2), 32768),
          values(static_cast<size_t>(padded_context_count(n)), 32768),
          inputs(static_cast<size_t>(6 * n + kGuard), kSentinel) {}

    ContextInputBatch batch(int bit, int bit_pos, int partial_byte) {
        return ContextInputBatch{n,
                                 bit,
                                 bit_pos,
                                 partial_byte,
                                 states.data(),
                                 run_counts.data(),
                                 run_bytes.data(),
                                 contexts.data(),
                                 tables.data(),
                                 values.data(),
                                 inputs.data(),
                                 logit_values.data(),
                                 scaled_log2_values.data(),
                                 bit_history_bytes()};
    }

    // The value of each context's previous entry, as the caller keeps it.
    void keep_values() {
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
            values[i] = tables[256 * i + static_cast<size_t>(contexts[i])];
    }
    bool values_kept() const {
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            if (values[i] != tables[256 * i + static_cast<size_t>(contexts[i])]) return false;
        }
        return true;
    }

    bool operator==(const BatchData&) const = default;

    int n;
    std::vector<uint8_t> states, run_counts, run_bytes;
    std::vector<int32_t> contexts;
    std::vector<uint16_t> tables;
    std::vector<int32_t> values;
    std::vector<int16_t> inputs;
};

struct HandCase {
    const char* what;
    int state, previous, entry_previous, entry_state, run_count, run_byte, bit, bit_pos, partial_byte;
    // The trained entry at `previous`, the six inputs and whether the context counts.
    int trained;
    int16_t inputs[6];
    int known;
};

TEST(ScalarContextInputs, HandComputed) {
    const int16_t st_half = static_cast<int16_t>(logit(32896 >> 4) >> 2);
    const int16_t st_one_zero = static_cast<int16_t>(logit(992 >> 4) >> 2);
    const int16_t st_one_one = static_cast<int16_t>(logit(64543 >> 4) >> 2);
    const int16_t st_trained_one = static_cast<int16_t>(logit(64547 >> 4) >> 2);
    const int run5 = scaled_log2(5) << 3;
    const int run4 = scaled_log2(4) << 2;
    // clang-format off
    const HandCase cases[] = {
        // State 0 reads the entry it has just trained (32768 + 128): q = 128, no counts at all.
        {"same entry, trained on a one", 0, 0, 32768, 32768, 0, 0, 1, 0, 1, 32896, {0, st_half, 1, 0, 1, 1}, 0},
        // State 1 has one zero: no ones, so inputs 3 to 5 lean towards 0.
        {"one zero, run of an even count agreeing on a one", 1, 7, 1000, 992, 4, 0x80, 0, 0, 1, 996,
         {static_cast<int16_t>(run5), st_one_zero, 2 * 3 - 255, static_cast<int16_t>(-st_one_zero), -(255 - 3), 3 - 0},
         1},
        // State 2 has one one; an odd run count weighs half, and 0x80 agrees with the bits so far
        // ("1") but predicts a zero at bit 1.
        {"one one, odd run predicting a zero", 2, 2, 64543, 64543, 3, 0x80, 1, 1, 3, 64547,
         {static_cast<int16_t>(-run4), st_trained_one, 2 * 252 - 255, st_trained_one, 252, -(255 - 252)}, 1},
        {"run byte disagreeing with the bits so far", 2, 5, 100, 64543, 3, 0x00, 1, 1, 3, 100 + ((65664 - 100) >> 8),
         {0, st_one_one, 2 * 252 - 255, st_one_one, 252, -(255 - 252)}, 1},
    };
    // clang-format on
    for (const HandCase& c : cases) {
        BatchData d(1);
        d.states[0] = static_cast<uint8_t>(c.state);
        d.contexts[0] = c.previous;
        d.tables[static_cast<size_t>(c.previous)] = static_cast<uint16_t>(c.entry_previous);
        if (c.state != c.previous) d.tables[static_cast<size_t>(c.state)] = static_cast<uint16_t>(c.entry_state);
        d.run_counts[0] = static_cast<uint8_t>(c.run_count);
        d.run_bytes[0] = static_cast<uint8_t>(c.run_byte);
        d.keep_values();
        const int known = scalar_kernel_set().context_inputs(d.batch(c.bit, c.bit_pos, c.partial_byte));
        EXPECT_EQ(known, c.known) << c.what;
        EXPECT_EQ(d.tables[static_cast<size_t>(c.previous)], c.trained) << c.what;
        EXPECT_EQ(d.contexts[0], c.state) << c.what;
        EXPECT_TRUE(d.values_kept()) << c.what;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(d.inputs[static_cast<size_t>(k)], c.inputs[k]) << c.what << " input " << k;
        EXPECT_EQ(d.inputs[6], kSentinel) << c.what;
    }
}

// ---- Every kernel against the reference.

class ContextInputsTest : public testing::PerKernelSet {};

enum class Fill { Random, Saturated, Settled };

// Random data, or the corners: entries at 0, 65535 and the fixed points of training (128 and
// 65409), counts 0 and 255, states at the ends of the table (and the unreachable 253 to 255);
// or states equal to the previous entries, the case where the trained value must be read back.
void fill(BatchData& d, Fill how, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> entry(0, 65535);
    static constexpr uint16_t kEntries[] = {0, 1, 127, 128, 129, 32768, 65408, 65409, 65410, 65535};
    static constexpr uint8_t kBytes[] = {0, 1, 2, 3, 4, 203, 204, 252, 253, 254, 255};
    auto corner_entry = [&] { return kEntries[static_cast<size_t>(byte(rng)) % std::size(kEntries)]; };
    auto corner_byte = [&] { return kBytes[static_cast<size_t>(byte(rng)) % std::size(kBytes)]; };
    for (size_t i = 0; i < static_cast<size_t>(d.n); ++i) {
        if (how == Fill::Saturated) {
            d.states[i] = corner_byte();
            d.run_counts[i] = corner_byte();
            d.run_bytes[i] = corner_byte();
            d.contexts[i] = corner_byte();
        } else {
            d.states[i] = static_cast<uint8_t>(byte(rng));
            d.run_counts[i] = static_cast<uint8_t>(byte(rng));
            d.run_bytes[i] = static_cast<uint8_t>(byte(rng));
            d.contexts[i] = byte(rng);
        }
        if (how == Fill::Settled || byte(rng) < 32) d.states[i] = static_cast<uint8_t>(d.contexts[i]);
    }
    for (uint16_t& e : d.tables) e = how == Fill::Saturated ? corner_entry() : static_cast<uint16_t>(entry(rng));
    d.keep_values();
}

TEST_P(ContextInputsTest, MatchesTheReference) {
    std::mt19937 rng(20250101);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Fill how : {Fill::Random, Fill::Saturated, Fill::Settled}) {
        for (int n = 1; n <= 40; ++n) {
            for (int round = 0; round < 24; ++round) {
                BatchData got(n);
                fill(got, how, rng);
                const int bit = round & 1;
                const int bit_pos = (round >> 1) & 7;
                int partial = (1 << bit_pos) | (byte(rng) & ((1 << bit_pos) - 1));
                // Make every other batch's first run byte agree with the bits so far.
                if (round % 4 < 2)
                    got.run_bytes[0] = static_cast<uint8_t>(((partial << (8 - bit_pos)) | byte(rng) >> bit_pos) & 255);
                BatchData expected = got;
                const int expected_known = scalar_kernel_set().context_inputs(expected.batch(bit, bit_pos, partial));
                const int known = kernels_->context_inputs(got.batch(bit, bit_pos, partial));
                const std::string where = "fill " + std::to_string(int(how)) + ", n " + std::to_string(n) + ", round " +
                                          std::to_string(round);
                ASSERT_EQ(known, expected_known) << where;
                // Inputs (and the guard after them), trained tables and previous entries alike.
                ASSERT_EQ(got.inputs, expected.inputs) << where;
                ASSERT_EQ(got.tables, expected.tables) << where;
                ASSERT_EQ(got.contexts, expected.contexts) << where;
                ASSERT_TRUE(got.values_kept()) << where;
                ASSERT_TRUE(got == expected) << where;
            }
        }
    }
}

// A run of bits on one batch, each kernel carrying its own state: training and reading back
// compound, as they do in the model.
TEST_P(ContextInputsTest, StaysEqualOverManyBits) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int n = 23;
    BatchData got(n);
    fill(got, Fill::Random, rng);
    BatchData expected = got;
    int partial = 1;
    for (int step = 0; step < 4000; ++step) {
        const int bit_pos = step & 7;
        const int bit = byte(rng) & 1;
        for (int i = 0; i < n; ++i) {
            // States mostly stay, as a context's history does within a few bits.
            const uint8_t s = byte(rng) < 200 ? got.states[static_cast<size_t>(i)] : static_cast<uint8_t>(byte(rng));
            got.states[static_cast<size_t>(i)] = expected.states[static_cast<size_t>(i)] = s;
        }
        const int expected_known = scalar_kernel_set().context_inputs(expected.batch(bit, bit_pos, partial));
        ASSERT_EQ(kernels_->context_inputs(got.batch(bit, bit_pos, partial)), expected_known) << "step " << step;
        ASSERT_TRUE(got == expected) << "step " << step;
        partial = bit_pos == 7 ? 1 : 2 * partial + bit;
    }
}

// ---- A whole bit between lookups: advances, choices and arithmetic against the reference.

// A small table of bit-history bytes, with contexts whose slots and previous bytes fall in it.
struct StepData {
    explicit StepData(int n)
        : batch(n),
          table(4 * 64),
          history(static_cast<size_t>(padded_context_count(n))),
          slots(static_cast<size_t>(padded_context_count(n))) {}

    ContextStep step(int bit, int bit_pos, int partial_byte, int history_byte) {
        return ContextStep{batch.batch(bit, bit_pos, partial_byte),
                           table.data(),
                           history.data(),
                           slots.data(),
                           batch.states.data(),
                           history_byte,
                           bit_pos >= 2,
                           &random,
                           random.ring(),
                           random.ring_index()};
    }

    bool operator==(const StepData& o) const {
        if (!(batch == o.batch && table == o.table && history == o.history && random.index() == o.random.index())) {
            return false;
        }
        for (int i = 0; i < 64; ++i) {
            if (random.word(i) != o.random.word(i)) return false;
        }
        return true;
    }

    BatchData batch;
    std::vector<uint8_t> table;
    std::vector<int32_t> history, slots;
    PseudoRandom random;
};

// Slot starts are 15 + 7 j in each 64-byte bucket. Previous bytes are those of the slot at the
// previous bit's place (none for some), and many contexts share a slot, as crowded tables make
// them; states near the top of the table make advances draw, from anywhere in the generator's
// ring.
void fill_step(StepData& d, int previous_byte, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    fill(d.batch, Fill::Random, rng);
    for (int k = byte(rng) % 64; k > 0; --k) d.random.next();
    for (uint8_t& b : d.table) b = static_cast<uint8_t>(byte(rng) < 96 ? 196 + byte(rng) % 57 : byte(rng) % 253);
    const int shared_slots = 1 + byte(rng) % 6;
    for (size_t i = 0; i < static_cast<size_t>(d.batch.n); ++i) {
        const int slot = byte(rng) < 128 ? byte(rng) % shared_slots : byte(rng) % 28;
        d.slots[i] = 64 * (slot / 7) + 15 + 7 * (slot % 7);
        d.history[i] = byte(rng) < 40 ? -1 : d.slots[i] + previous_byte;
        if (byte(rng) < 64) d.batch.run_counts[i] = 0;
    }
}

TEST_P(ContextInputsTest, StepMatchesTheReference) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> byte(0, 255);
    // Bit position, the previous bit's history byte within the slot and this bit's.
    struct Place {
        int bit_pos, previous_byte, history_byte;
    };
    const Place places[] = {{1, 0, 1}, {1, 0, 2}, {3, 0, 2}, {4, 1, 3}, {4, 2, 6}, {6, 0, 1}, {7, 2, 5}, {7, 1, 4}};
    for (int n = 1; n <= 40; ++n) {
        for (int round = 0; round < 16; ++round) {
            const Place& place = places[static_cast<size_t>(round) % std::size(places)];
            StepData got(n);
            fill_step(got, place.previous_byte, rng);
            StepData expected = got;
            const int bit = byte(rng) & 1;
            const int partial = (1 << place.bit_pos) | (byte(rng) & ((1 << place.bit_pos) - 1));
            const int expected_known =
                scalar_kernel_set().context_step(expected.step(bit, place.bit_pos, partial, place.history_byte));
            const int known = kernels_->context_step(got.step(bit, place.bit_pos, partial, place.history_byte));
            const std::string where = "n " + std::to_string(n) + ", round " + std::to_string(round);
            ASSERT_EQ(known, expected_known) << where;
            ASSERT_EQ(got.table, expected.table) << where;
            ASSERT_EQ(got.history, expected.history) << where;
            ASSERT_EQ(got.batch.inputs, expected.batch.inputs) << where;
            ASSERT_EQ(got.random.index(), expected.random.index()) << where;
            ASSERT_TRUE(got.batch.values_kept()) << where;
            // The states array is a kernel's to use or not; everything else must agree.
            got.batch.states = expected.batch.states;
            ASSERT_TRUE(got == expected) << where;
        }
    }
}

// Run records read back after a lookup: random tables, records anywhere in them (each with its
// two further bytes), shared records, and sentinels past n that must stay.
TEST_P(ContextInputsTest, ReadRunsMatchesTheReference) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> table(4096);
    for (int n = 0; n <= 40; ++n) {
        for (int round = 0; round < 8; ++round) {
            for (uint8_t& b : table) b = static_cast<uint8_t>(byte(rng));
            std::vector<int32_t> offsets(static_cast<size_t>(n));
            for (int32_t& o : offsets) o = byte(rng) < 32 ? 0 : static_cast<int32_t>(rng() % (table.size() - 3));
            if (n > 1) offsets[static_cast<size_t>(n - 1)] = static_cast<int32_t>(table.size() - 4);
            const size_t padded = static_cast<size_t>(padded_context_count(n) + 16);
            std::vector<uint8_t> counts(padded, 0xA5), bytes(padded, 0x5A);
            std::vector<uint8_t> expected_counts = counts, expected_bytes = bytes;
            scalar_kernel_set().read_runs(table.data(), offsets.data(), n, expected_counts.data(),
                                          expected_bytes.data());
            kernels_->read_runs(table.data(), offsets.data(), n, counts.data(), bytes.data());
            ASSERT_EQ(counts, expected_counts) << "n " << n << ", round " << round;
            ASSERT_EQ(bytes, expected_bytes) << "n " << n << ", round " << round;
            for (int i = 0; i < n; ++i) {
                const size_t k = static_cast<size_t>(i);
                ASSERT_EQ(expected_counts[k], table[static_cast<size_t>(offsets[k])]);
                ASSERT_EQ(expected_bytes[k], table[static_cast<size_t>(offsets[k]) + 1]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ContextInputsTest, ::testing::ValuesIn(testing::vector_kernel_sets),
                         testing::kernel_set_test_name);

}  // namespace
}  // namespace zarvo
