/*
 * Follows a JPEG image bit by bit as it is coded and turns its first scan into a running store of
 * coefficients. At byte boundaries advance() runs parse_markers(), which notes only where the
 * Huffman segments, frame header and scan header lie, but copies quantization entries as they
 * pass. At the first data bit set_up_scan() reads the noted segments back, builds the code tables
 * and the block layout of an MCU, and so lets decode_bit() run. That gathers a code with its extra
 * bits, and complete_coefficient() stores the result. All steps share decoder_, which the
 * modelling reads between calls.
 */
#include "model/specialised/jpeg/jpeg_stream_parser.h"

#include <algorithm>
#include <cstdio>

#include "base/jpeg_markers.h"

namespace zarvo {

namespace {

// Each DQT table is its table byte followed by 64 one-byte entries.
constexpr int32_t dqt_table_span = 65;
// A DHT segment is read only while it ends this close to its marker.
constexpr int32_t dht_segment_limit = 2104;
// How far before the segment's end a further table may start; the first table is held to
// dht_segment_limit instead, measured from the marker.
constexpr int32_t dht_table_limit = 2100;
constexpr int max_tables_per_segment = 9;
// The last index of the symbol store: tables 0 to 7 lie 256 entries apart and take up 0 to 2047.
constexpr int32_t huffman_value_limit = 2047;

constexpr int max_code_bits = 32;
constexpr int max_huffman_length = 16;
// Baseline JPEG with 8-bit samples has AC sizes up to 10 and DC difference sizes up to 11; a
// larger one ends the decoding.
constexpr int max_ac_size = 10;
constexpr int max_dc_size = 11;
constexpr int32_t max_mcu_offset = 640;

// What a frame selector that names no table reads: zeros, so the divisors fall back to 1.
constexpr int32_t all_zero_table[64] = {};

}  // namespace

#if defined(ZARVO_JPEG_EVENTS)
void (*jpeg_event_observer)(JpegEvent event) = nullptr;
#endif

JpegDecoderState::JpegDecoderState()
    : dht_pos(max_dht_segments),
      huffman_rows(table_count * max_huffman_length),
      huffman_values(table_count * 256),
      block_component(max_blocks),
      dc_predictor(4),
      coef_value(store_size),
      coef_code(store_size) {}

// The selector is a raw byte of the frame header, so it is checked here, at use. A block outside
// the layout is given quant_table_count, which fails the same check and yields the zero table.
const int32_t* JpegDecoderState::quant_table_of_block(int32_t k) const {
    const int selector = k >= 0 && k < max_blocks ? block_quant_table[k] : quant_table_count;
    if (selector < 0 || selector >= quant_table_count) return all_zero_table;
    return &quant_tables[selector * 64];
}

JpegStreamParser::JpegStreamParser(ModelContext& context) : state_(context.state), messages_(context.messages) {}

JpegStreamParser::Step JpegStreamParser::advance() {
    JpegDecoderState& d = decoder_;
    constexpr Step silent{false, false};
    const int bit_pos = state_.bit_pos;
    if (bit_pos == 0) {
        // Taken before parse_markers() can change the stage, so the flag follows the start or end
        // of a scan one byte boundary later and stays constant within a byte.
        d.scan_flag = d.stage == JpegStage::Scan ? 1 : 0;
    } else if (d.stage == JpegStage::Outside) {
        return silent;
    }
    if (bit_pos == 0 && d.skip_left > 0) --d.skip_left;
    if (d.skip_left > 0) return silent;
    if (bit_pos == 0 && !parse_markers()) return silent;

    // At bit position 1 the first bit of the scan data has just been coded. The setup runs now so
    // that the same call can go on to decode that bit.
    if (state_.byte_pos == d.scan_data_pos && bit_pos == 1 && !set_up_scan()) return silent;

    bool completed = false;
    // The bits of a stuffed zero and of a marker's code byte are not data; those of 0xFF are.
    const uint8_t byte_before = bit_pos == 0 ? back(2) : back(1);
    // At bit position 0 the bit just coded is the last one of back(1), so the byte before it is
    // back(2); within a byte it is back(1). mcu_coef_count stays 0 until build_mcu_layout()
    // succeeds, which keeps decode_bit() from running without a layout.
    if (d.mcu_coef_count != 0 && byte_before != jpeg_marker::prefix) {
        const Decoded decoded = decode_bit();
        if (decoded == Decoded::SwitchedOff) return silent;
        completed = decoded == Decoded::Completed;
    }
    return {d.stage != JpegStage::Outside && d.scan_data_pos != 0, completed};
}

// Zero positions mean "not seen yet" to the other methods, and a zero mcu_coef_count stops
// decoding until the new image has its own layout.
void JpegStreamParser::reset_for_image() {
    JpegDecoderState& d = decoder_;
    d.scan_data_pos = d.scan_pos = d.frame_pos = 0;
    d.dht_count = 0;
    d.skip_left = 0;
    d.mcu_coef_count = d.coef_count = d.mcu_offset = 0;
    d.code_length = 0;
    d.code_bits = 0;
    d.symbol_length = 0;
    d.symbol = -1;
    for (int32_t i = 0; i < d.huffman_rows.size(); ++i) d.huffman_rows[static_cast<size_t>(i)] = HuffmanLengthRow{};
    for (int32_t i = 0; i < d.dc_predictor.size(); ++i) d.dc_predictor[static_cast<size_t>(i)] = 0;
}

// Drops the padding bits gathered before the marker and starts the DC differences from zero again.
// coef_count and mcu_column carry on, since the distances to neighbouring blocks in the store run
// across restarts.
void JpegStreamParser::restart() {
    JpegDecoderState& d = decoder_;
    d.mcu_offset = 0;
    d.symbol_length = d.code_length = 0;
    d.code_bits = 0;
    d.symbol = -1;
    for (int32_t i = 0; i < d.dc_predictor.size(); ++i) d.dc_predictor[static_cast<size_t>(i)] = 0;
}

// At a byte boundary, on the last five bytes.
bool JpegStreamParser::parse_markers() {
    JpegDecoderState& d = decoder_;
    const uint8_t b1 = back(1), b2 = back(2), b3 = back(3), b4 = back(4), b5 = back(5);
    const int32_t byte_pos = state_.byte_pos;

    // A start of image counts only when an application segment follows it directly.
    if (d.stage == JpegStage::Outside) {
        if (b4 == jpeg_marker::prefix && b3 == jpeg_marker::soi && b2 == jpeg_marker::prefix &&
            jpeg_marker::is_application(b1)) {
            d.stage = JpegStage::Header;
            note_jpeg_event(JpegEvent::ImageFound);
            reset_for_image();
        }
        if (d.stage == JpegStage::Outside) return false;
    }

    // Only the first scan is followed: any marker after its header but a restart ends it.
    if (d.scan_data_pos != 0 && b2 == jpeg_marker::prefix && b1 != 0 && !jpeg_marker::is_restart(b1)) {
        switch_off(JpegEvent::MarkerAfterScan);
        return false;
    }

    // Application and comment segments are passed over whole, with the next marker's first
    // four bytes, so that what they hold (a thumbnail's markers) is never seen.
    if (d.scan_data_pos == 0 && d.skip_left == 0 && b4 == jpeg_marker::prefix &&
        (jpeg_marker::is_application(b3) || b3 == jpeg_marker::com)) {
        // With the marker at p and a segment length of 16, this runs at p + 4 and sets 18, so
        // parsing resumes at p + 22. The next marker, at p + 18, is then exactly in b4.
        d.skip_left = b2 * 256 + b1 + 2;
    }

    // The length must agree with the component count, for example 12 for three components, which
    // keeps chance byte pairs from passing as a scan header. The data then starts 14 bytes after
    // the marker.
    const int32_t sos_length = b3 * 256 + b2;
    const int components = b1;
    if (b5 == jpeg_marker::prefix && b4 == jpeg_marker::sos && sos_length == 2 * components + 6 && components >= 1 &&
        components <= 4) {
        d.scan_pos = wrap_sub(byte_pos, 5);
        d.scan_data_pos = wrap_add(d.scan_pos, sos_length + 2);
        d.stage = JpegStage::Scan;
        note_jpeg_event(JpegEvent::ScanHeader);
    }

    if (b4 == jpeg_marker::prefix && b3 == jpeg_marker::dht && d.dht_count < JpegDecoderState::max_dht_segments) {
        // Only the position is kept, because the segment's contents are still to come;
        // set_up_scan() reads them. Segments beyond the capacity of dht_pos are ignored.
        d.dht_pos[static_cast<size_t>(d.dht_count++)] = wrap_sub(byte_pos, 4);
    }

    if (b4 == jpeg_marker::prefix && b3 == jpeg_marker::sof0) d.frame_pos = wrap_sub(byte_pos, 4);

    if (b4 == jpeg_marker::prefix && b3 == jpeg_marker::dqt) {
        // b1 is still the low length byte here, so the first table byte is read at the next
        // boundary. A length of 67 leaves 65 payload bytes, read at 1 to 65 bytes from here, and
        // the limit falls at 66.
        d.dqt_offset = 0;
        d.dqt_limit = wrap_add(byte_pos, b2 * 256 + b1 - 1);
    } else if (d.dqt_offset >= 0) {
        read_quantization_byte();
    }

    // Restarts are acted on wherever they occur; the restart interval is not read.
    if (b2 == jpeg_marker::prefix && jpeg_marker::is_restart(b1)) {
        note_jpeg_event(JpegEvent::Restart);
        restart();
    }
    return true;
}

// Takes one payload byte per byte boundary; dqt_offset counts them and is -1 when no segment is
// open. Offset 65 is the second table's own byte and offset 66 its first entry. Entries keep the
// zigzag order of the stream, the order in which coefficients are stored.
void JpegStreamParser::read_quantization_byte() {
    JpegDecoderState& d = decoder_;
    if (state_.byte_pos >= d.dqt_limit) {
        d.dqt_offset = -1;
        return;
    }
    const int32_t k = d.dqt_offset % dqt_table_span;
    if (k == 0) {
        d.dqt_id = back(1);
    } else if (d.dqt_id < JpegDecoderState::quant_table_count) {
        // A table byte of 32 or more (16-bit tables, a malformed segment) has no table: ignored.
        d.quant_tables[d.dqt_id * 64 + k - 1] = back(1);
    }
    ++d.dqt_offset;
}

bool JpegStreamParser::set_up_scan() {
    JpegDecoderState& d = decoder_;
    if (d.dht_count == 0) {
        switch_off(JpegEvent::NoHuffmanTables);
        return false;
    }
    // Segments are read in stream order, so a table defined twice ends up with its last
    // definition.
    for (int i = 0; i < d.dht_count; ++i) {
        const JpegEvent failure = read_huffman_segment(d.dht_pos[static_cast<size_t>(i)]);
        if (failure != JpegEvent::None) {
            switch_off(failure);
            return false;
        }
    }
    d.code_length = d.symbol_length = 0;
    d.code_bits = 0;
    d.symbol = -1;
    // Without a baseline frame (progressive, extended) the scan is modelled but not decoded.
    if (d.frame_pos == 0) {
        // The stage is left alone, so later bits are still modelled, while mcu_coef_count remains
        // 0 and none is decoded.
        note_jpeg_event(JpegEvent::NotBaseline);
        return false;
    }
    const JpegEvent failure = build_mcu_layout();
    if (failure != JpegEvent::None) {
        switch_off(failure);
        return false;
    }
    note_jpeg_event(JpegEvent::DecodingStarted);
    return true;
}

// The tables of the DHT segment whose marker is at p; false when they do not end exactly at
// the segment's end or overrun the symbol store.
JpegEvent JpegStreamParser::read_huffman_segment(int32_t p) {
    JpegDecoderState& d = decoder_;
    const int32_t byte_pos = state_.byte_pos;
    // The length counts its own two bytes but not the marker, hence the end at p + 2 + length.
    const int32_t length = byte_at(wrap_add(p, 2)) * 256 + byte_at(wrap_add(p, 3));
    const int32_t e = wrap_add(p, 2 + length);
    int32_t q = wrap_add(p, 4);
    if (q < e && e < byte_pos && wrap_sub(e, p) < dht_segment_limit) {
        int tables = 0;
        do {
            const uint8_t b = byte_at(q);
            if ((b >> 4) > 1 || (b & 15) > 3) break;
            // DC tables become 0 to 3 and AC tables 4 to 7; a table byte of 0x11 gives 5.
            const int t = (b >> 4) * 4 + (b & 15);
            // The symbols and whatever follows them: a table's codes never index beyond its count.
            for (int k = 0; k < 256; ++k)
                d.huffman_values[static_cast<size_t>(t * 256 + k)] = byte_at(wrap_add(q, 17 + k));
            // Canonical codes: each length takes the next n codes, and the following length starts
            // at twice the end. Counts 0, 1, 5 give the ranges 0..0, 0..1 and 2..7 (end excluded),
            // with bases 0, 0 and 1 past the table's start. The code 011 is 3, hence the symbol at
            // 1 + (3 - 2) = 2.
            uint32_t code = 0;
            int32_t base = t * 256;
            for (int length_bits = 1; length_bits <= max_huffman_length; ++length_bits) {
                const uint32_t n = byte_at(wrap_add(q, length_bits));
                d.huffman_rows[static_cast<size_t>(t * max_huffman_length + length_bits - 1)] =
                    HuffmanLengthRow{code, code + n, base};
                code = (code + n) * 2;
                base += static_cast<int32_t>(n);
            }
            if (base > huffman_value_limit) return JpegEvent::HuffmanValuesOverrun;
            q = wrap_add(q, 17 + base - t * 256);
            ++tables;
        } while (q < e && e < byte_pos && wrap_sub(e, q) < dht_table_limit && tables < max_tables_per_segment);
    }
    // Leaving the loop on a bad table byte or at the table limit with bytes to spare leaves q
    // short of e, so that is a mismatch too.
    return q == e ? JpegEvent::None : JpegEvent::HuffmanSegmentMismatch;
}

// Lists the blocks of an MCU in scan order. Samplings 0x22, 0x11 and 0x11 give six blocks of
// components 0, 0, 0, 0, 1, 2 and 384 coefficients. The component is its index in the scan, not
// its identifier, because it also selects the DC predictor.
JpegEvent JpegStreamParser::build_mcu_layout() {
    JpegDecoderState& d = decoder_;
    const int scan_components = byte_at(wrap_add(d.scan_pos, 4));
    const int frame_components = byte_at(wrap_add(d.frame_pos, 9));
    if (scan_components > 4 || frame_components > 4) return JpegEvent::TooManyComponents;
    int blocks = 0;
    int max_h = 0;
    for (int i = 0; i < scan_components; ++i) {
        const uint8_t selector = byte_at(wrap_add(d.scan_pos, 5 + 2 * i));
        const uint8_t tables = byte_at(wrap_add(d.scan_pos, 6 + 2 * i));
        for (int j = 0; j < frame_components; ++j) {
            if (byte_at(wrap_add(d.frame_pos, 10 + 3 * j)) != selector) continue;
            const uint8_t sampling = byte_at(wrap_add(d.frame_pos, 11 + 3 * j));
            const int h = sampling >> 4;
            const int v = sampling & 15;
            max_h = std::max(max_h, h);
            // Checked before the loop below writes, as the block arrays hold max_blocks entries.
            if (h * v == 0 || blocks + h * v > JpegDecoderState::max_blocks) return JpegEvent::BadComponent;
            const int quant_selector = byte_at(wrap_add(d.frame_pos, 12 + 3 * j));
            for (int k = 0; k < h * v; ++k, ++blocks) {
                d.block_dc_table[blocks] = tables >> 4;
                d.block_ac_table[blocks] = tables & 15;
                d.block_component[static_cast<size_t>(blocks)] = i;
                d.block_quant_table[blocks] = quant_selector;
            }
            if ((tables >> 4) > 3 || (tables & 15) > 3) return JpegEvent::BadComponent;
        }
    }
    // max_h is still 0 when no scan component was found in the frame; it is a divisor below.
    if (max_h < 1 || max_h > JpegDecoderState::max_blocks) return JpegEvent::NoMatchingComponent;

    const int width = byte_at(wrap_add(d.frame_pos, 7)) * 256 + byte_at(wrap_add(d.frame_pos, 8));
    const int height = byte_at(wrap_add(d.frame_pos, 5)) * 256 + byte_at(wrap_add(d.frame_pos, 6));
    char text[32];
    const int n = std::snprintf(text, sizeof text, "JPEG %dx%d ", width, height);
    messages_.message(std::string_view(text, static_cast<size_t>(n)));

    // Rounded up to whole MCUs: a width of 100 with max_h 2 gives 99 / 16 + 1 = 7. A width of 0
    // gives 1, since the division truncates toward zero.
    d.mcus_per_row = (width - 1) / (8 * max_h) + 1;
    d.mcu_coef_count = 64 * blocks;
    d.mcu_column = 0;
    return JpegEvent::None;
}

// Feeds the bit just coded to the code being gathered.
JpegStreamParser::Decoded JpegStreamParser::decode_bit() {
    JpegDecoderState& d = decoder_;
    if (d.code_length > max_code_bits) return off(JpegEvent::CodeTooLong);
    ++d.code_length;
    d.code_bits = d.code_bits * 2 + static_cast<uint32_t>(state_.bit);
    if (d.symbol < 0) {
        if (d.code_length > max_huffman_length) return off(JpegEvent::CodeTooLong);
        if (d.mcu_offset < 0 || d.mcu_offset / 64 >= JpegDecoderState::max_blocks)
            return off(JpegEvent::McuOffsetOutOfRange);
        const int block = d.mcu_offset / 64;
        const bool ac = d.mcu_offset % 64 != 0;
        const int id = ac ? d.block_ac_table[block] : d.block_dc_table[block];
        if (id < 0 || id > 3) return off(JpegEvent::InvalidCode);
        const HuffmanLengthRow& r =
            d.huffman_rows[static_cast<size_t>(((ac ? 4 : 0) + id) * max_huffman_length + d.code_length - 1)];
        if (r.first_code > r.end_code || r.value_base > huffman_value_limit) return off(JpegEvent::InvalidCode);
        // A code that matched no shorter length is already at or above this length's first code,
        // so being below end_code is what identifies it. Otherwise the symbol stays -1 and another
        // bit is awaited.
        if (d.code_bits < r.end_code) {
            if (d.code_bits < r.first_code) return off(JpegEvent::InvalidCode);
            // The row checks keep value_base within 0..2047 and the code below end_code, but
            // the index is bounded on its own.
            const uint32_t k = static_cast<uint32_t>(r.value_base) + (d.code_bits - r.first_code);
            if (r.value_base < 0 || k > static_cast<uint32_t>(huffman_value_limit)) return off(JpegEvent::InvalidCode);
            d.symbol = d.huffman_values[k];
            d.symbol_length = d.code_length;
        }
    }
    // The symbol's low four bits count the extra bits. A 4-bit code for symbol 0x23 completes at
    // the seventh bit; with size 0 the coefficient completes on the code's last bit.
    if (d.symbol >= 0 && d.symbol_length + (d.symbol & 15) == d.code_length) {
        const JpegEvent failure = complete_coefficient();
        if (failure != JpegEvent::None) return off(failure);
        note_jpeg_event(JpegEvent::CoefficientDecoded);
        return Decoded::Completed;
    }
    return Decoded::Incomplete;
}

// coef_count runs on and only the index is masked, so the store is a ring in which older
// coefficients are overwritten and positions can be given as distances back from the count.
void JpegStreamParser::store(int32_t value, int code) {
    JpegDecoderState& d = decoder_;
    const size_t at = static_cast<size_t>(d.coef_count & JpegDecoderState::store_mask);
    d.coef_value[at] = value;
    d.coef_code[at] = static_cast<uint8_t>(code);
    d.coef_count = wrap_add(d.coef_count, 1);
}

// The JPEG sign extension of the low s bits of the code.
int32_t JpegStreamParser::extend(int s) const {
    // For s = 3 the bits 101 stay 5, while 010 is below 4 and becomes 2 - 8 + 1 = -5. Size 0 gives
    // 0.
    const uint32_t mask = (uint32_t{1} << s) - 1u;
    int32_t x = static_cast<int32_t>(decoder_.code_bits & mask);
    if (s > 0 && x < (int32_t{1} << (s - 1))) x = x - (int32_t{1} << s) + 1;
    return x;
}

JpegEvent JpegStreamParser::complete_coefficient() {
    JpegDecoderState& d = decoder_;
    d.symbol_history[2] = d.symbol_history[1];
    d.symbol_history[1] = d.symbol_history[0];
    d.symbol_history[0] = d.symbol;
    const JpegEvent failure = d.mcu_offset % 64 != 0 ? complete_ac() : complete_dc();
    if (failure != JpegEvent::None) return failure;

    if (d.mcu_offset < 0 || d.mcu_offset > d.mcu_coef_count) return JpegEvent::McuOffsetOutOfRange;
    if (d.mcu_offset == d.mcu_coef_count) {
        d.mcu_offset = 0;
        if (++d.mcu_column >= d.mcus_per_row) d.mcu_column = 0;
    }
    // Cleared only now, because complete_ac() and complete_dc() take the extra bits from
    // code_bits.
    d.code_length = d.symbol_length = 0;
    d.code_bits = 0;
    d.symbol = -1;

    // The fill is also the zigzag index of the next coefficient, which the neighbour prediction
    // uses to index its tables, so it must end up within 0..63. A full block turns into an empty
    // one starting at coef_count.
    d.block_fill = std::max(wrap_sub(d.coef_count, d.block_begin), int32_t{0});
    if (d.block_fill > 63) {
        if (d.block_fill != 64) return JpegEvent::BlockOverfilled;
        d.block_fill = 0;
        d.block_begin = d.coef_count;
    }
    return JpegEvent::None;
}

JpegEvent JpegStreamParser::complete_ac() {
    JpegDecoderState& d = decoder_;
    if (d.symbol == 0) {  // end of block
        // Rounds up to the next block, for example 70 to 128. The store is then padded with zeros
        // to match, so that each block takes 64 entries and neighbours stay at fixed distances.
        d.mcu_offset = (d.mcu_offset + 63) & ~63;
        if (d.mcu_offset < 0 || d.mcu_offset > d.mcu_coef_count || d.mcu_offset > max_mcu_offset) {
            return JpegEvent::McuOffsetOutOfRange;
        }
        while ((d.coef_count & 63) != 0) store(0, 0);
        d.block_begin = d.coef_count;
        return JpegEvent::None;
    }
    // 0xF0, sixteen zeros, takes this path with size 0: fifteen run entries and a zero value.
    const int s = d.symbol & 15;
    const int run = d.symbol >> 4;
    if (s > max_ac_size) return JpegEvent::BadCoefficientSize;
    // The coefficient itself lands at mcu_offset + run: from offset 60 a run of 3 reaches 63, the
    // block's last place, and a run of 4 is refused.
    if ((d.mcu_offset + run) / 64 != d.mcu_offset / 64) return JpegEvent::RunLeavesBlock;
    d.mcu_offset += run + 1;
    // Each skipped zero records how many zeros remain and the size that follows; run 2 with size 3
    // stores 35, then 19.
    for (int k = run; k >= 1; --k) store(0, k * 16 + s);
    // The code holds the size and the first two extra bits: size 3 with bits 101 gives 48 + 12 + 2
    // = 62. With size 1 the missing second bit counts as 0.
    store(extend(s), s * 16 + 12 + static_cast<int>(((d.code_bits << 2) >> s) & 3));
    d.block_size_sum[0] = wrap_add(d.block_size_sum[0], s);
    return JpegEvent::None;
}

JpegEvent JpegStreamParser::complete_dc() {
    JpegDecoderState& d = decoder_;
    if (d.symbol > max_dc_size) return JpegEvent::BadCoefficientSize;
    // A DC code starts at a multiple of 64, so after this step the division below still gives the
    // same block.
    ++d.mcu_offset;
    const int32_t diff = extend(d.symbol);
    const int32_t block = d.mcu_offset / 64;
    const int32_t comp = d.component_of_block(block);
    if (d.mcu_offset < 0 || block >= JpegDecoderState::max_blocks || comp < 0 || comp > 3) {
        return JpegEvent::McuOffsetOutOfRange;
    }
    int32_t& predictor = d.dc_predictor[static_cast<size_t>(comp)];
    predictor = wrap_add(predictor, diff);
    d.last_dc = predictor;
    if ((d.coef_count & 63) != 0) return JpegEvent::MisalignedBlock;
    d.block_begin = d.coef_count;
    // The code is the DC level in steps of 8: -1023 gives 0, 0 gives 127 and 1024 gives 255.
    store(d.last_dc, (wrap_add(d.last_dc, 1023) >> 3) & 255);
    // Entry 0 gathers the sizes of the current block, begun here with the DC size and added to by
    // complete_ac(); entries 1 to 3 keep the sums of the three blocks before it.
    d.block_size_sum[3] = d.block_size_sum[2];
    d.block_size_sum[2] = d.block_size_sum[1];
    d.block_size_sum[1] = d.block_size_sum[0];
    d.block_size_sum[0] = d.symbol;
    return JpegEvent::None;
}

}  // namespace zarvo
