/*
 * Each completed byte updates the word hashes and line positions, from which a fresh set of
 * context values is formed for the next byte.
 */
#include "model/specialised/word_context_model.h"

namespace zarvo {

WordContextModel::WordContextModel(ModelContext& context)
    : state_(context.state),
      contexts_model_(int64_t{32} * context.state.mem_unit(), context_count, context.random, context.kernels),
      reserved_(int64_t{sizeof(int32_t)} * context.state.mem_unit()) {}

void WordContextModel::begin_byte() {
    uint32_t ch = state_.last_bytes & 255;
    if (ch >= 'A' && ch <= 'Z') ch += 32;
    if ((ch >= 'a' && ch <= 'z') || ch >= 128) {
        word_hash_[0] = word_hash_[0] * 1052 + ch;
        // 15952 is 16 * 997, so each new letter moves older ones up four bits. The low 16 bits
        // thus depend on the last four letters, the low 20 on the last five, and the whole hash on
        // the last eight.
        letter_hash_ = letter_hash_ * 15952 + ch;
    } else if (word_hash_[0] != 0) {
        // The word has ended; each older word is scaled as it moves down.
        word_hash_[4] = word_hash_[3] * 11;
        // Oldest first, so that no word is overwritten before it is copied. The factors
        // accumulate: a word two places back carries 3 * 5 = 15.
        word_hash_[3] = word_hash_[2] * 7;
        word_hash_[2] = word_hash_[1] * 5;
        word_hash_[1] = word_hash_[0] * 3;
        word_hash_[0] = 0;
    }
    const uint32_t pos = static_cast<uint32_t>(state_.byte_pos);
    if (ch == '\n') {
        previous_newline_ = last_newline_;
        last_newline_ = static_cast<int32_t>(pos - 1);
    }

    // With newlines at 10 and 20 and pos 24, the column is 4 and the byte above is read at 14, the
    // fourth of its line.
    const int32_t column = static_cast<int32_t>(pos - static_cast<uint32_t>(last_newline_));
    column_ = column >= 256 ? 255 : column;
    // Before the history has wrapped, a position before the run reads a zero slot.
    above_ = state_.history.at(static_cast<uint32_t>(previous_newline_) + static_cast<uint32_t>(column_));
    const uint32_t b1 = state_.back(1);
    const uint32_t column_bits = static_cast<uint32_t>(column_) << 8;
    const uint32_t above = static_cast<uint32_t>(above_);
    const uint32_t* w = word_hash_.data();
    const uint32_t wb = w[0] * 271 + b1;
    contexts_ = {
        wb,
        w[0],
        wb + w[1],
        w[1] * 17 + w[0],
        wb + w[2],
        wb + w[1] + w[2],
        wb + w[3],
        wb + w[4],
        letter_hash_ & 0xFFFF,
        letter_hash_ & 0xFFFFF,
        above | column_bits,
        column_bits | b1,
        (b1 << 8) | above,
        static_cast<uint32_t>(column_),
    };
    contexts_model_.add_contexts(contexts_);
}

}  // namespace zarvo
