// Plainly written second versions of the models that join the ensemble from level 4: sparse,
// fax, record, word, indirect and x86. They follow the rules step by step, without any of the
// production code's shortcuts, so that comparing the two bit by bit exposes a misreading on
// either side. Each is built right before its first call and run once per coded bit, after
// ModelState has advanced; it adds its inputs to the mixer in a fixed order.
#pragma once

#include <array>
#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/estimators.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"
#include "model/core/pseudo_random.h"

namespace zarvo::plain {

// Pairs of earlier bytes with gaps between them, and each of the last eight bytes alone.
class PlainSparseModel {
public:
    static constexpr int input_count = 96;

    PlainSparseModel(const ModelState& state, PseudoRandom& random);
    void run(NeuralMixer& mixer);

    // Context values supplied at the latest byte boundary.
    const std::array<uint32_t, 8>& pair_contexts() const { return pair_contexts_; }
    const std::array<uint32_t, 8>& single_contexts() const { return single_contexts_; }

private:
    const ModelState& state_;
    ContextHashModel pair_model_;
    ContextHashModel single_model_;
    std::array<uint32_t, 8> pair_contexts_{};
    std::array<uint32_t, 8> single_contexts_{};
};

// Pixels of a one-bit image with rows of 216 bytes.
class PlainFaxModel {
public:
    static constexpr int input_count = 3;
    static constexpr int row_bytes = 216;

    explicit PlainFaxModel(const ModelState& state);
    void run(NeuralMixer& mixer);

    // The fax_states indices used for the bit about to be coded.
    int fax_context(int i) const { return fax_context_[static_cast<size_t>(i)]; }
    int fax_state(int index) const { return fax_states_[static_cast<size_t>(index)]; }
    uint32_t row_bits(int d) const { return row_bits_[static_cast<size_t>(d)]; }

private:
    const ModelState& state_;
    ZeroedArray<uint8_t> fax_states_;
    std::array<StateEstimator, 3> fax_estimators_;
    std::array<int, 3> fax_context_{};
    std::array<uint32_t, 4> row_bits_{};
};

// Fixed-length records: the record length is adopted from recurring byte spacings.
class PlainRecordModel {
public:
    static constexpr int input_count = 42;

    PlainRecordModel(const ModelState& state, PseudoRandom& random);
    void run(NeuralMixer& mixer);

    int32_t record_length() const { return record_length_; }
    int32_t candidate_1() const { return candidate_1_; }
    int32_t candidate_2() const { return candidate_2_; }
    int32_t candidate_1_count() const { return candidate_1_count_; }
    int32_t candidate_2_count() const { return candidate_2_count_; }
    const std::array<uint32_t, 7>& contexts() const { return contexts_; }

private:
    void per_byte();
    uint8_t buf(uint32_t k) const;

    const ModelState& state_;
    int32_t record_length_ = 2;
    int32_t candidate_1_ = 3;
    int32_t candidate_2_ = 4;
    int32_t candidate_1_count_ = 0;
    int32_t candidate_2_count_ = 0;
    ZeroedArray<int32_t> seen_at_1_;
    ZeroedArray<int32_t> seen_at_2_;
    ZeroedArray<int32_t> seen_at_3_;
    ZeroedArray<int32_t> seen_at_4_;
    ZeroedArray<int32_t> pair_seen_at_;
    ContextHashModel hash_model_;
    std::array<uint32_t, 7> contexts_{};
};

// Text: the current word, the four words before it, all letters so far, and the column with
// the byte above it in the previous line.
class PlainWordModel {
public:
    static constexpr int input_count = 84;

    PlainWordModel(const ModelState& state, PseudoRandom& random);
    void run(NeuralMixer& mixer);

    uint32_t word_hash(int i) const { return word_hash_[static_cast<size_t>(i)]; }
    uint32_t letter_hash() const { return letter_hash_; }
    int32_t last_newline() const { return last_newline_; }
    int32_t previous_newline() const { return previous_newline_; }
    int32_t column() const { return column_; }
    uint8_t above() const { return above_; }
    const std::array<uint32_t, 14>& contexts() const { return contexts_; }

private:
    void per_byte();

    const ModelState& state_;
    std::array<uint32_t, 5> word_hash_{};
    uint32_t letter_hash_ = 0;
    int32_t last_newline_ = -2;
    int32_t previous_newline_ = -3;
    int32_t column_ = 0;
    uint8_t above_ = 0;
    ContextHashModel hash_model_;
    // Never read or written; it only counts toward the memory of the run.
    ZeroedArray<int32_t> unused_;
    std::array<uint32_t, 14> contexts_{};
};

// What followed earlier occurrences of the last byte and of the last two bytes.
class PlainIndirectModel {
public:
    static constexpr int input_count = 30;

    PlainIndirectModel(const ModelState& state, PseudoRandom& random);
    void run(NeuralMixer& mixer);

    uint32_t followers_of_byte(int x) const { return followers_of_byte_[static_cast<size_t>(x)]; }
    uint16_t followers_of_pair(int xy) const { return followers_of_pair_[static_cast<size_t>(xy)]; }
    const std::array<uint32_t, 5>& contexts() const { return contexts_; }

private:
    void per_byte();

    const ModelState& state_;
    ZeroedArray<uint32_t> followers_of_byte_;
    ZeroedArray<uint16_t> followers_of_pair_;
    ContextHashModel hash_model_;
    std::array<uint32_t, 5> contexts_{};
};

// x86 code: each of the last twelve bytes taken in turn as an opcode.
class PlainX86Model {
public:
    static constexpr int input_count = 72;

    PlainX86Model(const ModelState& state, PseudoRandom& random);
    void run(NeuralMixer& mixer);

    static uint32_t prefix_code(uint8_t x);
    // The context for the assumption that the byte i + 1 back is an opcode.
    uint32_t opcode_context(int i, uint32_t extra) const;
    const std::array<uint32_t, 12>& contexts() const { return contexts_; }

private:
    const ModelState& state_;
    ContextHashModel hash_model_;
    std::array<uint32_t, 12> contexts_{};
};

}  // namespace zarvo::plain
