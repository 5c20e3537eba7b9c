#include "plain_level4_models.h"

#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo::plain {
namespace {

// The history byte k back, read through the buffer's mask; k may exceed the bytes coded so far.
uint8_t byte_back(const ModelState& state, uint32_t k) {
    return state.history.at(static_cast<uint32_t>(state.byte_pos) - k);
}

// a - b in 32 bits, wrapping instead of overflowing: positions pass 2^31 on long runs, and so
// can the count of a record length that stays in use.
int32_t difference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t plus_one(int32_t a) { return static_cast<int32_t>(static_cast<uint32_t>(a) + 1u); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sparse model

PlainSparseModel::PlainSparseModel(const ModelState& state, PseudoRandom& random)
    : state_(state),
      pair_model_(int64_t{4} * state.mem_unit(), 8, random, best_kernel_set()),
      single_model_(int64_t{1} * state.mem_unit(), 8, random, best_kernel_set()) {}

void PlainSparseModel::run(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) {
        const uint32_t c4 = state_.last_bytes;
        auto buf = [&](uint32_t k) { return static_cast<uint32_t>(byte_back(state_, k)); };

        pair_contexts_[0] = c4 & 0x00FF00FFu;
        pair_contexts_[1] = c4 & 0xFF0000FFu;
        pair_contexts_[2] = buf(1) | (buf(5) << 8);
        pair_contexts_[3] = buf(1) | (buf(6) << 8);
        pair_contexts_[4] = c4 & 0x00FFFF00u;
        pair_contexts_[5] = c4 & 0xFF00FF00u;
        pair_contexts_[6] = buf(3) | (buf(6) << 8);
        pair_contexts_[7] = buf(4) | (buf(8) << 8);
        for (uint32_t cx : pair_contexts_) pair_model_.add_context(cx);

        for (uint32_t k = 1; k <= 8; ++k) single_contexts_[k - 1] = buf(k);
        for (uint32_t cx : single_contexts_) single_model_.add_context(cx);
    }
    const int b1 = state_.back(1);
    pair_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, b1, state_.bit);
    single_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, b1, state_.bit);
}

// ---------------------------------------------------------------------------------------------
// Fax model

PlainFaxModel::PlainFaxModel(const ModelState& state) : state_(state), fax_states_(66048) {}

void PlainFaxModel::run(NeuralMixer& mixer) {
    const int bit = state_.bit;

    // 1. The states used for the previous bit learn that bit.
    for (size_t i = 0; i < 3; ++i) {
        uint8_t& history = fax_states_[static_cast<size_t>(fax_context_[i])];
        history = static_cast<uint8_t>(next_state(history, bit));
    }

    // 2. One new pixel per register; the rows above are read one byte ahead.
    const int s = 7 - state_.bit_pos;
    row_bits_[0] = row_bits_[0] * 2 + static_cast<uint32_t>(bit);
    for (size_t d = 1; d <= 3; ++d) {
        const uint32_t k = static_cast<uint32_t>(row_bytes * d - 1);
        const uint32_t pixel = (static_cast<uint32_t>(byte_back(state_, k)) >> s) & 1u;
        row_bits_[d] = row_bits_[d] * 2 + pixel;
    }

    // 3. Contexts, each in its own range of fax_states; they are also the entries the next call
    //    trains.
    const uint32_t r0 = row_bits_[0];
    const uint32_t r1 = row_bits_[1];
    const uint32_t r2 = row_bits_[2];
    const uint32_t r3 = row_bits_[3];
    fax_context_[0] = static_cast<int>((r0 & 7) | ((r1 >> 4) & 0x38) | ((r2 >> 3) & 0xC0));
    fax_context_[1] = 256 + static_cast<int>((r0 & 1) | ((r1 >> 4) & 0x3E) | ((r2 >> 2) & 0x40) | ((r3 >> 1) & 0x80));
    fax_context_[2] = 512 + static_cast<int>((r0 & 0x3F) ^ (r1 & 0x3FFE) ^ ((r2 << 2) & 0x7F00) ^ ((r3 << 5) & 0xF800));

    // 4. One input per context.
    for (size_t i = 0; i < 3; ++i) {
        const int history = fax_states_[static_cast<size_t>(fax_context_[i])];
        const int p = fax_estimators_[i].predict(history, bit);
        mixer.add_input(logit(p >> 4));
    }
}

// ---------------------------------------------------------------------------------------------
// Record model

PlainRecordModel::PlainRecordModel(const ModelState& state, PseudoRandom& random)
    : state_(state),
      seen_at_1_(256),
      seen_at_2_(256),
      seen_at_3_(256),
      seen_at_4_(256),
      pair_seen_at_(65536),
      hash_model_(int64_t{4} * state.mem_unit(), 7, random, best_kernel_set()) {}

uint8_t PlainRecordModel::buf(uint32_t k) const { return byte_back(state_, k); }

