#include "model/core/context_hash_model.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

constexpr int64_t small_table = 64 * 1024;

// Feeds whole bytes through one model with one fixed context per byte, the way the ensemble does.
class SingleContextDriver {
public:
    SingleContextDriver() : model(small_table, 1, random), mixer(8, 1, 1, 0) {}

    // `at_boundary` runs right after the contribution at bit position 0 (which applies the run
    // update of the previous byte) and at every later bit position with that position.
    template <typename Check>
    void code_byte(int value, uint32_t context, Check at_bit) {
        for (int bit_pos = 0; bit_pos < 8; ++bit_pos) {
            if (bit_pos == 0) model.add_context(context);
            model.contribute(mixer, partial_byte, bit_pos, last_byte, bit);
            at_bit(bit_pos);
            mixer.predict(bit);
            mixer.learn(bit);
            bit = (value >> (7 - bit_pos)) & 1;
            partial_byte = 2 * partial_byte + bit;
        }
        partial_byte = 1;
        last_byte = value;
    }

    void code_byte(int value, uint32_t context) {
        code_byte(value, context, [](int) {});
    }

    PseudoRandom random;
    ContextHashModel model;
    NeuralMixer mixer;
    int partial_byte = 1;
    int last_byte = 0;
    int bit = 0;
};

TEST(ContextHashModel, FreshBucketRecency) {
    PseudoRandom random;
    ContextHashModel model(small_table, 1, random);
    const uint32_t index = 5;
    auto hash_for = [&](uint16_t checksum) { return (uint32_t{checksum} << 16) + index - 1; };

    // Checksum 0 matches slot 0 of a fresh bucket at once.
    EXPECT_EQ(model.lookup(hash_for(0), 1), model.bucket(index).slots + 0);
    EXPECT_EQ(model.bucket(index).recency, 0);
    // Any other checksum takes slot 1: the zero recency byte protects slot 0.
    EXPECT_EQ(model.lookup(hash_for(77), 1), model.bucket(index).slots + 7);
    EXPECT_EQ(model.bucket(index).recency, 0xF1);
    // The next new checksum takes slot 0: 0xF1 protects only slot 1.
    EXPECT_EQ(model.lookup(hash_for(78), 1), model.bucket(index).slots + 0);
    EXPECT_EQ(model.bucket(index).recency, 0xF0);
    // Found again by the scan: recency records it, with the previous one in the high nibble.
    EXPECT_EQ(model.lookup(hash_for(77), 1), model.bucket(index).slots + 7);
    EXPECT_EQ(model.bucket(index).recency, 0x01);
}

TEST(ContextHashModel, ReplacementTakesTheLowestPriorityUnprotectedSlot) {
    PseudoRandom random;
    ContextHashModel model(small_table, 1, random);
    const uint32_t index = 9;
    auto hash_for = [&](uint16_t checksum) { return (uint32_t{checksum} << 16) + index - 1; };
    const HashBucket& bucket = model.bucket(index);
    // Seven different checksums fill the seven slots.
    for (uint16_t c = 100; c < 107; ++c) model.lookup(hash_for(c), 1);
    // Priorities (byte 0) by slot: the lowest among slots 2..6 is 4, at slots 3 and 5.
    const uint8_t priorities[7] = {0, 0, 9, 4, 7, 4, 5};
    for (int j = 0; j < 7; ++j) model.lookup(hash_for(bucket.checksums[j]), 1)[0] = priorities[j];
    // Slots 0 and 1 become the two most recent, which protects them despite priority 0.
    model.lookup(hash_for(bucket.checksums[1]), 1);
    model.lookup(hash_for(bucket.checksums[0]), 1);
    ASSERT_EQ(bucket.recency, 0x10);

    uint8_t* replaced = model.lookup(hash_for(999), 1);
    EXPECT_EQ(replaced, bucket.slots + 7 * 3);  // the first of the tied slots
    EXPECT_EQ(bucket.recency, 0xF3);
    EXPECT_EQ(bucket.checksums[3], 999);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(replaced[k], 0);
}

TEST(ContextHashModel, RunRecordSequence) {
    SingleContextDriver d;
    std::string counts;
    const std::string bytes = "aabbb";
    for (size_t i = 0; i <= bytes.size(); ++i) {
        d.code_byte(i < bytes.size() ? bytes[i] : 'x', 42, [&](int bit_pos) {
            if (bit_pos != 0 || i == 0) return;
            counts += std::to_string(d.model.run_record(0)[0]) + " ";
            EXPECT_EQ(d.model.run_record(0)[1], static_cast<uint8_t>(bytes[i - 1]));
        });
    }
    EXPECT_EQ(counts, "2 4 1 3 5 ");
}

TEST(ContextHashModel, NoInputsBeforeAnyContext) {
    PseudoRandom random;
    ContextHashModel model(small_table, 3, random);
    NeuralMixer mixer(8, 1, 1, 0);
    EXPECT_EQ(model.contribute(mixer, 1, 0, 0, 0), 0);
    EXPECT_EQ(mixer.input_count(), 0);
}

TEST(ContextHashModel, SecondOccurrenceFillsInTheFirstFollowingByte) {
    SingleContextDriver d;
    const int w = 0b10110100;
    d.code_byte(w, 7);     // context 7 followed by w: run count 2
    d.code_byte(0x33, 8);  // another context in between
    // Context 7 again, followed by w again: before each of bits 2..7 is coded, its history is the
    // single observation (state 1 or 2) of w's bit, filled in at the byte boundary.
    d.code_byte(w, 7, [&](int bit_pos) {
        if (bit_pos >= 2) {
            EXPECT_EQ(d.model.history_state(0), 1 + ((w >> (7 - bit_pos)) & 1)) << bit_pos;
        }
    });
}

}  // namespace
}  // namespace zarvo
