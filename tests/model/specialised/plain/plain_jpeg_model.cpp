/*
 * Follows a baseline JPEG stream as it is coded and turns the decoder's state into a prediction
 * for the next scan bit. run() takes one bit per call: at byte boundaries it tracks markers, at
 * the first scan bit it builds the Huffman tables and MCU layout, and from then on it feeds bits
 * to the decoder. Finished coefficients go into a ring store, from which the next one is predicted
 * using the blocks above and to the left. model() hashes this state into contexts and mixes their
 * estimates. A stream that breaks a checked rule switches the model off until the next SOI.
 */
#include "model/specialised/plain/plain_jpeg_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo::plain {

namespace {

// Positions, DC sums and transform values wrap at 32 bits instead of overflowing.
int32_t wrap_add(int32_t a, int32_t b) {
    // Unsigned arithmetic is modulo 2^32, so INT32_MAX + 1 comes back as INT32_MIN, where the
    // signed sum would be undefined behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Entry n of the two tables is the row and column of the n-th coefficient in stream order: n = 1
// is row 0, column 1, and n = 2 is row 1, column 0.
constexpr int32_t zigzag_row[64] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6,
                                    5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2,
                                    3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};
constexpr int32_t zigzag_column[64] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0,
                                       1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7,
                                       6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};

// A slot is two check bytes and seven bit-history states, enough for three successive bits: 1 + 2
// + 4 tree nodes.
constexpr int32_t slot_bytes = 9;
constexpr int32_t slots_per_group = 8;

}  // namespace

// The table takes nine bytes for each of mem_unit slots, which is the range find_slot() masks its
// index to.
PlainJpegModel::Modelling::Modelling(int32_t mem_unit)
    : slot_table(9 * mem_unit),
      context_hash(context_count),
      slot_ref(context_count),
      jpeg_mixer(32, 800, 4, 0, best_kernel_set()),
      code_refiner(1024),
      coef_refiner(65537) {}

// The Huffman stores hold eight tables, four DC then four AC: 8 * 16 length rows and 8 * 256
// values. Ten blocks is the largest MCU accepted.
PlainJpegModel::PlainJpegModel(const ModelState& state, std::string& messages)
    : state_(state),
      messages_(messages),
      dht_pos_(8),
      huffman_rows_(128),
      huffman_values_(2048),
      block_component_(10),
      dc_predictor_(4),
      coef_value_(coef_store_size),
      coef_code_(coef_store_size) {
    // Row 0 is the constant basis function: 128 / sqrt(2) is about 90.5, cut to 90. The other rows
    // hold 128 * cos, also cut towards zero, so k = 1, n = 0 gives 125. Predictions depend on
    // these exact integers.
    for (int32_t n = 0; n < 8; ++n) cosine_table_[static_cast<size_t>(n)] = 90;
    for (int32_t k = 1; k < 8; ++k) {
        for (int32_t n = 0; n < 8; ++n) {
            const double angle = static_cast<double>((2 * n + 1) * k) * 3.14159 / 16;
            cosine_table_[static_cast<size_t>(k * 8 + n)] = static_cast<int32_t>(128 * std::cos(angle));
        }
    }
}

// Masking a two's complement value rounds down, not towards zero: 5 becomes 4 but -5 becomes -6,
// and 100 becomes 96 but -100 becomes -112.
int32_t PlainJpegModel::coarsen(int32_t x) {
    if (x >= -3 && x <= 3) return x;
    if (x >= -15 && x <= 15) return x & ~1;
    if (x >= -63 && x <= 63) return x & ~3;
    if (x >= -255 && x <= 255) return x & ~15;
    return x & ~255;
}

int PlainJpegModel::run(NeuralMixer& mixer) {
    const int bit_pos = state_.bit_pos;

    // Latch the result and skip over segments.
    if (bit_pos == 0) {
        // The flag is latched before the markers are parsed, so a stage change found at this
        // boundary shows up in it one byte later.
        scan_flag_ = stage_ == JpegStage::Scan ? 1 : 0;
    } else if (stage_ == JpegStage::Outside) {
        return scan_flag_;
    }
    // The count is in bytes. While it is above zero nothing is parsed, so a thumbnail inside an
    // APPn segment cannot be taken for the image itself.
    if (bit_pos == 0 && skip_left_ > 0) --skip_left_;
    if (skip_left_ > 0) return scan_flag_;

    if (bit_pos == 0 && !parse_markers()) return scan_flag_;

    // At bit_pos 1 the first bit of scan data has just arrived. The set-up has to come before
    // decode_bit() below, which consumes that same bit.
    if (state_.byte_pos == scan_data_pos_ && bit_pos == 1 && !set_up_scan()) return scan_flag_;

    // The bits of a stuffed 0x00 and of a marker's code byte never reach the decoder.
    const uint8_t byte_before = bit_pos == 0 ? back(2) : back(1);
    // At bit_pos 0 the latest bit closed the byte that is now back(1), so the byte before it is
    // back(2); inside a byte it is back(1). mcu_coef_count_ stays 0 until a layout exists, which
    // keeps the decoder idle.
    if (mcu_coef_count_ != 0 && byte_before != 0xFF && !decode_bit()) return scan_flag_;

    if (stage_ != JpegStage::Outside && scan_data_pos_ != 0) return model(mixer);
    return scan_flag_;
}

