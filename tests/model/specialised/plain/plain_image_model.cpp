/*
 * Finds uncompressed bitmaps and TIFF images in the coded bytes and, while inside one, predicts
 * each bit from neighbouring samples. At a byte boundary, run looks for a header ending at, or 200
 * bytes before, the current position; a match sets the row width and the image's end. Until that
 * end is passed, the neighbours choose the contexts for six direct tables and one hashed model,
 * which add their inputs at every bit. Past the end nothing is added and the width returned is 0.
 */
#include "model/specialised/plain/plain_image_model.h"

#include <cstdio>

#include "model/core/probability.h"

namespace zarvo::plain {

namespace {

// A direct table has 256 slots, indexed by the partial byte, for each context: 65536 entries hold
// 256 contexts and 131072 hold 512.
constexpr int32_t small_table_entries = 65536;
constexpr int32_t large_table_entries = 131072;
constexpr int32_t bmp_header_bytes = 54;
constexpr uint32_t tiff_signature = 0x49492A00;  // 'I', 'I', '*', 0
constexpr uint32_t tiff_first_directory_at_8 = 0x08000000;
// Bytes to wait after the signature, so that the directory's entries are in the history when they
// are read back.
constexpr uint32_t tiff_directory_delay = 200;

}  // namespace

// Every entry starts at 32768, the middle of the 16-bit range, so neither bit value is favoured.
PlainDirectEstimator::PlainDirectEstimator(int32_t n) : entries_(n) {
    for (int32_t i = 0; i < n; ++i) entries_[static_cast<size_t>(i)] = 32768;
}

// The entry used for the last prediction learns the bit first, and then the slot for the next bit
// is chosen; swapping the two would train the wrong entry.
void PlainDirectEstimator::contribute(NeuralMixer& mixer, int bit, int partial_byte) {
    const int32_t t = entries_[static_cast<size_t>(current_)];
    // Moves 1/128 of the way to the bit: from 32768, a one gives 33024 and a zero 32512. The
    // rounding halts the climb at 65473 and the fall at 64, so the 16-bit entry cannot wrap.
    entries_[static_cast<size_t>(current_)] = static_cast<uint16_t>(t + (((bit << 16) - t + 64) >> 7));
    current_ = context_ + partial_byte;
    mixer.add_input(logit(entries_[static_cast<size_t>(current_)] >> 4));
}

PlainImageModel::PlainImageModel(const ModelState& state, PseudoRandom& random, std::string& messages)
    : state_(state),
      messages_(messages),
      estimators_{PlainDirectEstimator(small_table_entries), PlainDirectEstimator(small_table_entries),
                  PlainDirectEstimator(small_table_entries), PlainDirectEstimator(small_table_entries),
                  PlainDirectEstimator(small_table_entries), PlainDirectEstimator(large_table_entries)},
      hash_model_(int64_t{4} * state.mem_unit(), hashed_context_count, random, best_kernel_set()) {}

// Counts back from the byte about to be coded: buf(1) is the newest complete byte.
uint8_t PlainImageModel::buf(uint32_t k) const { return state_.history.at(static_cast<uint32_t>(state_.byte_pos) - k); }

uint32_t PlainImageModel::le16(uint32_t p) const {
    return uint32_t{state_.history.at(p)} | uint32_t{state_.history.at(p + 1)} << 8;
}

uint32_t PlainImageModel::le32(uint32_t p) const { return le16(p) | le16(p + 2) << 16; }

int PlainImageModel::run(NeuralMixer& mixer) {
    const int32_t pos = state_.byte_pos;
    // Detection must come before the end test, since it may move image_end_ and so open an image
    // at this very byte.
    if (state_.bit_pos == 0) {
        detect_bmp();
        detect_tiff();
    }
    if (pos > image_end_) {
        row_width_ = 0;
        return 0;
    }
    // The contexts depend on whole bytes, so they are set once per byte, before the tables and the
    // hashed model use them.
    if (state_.bit_pos == 0) set_contexts();
    for (PlainDirectEstimator& d : estimators_) d.contribute(mixer, state_.bit, state_.partial_byte);
    hash_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, buf(1), state_.bit);
    return row_width_;
}