void PlainRecordModel::per_byte() {
    const int32_t pos = state_.byte_pos;
    const uint8_t b = buf(1);
    const size_t bi = b;
    const size_t pair = state_.last_bytes & 0xFFFFu;

    // 1. Spacing test: the last five occurrences of b equally spaced, seven for short spacings.
    const int32_t r = difference(pos, seen_at_1_[bi]);
    bool counts = r > 1 && difference(seen_at_1_[bi], seen_at_2_[bi]) == r &&
                  difference(seen_at_2_[bi], seen_at_3_[bi]) == r && difference(seen_at_3_[bi], seen_at_4_[bi]) == r;
    if (counts && r <= 15) {
        const uint32_t ur = static_cast<uint32_t>(r);
        counts = buf(5 * ur + 1) == b && buf(6 * ur + 1) == b;
    }

    // 2. Candidates.
    if (counts) {
        if (r == candidate_1_) {
            candidate_1_count_ = plus_one(candidate_1_count_);
        } else if (r == candidate_2_) {
            candidate_2_count_ = plus_one(candidate_2_count_);
        } else if (candidate_1_count_ > candidate_2_count_) {
            candidate_2_ = r;
            candidate_2_count_ = 1;
        } else {
            candidate_1_ = r;
            candidate_1_count_ = 1;
        }
    }

    // 3. Adoption, on every byte.
    if (candidate_1_count_ > 15 && record_length_ != candidate_1_) {
        record_length_ = candidate_1_;
        candidate_1_count_ = 0;
        candidate_2_count_ = 0;
    }
    if (candidate_2_count_ > 15 && record_length_ != candidate_2_) {
        record_length_ = candidate_2_;
        candidate_1_count_ = 0;
        candidate_2_count_ = 0;
    }

    // 4. Values the contexts are made of.
    const uint32_t L = static_cast<uint32_t>(record_length_);
    // The position is taken as unsigned for the column; the same as signed until 2^31 bytes.
    const uint32_t col = static_cast<uint32_t>(pos) % L;
    int32_t d1 = difference(pos, seen_at_1_[bi]);
    if (d1 > 255) d1 = 255;
    const uint32_t d2 = static_cast<uint32_t>(pos) - static_cast<uint32_t>(pair_seen_at_[pair]);
    uint32_t g;
    if (d2 <= 0xFFFFu) {
        g = static_cast<uint32_t>(scaled_log2(static_cast<int>(d2)));
    } else if (d2 <= 0xFFFFFFu) {
        g = static_cast<uint32_t>(scaled_log2(static_cast<int>(d2 >> 8))) + 128;
    } else {
        g = static_cast<uint32_t>(scaled_log2(static_cast<int>(d2 >> 16))) + 256;
    }

    // 5. Contexts.
    const uint32_t b1 = buf(1);
    const uint32_t b2 = buf(2);
    const uint32_t bl = buf(L);
    const uint32_t b2l = buf(2 * L);
    contexts_[0] = (static_cast<uint32_t>(b) << 8) | static_cast<uint32_t>(d1);
    contexts_[1] = (b1 << 17) | (b2 << 9) | (g >> 2);
    contexts_[2] = (b1 << 8) | bl;
    contexts_[3] = L | (bl << 10) | (b2l << 18);
    contexts_[4] = L | (bl << 10) | (col << 18);
    contexts_[5] = L | (b1 << 10) | (col << 18);
    contexts_[6] = col | (L << 12);
    for (uint32_t cx : contexts_) hash_model_.add_context(cx);

    // 6. This occurrence of b and of the pair.
    seen_at_4_[bi] = seen_at_3_[bi];
    seen_at_3_[bi] = seen_at_2_[bi];
    seen_at_2_[bi] = seen_at_1_[bi];
    seen_at_1_[bi] = pos;
    pair_seen_at_[pair] = pos;
}

void PlainRecordModel::run(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) per_byte();
    hash_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, buf(1), state_.bit);
}

// ---------------------------------------------------------------------------------------------
// Word model

PlainWordModel::PlainWordModel(const ModelState& state, PseudoRandom& random)
    : state_(state),
      hash_model_(int64_t{32} * state.mem_unit(), 14, random, best_kernel_set()),
      unused_(state.mem_unit()) {}