// Only the stage changes. The positions, tables and counts stay as they are until the next SOI
// clears them in parse_markers().
int PlainJpegModel::switch_off() {
    stage_ = JpegStage::Outside;
    return scan_flag_;
}

bool PlainJpegModel::parse_markers() {
    const int32_t byte_pos = state_.byte_pos;

    // SOI directly followed by an APPn marker.
    if (stage_ == JpegStage::Outside) {
        if (back(4) == 0xFF && back(3) == 0xD8 && back(2) == 0xFF && (back(1) >> 4) == 0xE) {
            stage_ = JpegStage::Header;
            scan_data_pos_ = 0;
            scan_pos_ = 0;
            frame_pos_ = 0;
            dht_count_ = 0;
            skip_left_ = 0;
            mcu_coef_count_ = 0;
            coef_count_ = 0;
            mcu_offset_ = 0;
            code_length_ = 0;
            code_bits_ = 0;
            symbol_length_ = 0;
            symbol_ = -1;
            for (int32_t i = 0; i < 128; ++i) huffman_rows_[static_cast<size_t>(i)] = HuffmanLengthRow{0, 0, 0};
            for (int32_t i = 0; i < 4; ++i) dc_predictor_[static_cast<size_t>(i)] = 0;
        }
        if (stage_ == JpegStage::Outside) return false;
    }

    // Any marker but RSTn after the scan header ends the image: only the first scan is followed.
    if (scan_data_pos_ != 0 && back(2) == 0xFF && back(1) != 0x00 && !(back(1) >= 0xD0 && back(1) <= 0xD7)) {
        switch_off();
        return false;
    }

    // APPn and COM: pass over the rest of the segment and the next marker's first four bytes.
    // The checks below still run at this boundary.
    if (scan_data_pos_ == 0 && skip_left_ == 0 && back(4) == 0xFF && ((back(3) >> 4) == 0xE || back(3) == 0xFE)) {
        skip_left_ = back(2) * 256 + back(1) + 2;
    }

    // SOS.
    const int32_t sos_length = back(3) * 256 + back(2);
    const int32_t sos_components = back(1);
    // The length must agree with the component count, which weeds out chance matches: three
    // components need 2 * 3 + 6 = 12. The data then starts 14 bytes after the 0xFF, two for the
    // marker and twelve for the segment.
    if (back(5) == 0xFF && back(4) == 0xDA && sos_length == 2 * sos_components + 6 && sos_components >= 1 &&
        sos_components <= 4) {
        scan_pos_ = wrap_sub(byte_pos, 5);
        scan_data_pos_ = wrap_add(scan_pos_, sos_length + 2);
        stage_ = JpegStage::Scan;
    }

    // DHT: only the first eight are recorded.
    if (back(4) == 0xFF && back(3) == 0xC4 && dht_count_ < 8) {
        dht_pos_[static_cast<size_t>(dht_count_)] = wrap_sub(byte_pos, 4);
        ++dht_count_;
    }

    // SOF0.
    if (back(4) == 0xFF && back(3) == 0xC0) frame_pos_ = wrap_sub(byte_pos, 4);

    // DQT: a table byte, then 64 one-byte values, repeated until the segment ends.
    if (back(4) == 0xFF && back(3) == 0xDB) {
        dqt_offset_ = 0;
        // The payload is two bytes shorter than the length field, and its last byte arrives one
        // step before this limit. With length 67 the limit is 66 bytes ahead, and the 65 payload
        // bytes arrive at steps 1 to 65.
        dqt_limit_ = wrap_add(byte_pos, back(2) * 256 + back(1) - 1);
    } else if (dqt_offset_ >= 0) {
        if (byte_pos >= dqt_limit_) {
            dqt_offset_ = -1;
        } else {
            // dqt_offset_ counts payload bytes. Offset 0 of each group of 65 is the table byte and
            // offsets 1 to 64 fill entries 0 to 63, which stay in zigzag order.
            if (dqt_offset_ % 65 == 0) {
                dqt_id_ = back(1);
            } else if (dqt_id_ < 32) {
                // A table byte of 32 or more has no table: its values are passed over.
                quant_tables_[static_cast<size_t>(dqt_id_ * 64 + dqt_offset_ % 65 - 1)] = back(1);
            }
            ++dqt_offset_;
        }
    }

    // RSTn, wherever it occurs.
    if (back(2) == 0xFF && (back(1) & 0xF8) == 0xD0) {
        mcu_offset_ = 0;
        symbol_length_ = 0;
        code_length_ = 0;
        code_bits_ = 0;
        symbol_ = -1;
        for (int32_t i = 0; i < 4; ++i) dc_predictor_[static_cast<size_t>(i)] = 0;
    }
    return true;
}