void PlainImageModel::detect_bmp() {
    const uint32_t pos = static_cast<uint32_t>(state_.byte_pos);
    if (buf(bmp_header_bytes) != 'B' || buf(bmp_header_bytes - 1) != 'M') return;
    // Counted from the 'B', these fields are the pixel offset at 10, the information header size
    // at 14 and the compression at 30.
    if (le32(pos - 44) != 54 || le32(pos - 40) != 40 || le32(pos - 24) != 0) return;
    // The bits-per-pixel field is not examined: a 32-bit bitmap is modelled as three bytes per pixel.
    const int32_t width = static_cast<int32_t>(le32(pos - 36));
    const int32_t height = static_cast<int32_t>(le32(pos - 32));
    // The width is rounded up to a multiple of 4 pixels, not the row to a multiple of 4 bytes.
    row_width_ = static_cast<int32_t>(3u * ((static_cast<uint32_t>(width) + 3u) & ~3u));
    // When the size test below fails, the end stays here, so the image covers just the current
    // byte.
    image_end_ = state_.byte_pos;
    if (row_width_ <= 0x2FFFF && height <= 0xFFFF) {
        // A width of 10 and a height of 5 give a row of 36 bytes and an end 180 bytes on.
        image_end_ = static_cast<int32_t>(pos + static_cast<uint32_t>(row_width_) * static_cast<uint32_t>(height));
        char text[64];
        std::snprintf(text, sizeof text, "BMP %dx%d ", static_cast<int>(row_width_ / 3), static_cast<int>(height));
        messages_ += text;
    }
}

void PlainImageModel::detect_tiff() {
    const uint32_t pos = static_cast<uint32_t>(state_.byte_pos);
    // Marks the position just after the signature, four bytes into the TIFF; zero means that no
    // header is pending.
    if (state_.last_bytes == tiff_signature) tiff_header_at_ = state_.byte_pos;
    if (pos - static_cast<uint32_t>(tiff_header_at_) == 4) {
        if (state_.last_bytes != tiff_first_directory_at_8) tiff_header_at_ = 0;
    }
    if (tiff_header_at_ != 0 && pos - static_cast<uint32_t>(tiff_header_at_) == tiff_directory_delay) {
        read_tiff_directory();
    }
}

void PlainImageModel::read_tiff_directory() {
    const int32_t pos = state_.byte_pos;
    const uint32_t at = static_cast<uint32_t>(tiff_header_at_);
    row_width_ = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t compression = 0;
    int32_t samples = 0;
    // The directory starts at offset 8 of the TIFF, which is at + 4; its entries follow the
    // two-byte count.
    const int32_t n = static_cast<int32_t>(le16(at + 4));
    // Entries 0 .. n - 2: the directory's last entry is never read.
    for (int32_t k = 0; k <= n - 2; ++k) {
        // Positions are compared as signed 32-bit values after wrapping.
        const uint32_t e = at + 6u + 12u * static_cast<uint32_t>(k);
        // With the 200-byte delay, this admits at most 16 entries, the last one read ending before
        // pos.
        if (!(static_cast<int32_t>(e) < static_cast<int32_t>(static_cast<uint32_t>(pos) - 12u))) break;
        const uint32_t tag = le16(e);
        const uint32_t type = le16(e + 2);
        const uint32_t count = le32(e + 4);
        const int32_t value = static_cast<int32_t>(le32(e + 8));
        if ((type == 3 || type == 4) && count == 1) {
            if (tag == 256) width = value;
            if (tag == 257) height = value;
            if (tag == 259) compression = value;
            if (tag == 277) samples = value;
        }
    }
    // Unsigned copies keep the products below defined when they overflow.
    const uint32_t uw = static_cast<uint32_t>(width);
    const uint32_t uh = static_cast<uint32_t>(height);
    const uint32_t us = static_cast<uint32_t>(samples);
    if (width > 0 && height > 0 && static_cast<int32_t>(uw * uh) > 50 && compression == 1 &&
        (samples == 1 || samples == 3)) {
        image_end_ = static_cast<int32_t>(at + uw * uh * us);
        row_width_ = static_cast<int32_t>(uw * us);
    }
    // A small image may already be over after the delay: 10x6 with one sample ends at at + 60,
    // before pos at at + 200, and is dropped.
    if (image_end_ > pos) {
        char text[96];
        std::snprintf(text, sizeof text, "TIFF %dx%dx%d ", static_cast<int>(width), static_cast<int>(height),
                      static_cast<int>(samples));
        messages_ += text;
    } else {
        row_width_ = 0;
        tiff_header_at_ = 0;
    }
}