void PlainWordModel::per_byte() {
    // 1. The byte just completed, upper-case ASCII folded to lower case.
    uint32_t ch = state_.last_bytes & 0xFFu;
    if (ch >= 65 && ch <= 90) ch += 32;

    // 2. Letters extend the word; the first non-letter after a word moves the words down.
    if ((ch >= 97 && ch <= 122) || ch >= 128) {
        word_hash_[0] = word_hash_[0] * 1052 + ch;
        letter_hash_ = letter_hash_ * 15952 + ch;
    } else if (word_hash_[0] != 0) {
        word_hash_[4] = word_hash_[3] * 11;
        word_hash_[3] = word_hash_[2] * 7;
        word_hash_[2] = word_hash_[1] * 5;
        word_hash_[1] = word_hash_[0] * 3;
        word_hash_[0] = 0;
    }

    // 3. Newlines.
    if (ch == 10) {
        previous_newline_ = last_newline_;
        last_newline_ = difference(state_.byte_pos, 1);
    }

    // 4. Column, the byte above it, and the word with the last byte as coded.
    column_ = difference(state_.byte_pos, last_newline_);
    if (column_ >= 256) column_ = 255;
    // The position is summed in 32 bits: a negative one reads a slot at the end of the buffer.
    above_ = state_.history.at(static_cast<uint32_t>(previous_newline_) + static_cast<uint32_t>(column_));
    const uint32_t b1 = state_.back(1);
    const uint32_t wb = word_hash_[0] * 271 + b1;
    const uint32_t column = static_cast<uint32_t>(column_);
    const uint32_t above = above_;

    // 5. Contexts.
    contexts_[0] = wb;
    contexts_[1] = word_hash_[0];
    contexts_[2] = wb + word_hash_[1];
    contexts_[3] = word_hash_[1] * 17 + word_hash_[0];
    contexts_[4] = wb + word_hash_[2];
    contexts_[5] = wb + word_hash_[1] + word_hash_[2];
    contexts_[6] = wb + word_hash_[3];
    contexts_[7] = wb + word_hash_[4];
    contexts_[8] = letter_hash_ & 0xFFFFu;
    contexts_[9] = letter_hash_ & 0xFFFFFu;
    contexts_[10] = above | (column << 8);
    contexts_[11] = (column << 8) | b1;
    contexts_[12] = (b1 << 8) | above;
    contexts_[13] = column;
    for (uint32_t cx : contexts_) hash_model_.add_context(cx);
}

void PlainWordModel::run(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) per_byte();
    hash_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
}

// ---------------------------------------------------------------------------------------------
// Indirect model

PlainIndirectModel::PlainIndirectModel(const ModelState& state, PseudoRandom& random)
    : state_(state),
      followers_of_byte_(256),
      followers_of_pair_(65536),
      hash_model_(int64_t{4} * state.mem_unit(), 5, random, best_kernel_set()) {}

void PlainIndirectModel::per_byte() {
    const uint32_t b1 = state_.back(1);
    const uint32_t b2 = state_.back(2);
    const uint32_t b3 = state_.back(3);

    // 1. Learn: b1 followed b2, and followed the pair b3 b2.
    followers_of_byte_[b2] = (followers_of_byte_[b2] << 8) | b1;
    const size_t older_pair = b3 * 256 + b2;
    followers_of_pair_[older_pair] =
        static_cast<uint16_t>(((static_cast<uint32_t>(followers_of_pair_[older_pair]) << 8) | b1) & 0xFFFFu);

    // 2. Look up what followed b1 and the pair b2 b1, after learning.
    const uint32_t f = (followers_of_byte_[b1] << 8) | b1;
    const uint32_t g = (static_cast<uint32_t>(followers_of_pair_[b2 * 256 + b1]) << 16) | (b2 << 8) | b1;

    // 3. Contexts.
    contexts_[0] = f & 0xFFFFu;
    contexts_[1] = f & 0xFFFFFFu;
    contexts_[2] = f;
    contexts_[3] = g & 0xFFFFFFu;
    contexts_[4] = g;
    for (uint32_t cx : contexts_) hash_model_.add_context(cx);
}

void PlainIndirectModel::run(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) per_byte();
    hash_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
}

// ---------------------------------------------------------------------------------------------
// x86 model

PlainX86Model::PlainX86Model(const ModelState& state, PseudoRandom& random)
    : state_(state), hash_model_(int64_t{2} * state.mem_unit(), 12, random, best_kernel_set()) {}

uint32_t PlainX86Model::prefix_code(uint8_t x) {
    if (x == 0x0F) return 1;
    if (x == 0x66) return 2;
    if (x == 0x67) return 3;
    return 0;
}

uint32_t PlainX86Model::opcode_context(int i, uint32_t extra) const {
    const uint32_t k = static_cast<uint32_t>(i);
    const uint32_t opcode = byte_back(state_, k + 1);
    // The addressing byte follows the opcode; for i = 0 it is not coded yet.
    const uint32_t addressing = i == 0 ? 0u : static_cast<uint32_t>(byte_back(state_, k) & 0xC7);
    return prefix_code(byte_back(state_, k + 2)) | (4 * prefix_code(byte_back(state_, k + 3))) | (opcode << 4) |
           (addressing << 12) | (extra << 20);
}

void PlainX86Model::run(NeuralMixer& mixer) {
    if (state_.bit_pos == 0) {
        const uint32_t b1 = state_.back(1);
        for (int i = 0; i < 12; ++i) {
            contexts_[static_cast<size_t>(i)] = opcode_context(i, i < 5 ? 0u : b1);
            hash_model_.add_context(contexts_[static_cast<size_t>(i)]);
        }
    }
    hash_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
}

}  // namespace zarvo::plain