// Works from positions noted by parse_markers() and reads the headers back from the history. On
// success mcu_coef_count_ becomes non-zero, which is what lets decode_bit() run.
bool PlainJpegModel::set_up_scan() {
    const int32_t byte_pos = state_.byte_pos;
    if (dht_count_ == 0) {
        switch_off();
        return false;
    }

    // Huffman tables, read back from the recorded DHT segments.
    for (int32_t d = 0; d < dht_count_; ++d) {
        const int32_t p = dht_pos_[static_cast<size_t>(d)];
        const int32_t length = byte_at(wrap_add(p, 2)) * 256 + byte_at(wrap_add(p, 3));
        const int32_t e = wrap_add(p, 2 + length);
        int32_t q = wrap_add(p, 4);
        if (q < e && e < byte_pos && wrap_sub(e, p) < 2104) {
            int32_t tables_read = 0;
            do {
                const int32_t b = byte_at(q);
                if ((b >> 4) > 1 || (b & 15) > 3) break;
                // The high nibble is the class, 0 for DC and 1 for AC, and the low nibble is the
                // id: 0x11 gives table 1 * 4 + 1 = 5.
                const int32_t t = (b >> 4) * 4 + (b & 15);
                // Copies a full 256 bytes whatever the table's size. Any surplus is harmless, as
                // the length rows below bound which values a code can reach.
                for (int32_t k = 0; k < 256; ++k) {
                    huffman_values_[static_cast<size_t>(t * 256 + k)] = byte_at(wrap_add(q, 17 + k));
                }
                uint32_t code = 0;
                int32_t base = t * 256;
                int32_t count_sum = 0;
                // Builds canonical codes: a length owns the codes from first_code up to but not
                // including end_code, and the next length starts at twice that end. Counts 0, 2, 1
                // give nothing at length 1, codes 0 and 1 at length 2, and code 4 (100) at length
                // 3 with value index base + 2.
                for (int32_t length_bits = 1; length_bits <= 16; ++length_bits) {
                    const int32_t n = byte_at(wrap_add(q, length_bits));
                    huffman_rows_[static_cast<size_t>(t * 16 + length_bits - 1)] =
                        HuffmanLengthRow{code, code + static_cast<uint32_t>(n), base};
                    code = (code + static_cast<uint32_t>(n)) * 2;
                    base += n;
                    count_sum += n;
                }
                // base is now one past the table's last value. Table 7 starts at 1792, so 255
                // values still fit and 256 do not.
                if (base > 2047) {
                    switch_off();
                    return false;
                }
                q = wrap_add(q, 17 + count_sum);
                ++tables_read;
            } while (q < e && e < byte_pos && wrap_sub(e, q) < 2100 && tables_read < 9);
        }
        // The tables must fill the segment exactly. This also catches a segment whose bounds
        // failed the test above or whose table byte was refused.
        if (q != e) {
            switch_off();
            return false;
        }
    }

    code_length_ = 0;
    symbol_length_ = 0;
    code_bits_ = 0;
    symbol_ = -1;

    // No SOF0: nothing is decoded, and the scan is modelled from the next bit on (this bit adds
    // no input).
    if (frame_pos_ == 0) return false;

    // The MCU layout.
    const int32_t scan_components = byte_at(wrap_add(scan_pos_, 4));
    const int32_t frame_components = byte_at(wrap_add(frame_pos_, 9));
    if (scan_components > 4 || frame_components > 4) {
        switch_off();
        return false;
    }
    int32_t block_count = 0;
    int32_t max_h = 0;
    for (int32_t i = 0; i < scan_components; ++i) {
        const int32_t selector = byte_at(wrap_add(scan_pos_, 5 + 2 * i));
        const int32_t table_byte = byte_at(wrap_add(scan_pos_, 6 + 2 * i));
        // Every frame component with the selected id adds its blocks, not only the first.
        for (int32_t j = 0; j < frame_components; ++j) {
            // Frame entries are three bytes each (id, sampling, quantisation table), while scan
            // entries are two (id, Huffman tables).
            const int32_t id = byte_at(wrap_add(frame_pos_, 10 + 3 * j));
            const int32_t sampling = byte_at(wrap_add(frame_pos_, 11 + 3 * j));
            const int32_t quant_selector = byte_at(wrap_add(frame_pos_, 12 + 3 * j));
            if (selector != id) continue;
            const int32_t h = sampling >> 4;
            const int32_t v = sampling & 15;
            max_h = std::max(max_h, h);
            // Sampling factors multiply into blocks per MCU. With 2x2 luma and two 1x1 chroma
            // components the layout is 4 + 1 + 1 = 6 blocks, or 384 coefficients.
            if (h * v == 0 || block_count + h * v > 10) {
                switch_off();
                return false;
            }
            // The blocks are written before their table ids are checked.
            for (int32_t k = 0; k < h * v; ++k) {
                block_dc_table_[static_cast<size_t>(block_count)] = table_byte >> 4;
                block_ac_table_[static_cast<size_t>(block_count)] = table_byte & 15;
                // This is the component's index in the scan, not its id, so it can index the DC
                // predictors directly.
                block_component_[static_cast<size_t>(block_count)] = i;
                block_quant_table_[static_cast<size_t>(block_count)] = quant_selector;
                ++block_count;
            }
            if ((table_byte >> 4) > 3 || (table_byte & 15) > 3) {
                switch_off();
                return false;
            }
        }
    }
    if (max_h < 1 || max_h > 10) {
        switch_off();
        return false;
    }

    const int32_t width = byte_at(wrap_add(frame_pos_, 7)) * 256 + byte_at(wrap_add(frame_pos_, 8));
    const int32_t height = byte_at(wrap_add(frame_pos_, 5)) * 256 + byte_at(wrap_add(frame_pos_, 6));
    char message[32];
    std::snprintf(message, sizeof message, "JPEG %dx%d ", static_cast<int>(width), static_cast<int>(height));
    messages_ += message;

    // Rounds up to whole MCUs: width 1000 with max_h 2 gives 999 / 16 + 1 = 63. A width of 0 gives
    // 1, because -1 / 16 truncates to 0.
    mcus_per_row_ = (width - 1) / (8 * max_h) + 1;
    mcu_coef_count_ = 64 * block_count;
    mcu_column_ = 0;
    return true;
}