void PlainImageModel::set_contexts() {
    const uint32_t w = static_cast<uint32_t>(row_width_);
    // The phase of the signed byte position, as the language's remainder gives it.
    const int32_t ch = state_.byte_pos % 3;
    const uint32_t uch = static_cast<uint32_t>(ch);
    // Three bytes back is the same channel of the previous pixel when there are three samples; w
    // bytes back is the row above.
    const int32_t left = buf(3);
    const int32_t up = buf(w);
    const int32_t up_left = buf(w + 3u);
    const int32_t up_right = buf(w - 3u);
    const int32_t c1 = buf(1);
    const int32_t c2 = buf(2);
    const int32_t sum = left + up_right + up + up_left;
    const int32_t mean = sum >> 2;
    const int32_t squares = left * left + up_right * up_right + up * up + up_left * up_left;
    // Neighbours 100, 104, 96 and 100 have sum 400 and squares 40032, so this is (40032 - 40000)
    // >> 2 = 8. It cannot be negative.
    const int32_t variance = (squares - sum * sum / 4) >> 2;
    const int32_t lv = scaled_log2(variance);

    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    context_values_[0] = hash_mix(1, u(left >> 2), u(up >> 2), uch);
    context_values_[1] = hash_mix(2, u(left >> 2), u(c1 >> 2), uch);
    context_values_[2] = hash_mix(3, u(left >> 2), u(c2 >> 2), uch);
    context_values_[3] = hash_mix(4, u(up >> 2), u(c1 >> 2), uch);
    context_values_[4] = hash_mix(5, u(up >> 2), u(c1 >> 2), uch);
    context_values_[5] = hash_mix(6, u((left + up) >> 1), uch);
    context_values_[6] = hash_mix(7, u((left + up) >> 3), u(c1 >> 5), u(c2 >> 5), uch);
    context_values_[7] = hash_mix(8, u(mean), u(lv >> 5), uch);
    for (uint32_t cx : context_values_) hash_model_.add_context(cx);

    // Shift right arithmetically, then keep the low bits of the (possibly negative) value.
    auto base = [](int32_t v, uint32_t mask) {
        // The low eight bits stay clear for the partial byte. A sum of 300 gives 150 << 8 = 38400;
        // -10 gives slot 251, shared with 502.
        return static_cast<int32_t>((static_cast<uint32_t>(v >> 1) << 8) & mask);
    };
    estimators_[0].set_base(base(left + up, 0xFF00));
    estimators_[1].set_base(base(up + left - up_left, 0xFF00));
    estimators_[2].set_base(base(2 * left - buf(6), 0xFF00));
    estimators_[3].set_base(base(2 * up - buf(2u * w), 0xFF00));
    estimators_[4].set_base(base(up + left - up_right, 0xFF00));
    // Seven bits of halved mean lie below two bits of lv, making nine in all: mean 100 and lv 200
    // give 50 | 384 = 434. This is why the sixth table is twice as large.
    const int32_t d6 = (mean >> 1) | ((lv * 2) & 0x180);
    estimators_[5].set_base(static_cast<int32_t>((static_cast<uint32_t>(d6) << 8) & (large_table_entries - 256)));
}

}  // namespace zarvo::plain