// Shifts in one bit and tests whether it ends a Huffman code or the value bits after one. The code
// and its value bits share code_bits_, so both counts run on until the coefficient is complete.
bool PlainJpegModel::decode_bit() {
    if (code_length_ > 32) {
        switch_off();
        return false;
    }
    ++code_length_;
    code_bits_ = code_bits_ * 2 + static_cast<uint32_t>(state_.bit);

    if (symbol_ < 0) {
        // No JPEG code is longer than 16 bits. A table that was never defined has empty rows, so
        // it matches nothing and ends up here.
        if (code_length_ > 16) {
            switch_off();
            return false;
        }
        if (mcu_offset_ < 0 || mcu_offset_ / 64 > 9) {
            switch_off();
            return false;
        }
        const int32_t block = mcu_offset_ / 64;
        const int32_t huffman_class = mcu_offset_ % 64 == 0 ? 0 : 1;
        const int32_t id = huffman_class == 0 ? block_dc_table_[static_cast<size_t>(block)]
                                              : block_ac_table_[static_cast<size_t>(block)];
        if (id > 3) {
            switch_off();
            return false;
        }
        // The row for the current length decides the match. With counts 0, 2, 1, the bits 100 fail
        // at length 1 (1 is not below 0) and at length 2 (2 is not below 2), then match at length
        // 3 (4 is below 5).
        const HuffmanLengthRow& r =
            huffman_rows_[static_cast<size_t>((huffman_class * 4 + id) * 16 + code_length_ - 1)];
        if (r.first_code > r.end_code || r.value_base > 2047) {
            switch_off();
            return false;
        }
        if (code_bits_ < r.end_code) {
            // A number below first_code should have matched at a shorter length, so reaching this
            // means the table's counts are inconsistent.
            if (code_bits_ < r.first_code) {
                switch_off();
                return false;
            }
            const int64_t k = static_cast<int64_t>(r.value_base) + static_cast<int64_t>(code_bits_ - r.first_code);
            if (k > 2047) {
                switch_off();
                return false;
            }
            symbol_ = huffman_values_[static_cast<size_t>(k)];
            symbol_length_ = code_length_;
        }
    }

    // The low nibble is the number of value bits. When it is 0, as for end of block, the
    // coefficient completes on the very bit that ended the code.
    if (symbol_ >= 0 && symbol_length_ + (symbol_ & 15) == code_length_) return complete_coefficient();
    return true;
}

// The count keeps growing and store_index() masks it, so the newest 131072 entries remain and
// older ones are overwritten.
void PlainJpegModel::store(int32_t value, int32_t code) {
    coef_value_[store_index(coef_count_)] = value;
    coef_code_[store_index(coef_count_)] = static_cast<uint8_t>(code & 255);
    coef_count_ = wrap_add(coef_count_, 1);
}

// Takes the last s bits as a JPEG signed value, where a leading 0 means negative. For s = 3, 101
// is 5 and 010 is 2 - 8 + 1 = -5. With s = 0 the result is 0.
int32_t PlainJpegModel::extend(int32_t s) const {
    int32_t x = static_cast<int32_t>(code_bits_ & ((1u << s) - 1));
    if (s > 0 && x < (1 << (s - 1))) x = x - (1 << s) + 1;
    return x;
}

// Stores the decoded value, moves to the next position in the MCU, clears the bit decoder and
// refreshes the predictions. The order matters: predict_neighbours() reads the new position,
// block_begin_ and block_fill_.
bool PlainJpegModel::complete_coefficient() {
    symbol_history_[2] = symbol_history_[1];
    symbol_history_[1] = symbol_history_[0];
    symbol_history_[0] = symbol_;

    if (mcu_offset_ % 64 != 0) {
        if (symbol_ == 0) {
            // End of block.
            mcu_offset_ = (mcu_offset_ / 64 + 1) * 64;
            if (mcu_offset_ < 0 || mcu_offset_ > mcu_coef_count_ || mcu_offset_ > 640) {
                switch_off();
                return false;
            }
            while (coef_count_ % 64 != 0) store(0, 0);
            block_begin_ = coef_count_;
        } else {
            const int32_t s = symbol_ & 15;
            const int32_t r = symbol_ >> 4;
            if (s > 10) {
                switch_off();
                return false;
            }
            // The run has to leave its coefficient inside the same block: at offset 60, a run of 5
            // would land on 65.
            if ((mcu_offset_ + r) / 64 != mcu_offset_ / 64) {
                switch_off();
                return false;
            }
            mcu_offset_ += r + 1;
            // Symbol 0x23 stores two zeros with codes 2 * 16 + 3 = 35 and 1 * 16 + 3 = 19, then
            // the value. Symbol 0xF0 has size 0, so it stores fifteen zeros and a sixteenth as its
            // value.
            for (int32_t k = r; k >= 1; --k) store(0, k * 16 + s);
            // The code byte joins the size with the top two value bits when s is at least 2: for
            // size 3 and bits 101 it is 3 * 16 + 12 + 2 = 62.
            store(extend(s), s * 16 + 12 + static_cast<int32_t>(((code_bits_ << 2) >> s) & 3));
            block_size_sum_[0] += s;
        }
    } else {
        if (symbol_ > 11) {
            switch_off();
            return false;
        }
        ++mcu_offset_;
        const int32_t d = extend(symbol_);
        // The block is checked before its component is read.
        if (mcu_offset_ < 0 || mcu_offset_ / 64 > 9) {
            switch_off();
            return false;
        }
        const int32_t comp = block_component_[static_cast<size_t>(mcu_offset_ / 64)];
        if (comp < 0 || comp > 3) {
            switch_off();
            return false;
        }
        // A hostile stream can push the running DC past 32 bits: it wraps.
        dc_predictor_[static_cast<size_t>(comp)] = wrap_add(dc_predictor_[static_cast<size_t>(comp)], d);
        last_dc_ = dc_predictor_[static_cast<size_t>(comp)];
        // Blocks must start at a multiple of 64 in the store. A restart in the middle of a block
        // resets mcu_offset_ but not the count, and is caught here.
        if (coef_count_ % 64 != 0) {
            switch_off();
            return false;
        }
        block_begin_ = coef_count_;
        // Maps a DC from -1023 to 1024 onto 0 to 255; values outside that range lose their high
        // bits in store().
        store(last_dc_, wrap_add(last_dc_, 1023) >> 3);
        // Slot 0 gathers the sizes of the current block, starting with the DC size; slots 1 to 3
        // keep the totals of the three blocks before it.
        block_size_sum_[3] = block_size_sum_[2];
        block_size_sum_[2] = block_size_sum_[1];
        block_size_sum_[1] = block_size_sum_[0];
        block_size_sum_[0] = symbol_;
    }

    if (mcu_offset_ < 0 || mcu_offset_ > mcu_coef_count_) {
        switch_off();
        return false;
    }
    if (mcu_offset_ == mcu_coef_count_) {
        mcu_offset_ = 0;
        ++mcu_column_;
        if (mcu_column_ == mcus_per_row_) mcu_column_ = 0;
    }

    code_length_ = 0;
    symbol_length_ = 0;
    code_bits_ = 0;
    symbol_ = -1;

    // The store count wraps at 32 bits (crafted data reaches 2^31 entries within about 10 MB), so the
    // distance is taken modulo 2^32.
    block_fill_ = wrap_sub(coef_count_, block_begin_);
    if (block_fill_ < 0) block_fill_ = 0;
    if (block_fill_ > 63) {
        // A block whose last coefficient is coded explicitly has no end-of-block symbol, so it is
        // closed here once 64 entries are stored.
        if (block_fill_ == 64) {
            block_fill_ = 0;
            block_begin_ = coef_count_;
        } else {
            switch_off();
            return false;
        }
    }

    predict_neighbours();
    return true;
}

int32_t PlainJpegModel::quant_entry(int32_t block, int32_t i) const {
    const int32_t selector = block_quant_table_[static_cast<size_t>(block)];
    // A selector beyond the 32 tables reads as an all-zero table.
    if (selector >= 32) return 0;
    return quant_tables_[static_cast<size_t>(selector * 64 + i)];
}

// Entries from `entries` on count as zero, so a partly decoded block can be transformed. The
// factor 256 adds eight fraction bits for the integer transforms.
PlainJpegModel::Block PlainJpegModel::dequantize(int32_t position, int32_t entries, int32_t block) const {
    Block f{};
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t v = i < entries ? coef_value_[store_index(wrap_add(position, i))] : 0;
        const int32_t q = quant_entry(block, i);
        f[static_cast<size_t>(zigzag_row[i])][static_cast<size_t>(zigzag_column[i])] = wrap_mul(wrap_mul(v, q), 256);
    }
    return f;
}

// Transforms columns, then rows. Each pass scales by 128 / 256, the factor 1/2 of the 8-point DCT,
// and shifting each product before the sum fixes the rounding.
PlainJpegModel::Block PlainJpegModel::integer_idct(const Block& f) const {
    Block t{};
    for (int32_t u = 0; u < 8; ++u) {
        for (int32_t m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int32_t v = 0; v < 8; ++v) {
                sum = wrap_add(sum, wrap_mul(cosine(v, m), f[static_cast<size_t>(v)][static_cast<size_t>(u)]) >> 8);
            }
            t[static_cast<size_t>(m)][static_cast<size_t>(u)] = sum;
        }
    }
    Block p{};
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int32_t n = 0; n < 8; ++n) {
                sum = wrap_add(sum, wrap_mul(cosine(n, m), t[static_cast<size_t>(r)][static_cast<size_t>(n)]) >> 8);
            }
            p[static_cast<size_t>(r)][static_cast<size_t>(m)] = sum;
        }
    }
    return p;
}

PlainJpegModel::Block PlainJpegModel::integer_fdct(const Block& x) const {
    Block t{};
    for (int32_t u = 0; u < 8; ++u) {
        for (int32_t m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int32_t n = 0; n < 8; ++n) {
                sum = wrap_add(sum, wrap_mul(cosine(m, n), x[static_cast<size_t>(n)][static_cast<size_t>(u)]) >> 8);
            }
            t[static_cast<size_t>(m)][static_cast<size_t>(u)] = sum;
        }
    }
    Block y{};
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t m = 0; m < 8; ++m) {
            int32_t sum = 0;
            for (int32_t n = 0; n < 8; ++n) {
                sum = wrap_add(sum, wrap_mul(cosine(m, n), t[static_cast<size_t>(r)][static_cast<size_t>(n)]) >> 8);
            }
            y[static_cast<size_t>(r)][static_cast<size_t>(m)] = sum;
        }
    }
    return y;
}

// Estimates the next coefficient from the pixels along the block's top and left edges. It runs
// after each finished coefficient, so what is already decoded of the block sharpens the estimate.
void PlainJpegModel::predict_neighbours() {
    const int32_t blocks_per_mcu = mcu_coef_count_ / 64;
    const int32_t b = mcu_offset_ / 64;

    neighbour_distance_ = mcu_coef_count_;
    // Looks backwards, around the MCU, for the nearest block of the same component. With
    // components 0 0 0 0 1 2, block 1 finds block 0 at distance 64, block 0 finds block 3 of the
    // previous MCU at 192, and block 4 keeps the full 384.
    for (int32_t k = 1; k <= blocks_per_mcu - 1; ++k) {
        const int32_t earlier = ((b - k) % blocks_per_mcu + blocks_per_mcu) % blocks_per_mcu;
        if (block_component_[static_cast<size_t>(earlier)] == block_component_[static_cast<size_t>(b)]) {
            neighbour_distance_ = 64 * k;
            break;
        }
    }

    // The neighbours do not change while a block is being filled, so their extrapolated edges are
    // computed once, at its start, and kept.
    if (block_fill_ == 0) {
        const Block above = integer_idct(dequantize(wrap_sub(block_begin_, mcu_coef_count_ * mcus_per_row_), 64, b));
        for (size_t r = 0; r < 8; ++r) {
            for (size_t c = 0; c < 8; ++c) {
                // Continues the last two pixel rows by a quarter of their slope: 100 then 108
                // gives 108 + 8 / 4 = 110. The row is repeated downwards, as a purely horizontal
                // pattern.
                above_extrapolation_[r][c] = wrap_add(above[7][c], wrap_sub(above[7][c], above[6][c]) / 4);
            }
        }
        const Block left = integer_idct(dequantize(wrap_sub(block_begin_, neighbour_distance_), 64, b));
        for (size_t r = 0; r < 8; ++r) {
            for (size_t c = 0; c < 8; ++c) {
                left_extrapolation_[r][c] = wrap_add(left[r][7], wrap_sub(left[r][7], left[r][6]) / 4);
            }
        }
    }

    const Block known = integer_idct(dequantize(block_begin_, block_fill_, b));
    Block d1{};
    Block d2{};
    for (size_t r = 0; r < 8; ++r) {
        for (size_t c = 0; c < 8; ++c) {
            // The difference is what the coefficients still to come must supply for the edge
            // pixels to meet the extrapolation.
            d1[r][c] = wrap_sub(above_extrapolation_[r][c], known[0][c]);
            d2[r][c] = wrap_sub(left_extrapolation_[r][c], known[r][0]);
        }
    }

    const int32_t j = block_fill_;
    int32_t q = quant_entry(b, j);
    // A zero divisor (a table no DQT defined, or a 0 in one) counts as 1.
    if (q == 0) q = 1;
    const Block y1 = integer_fdct(d1);
    // Division truncates towards zero but the shift rounds down, so 100 / 10 ends as 0 while -100
    // / 10 ends as -1. Swapping the two steps would change predictions.
    coef_prediction_[0] = (y1[0][static_cast<size_t>(zigzag_column[j])] / q) >> 8;
    const Block y2 = integer_fdct(d2);
    coef_prediction_[1] = (y2[static_cast<size_t>(zigzag_row[j])][0] / q) >> 8;

    // The stream codes DC as a difference, so the nearest same-component block's DC is taken off
    // to predict what will actually be coded.
    if (block_fill_ == 0) {
        const int32_t previous_dc = coef_value_[store_index(wrap_sub(block_begin_, neighbour_distance_))];
        coef_prediction_[0] = wrap_sub(coef_prediction_[0], previous_dc);
        coef_prediction_[1] = wrap_sub(coef_prediction_[1], previous_dc);
    }
    coef_prediction_[2] = wrap_add(coef_prediction_[0], coef_prediction_[1]) / 2;
    // Coarsening comes last, so that the average is taken from the full values.
    for (size_t i = 0; i < 3; ++i) coef_prediction_[i] = coarsen(coef_prediction_[i]);
}

// Trains on the bit just seen, then predicts the next one. Training has to come first, because
// find_slot() may move the slots that slot_ref still points into.
int PlainJpegModel::model(NeuralMixer& mixer) {
    // The large tables are allocated only when a scan is first modelled, so input without one does
    // not pay for them.
    if (!modelling_) modelling_ = std::make_unique<Modelling>(state_.mem_unit());
    Modelling& m = *modelling_;
    const int bit = state_.bit;

    // A state byte that two contexts refer to advances twice.
    if (m.slot_ref[18] != nullptr) {
        for (size_t i = 0; i < context_count; ++i) {
            *m.slot_ref[i] = static_cast<uint8_t>(next_state(*m.slot_ref[i], bit));
        }
    }

    m.jpeg_mixer.learn(bit);

    // mcu_offset always names one of the ten blocks here; the check keeps the read in bounds.
    if (mcu_offset_ < 0 || mcu_offset_ / 64 > 9) return switch_off();
    const int32_t comp = block_component_[static_cast<size_t>(mcu_offset_ / 64)];
    const int32_t block_coef = (mcu_offset_ & 63) | (comp << 6);
    // The leading 1 keeps codes of different lengths apart: 010 becomes 1010 and 10 becomes 110.
    const uint32_t code_prefix = (1u << code_length_) | code_bits_;
    ++lookup_phase_;
    // Hash lookups happen on every third call and whenever a new code starts. The phases between
    // reuse the slot already found.
    if (lookup_phase_ > 2 || code_length_ == 0) lookup_phase_ = 0;
    if (block_coef > 255) return switch_off();

    if (lookup_phase_ == 0) compute_context_hashes(comp, block_coef, code_prefix);

    m.jpeg_mixer.add_input(128);
    for (size_t i = 0; i < context_count; ++i) {
        if (lookup_phase_ == 0) {
            m.slot_ref[i] = find_slot(m.context_hash[i]);
        } else if (lookup_phase_ == 1) {
            // Walks the seven states as a tree. From state 0 the last code bit leads to 1 or 4,
            // and the next step to 2 or 3, or to 5 or 6.
            m.slot_ref[i] += 1 + 3 * (code_bits_ & 1);
        } else {
            m.slot_ref[i] += 1 + (code_bits_ & 1);
        }
        const int p = m.slot_estimators[i].predict(*m.slot_ref[i], bit);
        m.jpeg_mixer.add_input(logit(p >> 4));
    }

    m.jpeg_mixer.select(0, 1);
    m.jpeg_mixer.select(block_coef, 64);
    m.jpeg_mixer.select(mcu_offset_, 640);
    const int p0 = m.jpeg_mixer.predict(bit);
    const int p1 = m.code_refiner.refine(p0, static_cast<int>(code_prefix & 1023), bit);
    // Eight prefix bits below an eight-bit block_coef give at most 255 + 255 * 256 = 65535, which
    // fits the refiner's 65537 contexts.
    const int p2 = m.coef_refiner.refine(
        p1, static_cast<int>((code_prefix & 255) | (static_cast<uint32_t>(block_coef) << 8)), bit);
    mixer.add_input(logit(p2));
    return 1;
}

// Each hash starts with its own number, so equal values in different contexts do not meet, and
// includes the code prefix, so it changes with each decoded bit.
void PlainJpegModel::compute_context_hashes(int32_t comp, int32_t block_coef, uint32_t code_prefix) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    const uint32_t s0 = u(symbol_history_[0]);
    const uint32_t s1 = u(symbol_history_[1]);
    const uint32_t s2 = u(symbol_history_[2]);
    const uint32_t p0 = u(coef_prediction_[0]);
    const uint32_t p1 = u(coef_prediction_[1]);
    const uint32_t p2 = u(coef_prediction_[2]);
    // Bit 7 marks the first block of the MCU. Offsets reach at most 639, and 639 >> 4 is 39, so
    // the mark cannot collide with them.
    const int32_t mcu_zone = (mcu_offset_ >> 4) | (mcu_offset_ < 64 ? 0x80 : 0);
    const uint32_t last_code = coef_code_[store_index(wrap_sub(coef_count_, 1))];
    // The next coefficient will be stored at coef_count_, so this is the entry in the same place
    // one MCU row up.
    const uint32_t code_above = coef_code_[store_index(wrap_sub(coef_count_, mcu_coef_count_ * mcus_per_row_))];
    const uint32_t cp = code_prefix;

    uint32_t* h = modelling_->context_hash.data();
    // The shift groups positions by four, and the last argument separates the first three of a
    // block again.
    h[0] = hash_mix(1, cp, u(mcu_offset_ >> 2), u(std::min(mcu_offset_ & 63, 3)));
    h[1] = hash_mix(2, cp, s0, p0, u(comp));
    h[2] = hash_mix(3, cp, s0, p1, u(comp));
    h[3] = hash_mix(4, cp, s0, p2, u(comp));
    h[4] = hash_mix(5, cp, u(block_coef), u(mcu_column_ >> 3));
    h[5] = hash_mix(6, cp, u(block_coef), u(mcu_column_ >> 1));
    h[6] = hash_mix(7, cp, s0, u(mcu_zone));
    h[7] = hash_mix(8, cp, s0, s1);
    h[8] = hash_mix(9, cp, s0, s1, s2);
    h[9] = hash_mix(10, cp, u(block_size_sum_[0] >> 4), u(mcu_offset_));
    h[10] = hash_mix(11, cp, u(mcu_zone), last_code);
    h[11] = hash_mix(12, cp, u(last_dc_));
    h[12] = hash_mix(13, cp, s0, u(block_coef));
    h[13] = hash_mix(14, cp, s0, s1, u(block_coef));
    h[14] = hash_mix(15, cp, u(mcu_offset_ >> 3), u(block_size_sum_[3] >> 3));
    h[15] = hash_mix(16, cp, u(mcu_zone >> 4), code_above);
    h[16] = hash_mix(17, cp, u(block_coef), p0);
    h[17] = hash_mix(18, cp, u(block_coef), p1);
    h[18] = hash_mix(19, cp, u(block_coef), p2);
}

// Finds or claims the slot for a hash and moves it to the front of its group, so recently used
// slots sit first and replacement happens at the back.
uint8_t* PlainJpegModel::find_slot(uint32_t h) {
    const uint32_t check = (h ^ (h >> 16)) & 0xFFFF;
    // Multiplying by 8 clears the low three bits, so a group starts on a multiple of eight slots.
    // The mask acts as a modulus only while mem_unit is a power of two.
    const uint32_t g = (h * 8) & static_cast<uint32_t>(state_.mem_unit() - 1);
    uint8_t* group = modelling_->slot_table.data() + static_cast<size_t>(g) * slot_bytes;
    const auto slot = [group](int32_t j) { return group + j * slot_bytes; };
    const auto check_of = [](const uint8_t* s) {
        return static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8);
    };

    int32_t found = -1;
    for (int32_t j = 0; j < slots_per_group; ++j) {
        uint8_t* s = slot(j);
        // A zero first state marks an unused slot, which is claimed by writing the check and so
        // matches at once.
        if (s[2] == 0) {
            s[0] = static_cast<uint8_t>(check & 255);
            s[1] = static_cast<uint8_t>(check >> 8);
        }
        if (check_of(s) == check) {
            found = j;
            break;
        }
    }

    if (found > 0) {
        uint8_t copy[slot_bytes];
        std::memcpy(copy, slot(found), slot_bytes);
        std::memmove(slot(1), slot(0), static_cast<size_t>(found) * slot_bytes);
        std::memcpy(slot(0), copy, slot_bytes);
    } else if (found < 0) {
        // The lower-priority one of the last two slots is dropped; on a tie slot 7.
        const int32_t moved = slot(6)[2] < slot(7)[2] ? 6 : 7;
        // Shifts the slots in front of the dropped one back by one and overwrites it. When slot 6
        // is dropped, slot 7 stays in place.
        std::memmove(slot(1), slot(0), static_cast<size_t>(moved) * slot_bytes);
        uint8_t* s = slot(0);
        s[0] = static_cast<uint8_t>(check & 255);
        s[1] = static_cast<uint8_t>(check >> 8);
        for (int32_t k = 2; k < slot_bytes; ++k) s[k] = 0;
    }
    return slot(0) + 2;
}

}  // namespace zarvo::plain
