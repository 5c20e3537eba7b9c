// JpegStreamParser: follows a JPEG image in the coded history marker by marker, builds its
// Huffman tables and MCU layout when the scan data begins, and decodes the scan one bit at a
// time in step with the coder, storing every decoded coefficient.
//
// It reads nothing but bytes already coded, so compressor and decompressor follow the same
// image. Whatever it cannot follow switches it off silently until the next start of image; every
// array index is bounded and every position is a 32-bit value that wraps, whatever the input.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/model_context.h"

namespace zarvo {

enum class JpegStage { Outside = 0, Header = 1, Scan = 2 };

// What the parser meets, and why it switches off: counted by the JPEG fuzz target, which builds
// with ZARVO_JPEG_EVENTS and sets the observer; compiled to nothing in the product.
enum class JpegEvent {
    None,  // nothing to note: go on
    ImageFound,
    ScanHeader,
    NotBaseline,
    DecodingStarted,
    CoefficientDecoded,
    Restart,
    // Switch-offs:
    NoHuffmanTables,
    HuffmanSegmentMismatch,
    HuffmanValuesOverrun,
    TooManyComponents,
    BadComponent,
    NoMatchingComponent,
    CodeTooLong,
    InvalidCode,
    BadCoefficientSize,
    RunLeavesBlock,
    MisalignedBlock,
    McuOffsetOutOfRange,
    BlockOverfilled,
    MarkerAfterScan,
    ModelGuard,
    Count
};

#if defined(ZARVO_JPEG_EVENTS)
extern void (*jpeg_event_observer)(JpegEvent event);
inline void note_jpeg_event(JpegEvent event) {
    if (jpeg_event_observer != nullptr) jpeg_event_observer(event);
}
#else
inline void note_jpeg_event(JpegEvent) {}
#endif

// The codes of one length of one table: first_code .. end_code - 1, the symbol of code x at
// huffman_values[value_base + x - first_code].
struct HuffmanLengthRow {
    uint32_t first_code;
    uint32_t end_code;
    int32_t value_base;
};

// Standard JPEG zigzag order: the row (vertical frequency) and column of each zigzag index.
inline constexpr uint8_t zigzag_row[64] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6,
                                           5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2,
                                           3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};
inline constexpr uint8_t zigzag_column[64] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0,
                                              1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7,
                                              6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};

// Positions are stream positions (byte_pos values); sums of positions wrap like 32-bit integers.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The decoder's whole state: what the neighbour prediction and the coefficient modelling read.
struct JpegDecoderState {
    static constexpr int max_blocks = 10;
    static constexpr int max_dht_segments = 8;
    static constexpr int table_count = 8;  // class (DC 0, AC 1) x 4 + id
    static constexpr int quant_table_count = 32;
    static constexpr int32_t store_size = 131072;
    static constexpr int32_t store_mask = store_size - 1;

    JpegDecoderState();

    JpegStage stage = JpegStage::Outside;
    int scan_flag = 0;
    int32_t skip_left = 0;

    int32_t frame_pos = 0;
    int32_t scan_pos = 0;
    int32_t scan_data_pos = 0;
    ZeroedArray<int32_t> dht_pos;
    int dht_count = 0;

    // Indexed by the whole table byte of the segment: 32 tables of 64 entries, zigzag order.
    int32_t quant_tables[quant_table_count * 64] = {};
    int32_t dqt_offset = -1;
    int32_t dqt_limit = 0;
    int dqt_id = 0;

    ZeroedArray<HuffmanLengthRow> huffman_rows;
    ZeroedArray<uint8_t> huffman_values;

    int block_dc_table[max_blocks] = {};
    int block_ac_table[max_blocks] = {};
    ZeroedArray<int32_t> block_component;
    int block_quant_table[max_blocks] = {};
    int32_t mcu_coef_count = 0;
    int32_t mcus_per_row = 0;
    int32_t mcu_column = 0;

    uint32_t code_bits = 0;
    int code_length = 0;
    int symbol = -1;
    int symbol_length = 0;
    int32_t mcu_offset = 0;
    ZeroedArray<int32_t> dc_predictor;
    int32_t last_dc = 0;

    ZeroedArray<int32_t> coef_value;
    ZeroedArray<uint8_t> coef_code;
    int32_t coef_count = 0;
    int32_t block_begin = 0;
    int32_t block_fill = 0;

    int symbol_history[3] = {};
    int32_t block_size_sum[4] = {};

    // The scan component of MCU block k; above 3 (which no layout stores) for a block outside
    // the MCU's ten, so that a caller's bound check fails instead of reading past the layout.
    int32_t component_of_block(int32_t k) const {
        return k >= 0 && k < max_blocks ? block_component[static_cast<size_t>(k)] : 4;
    }
    // The 64 quantization entries (zigzag order) of MCU block k's frame component. A selector
    // that no table answers to reads as an all-zero table.
    const int32_t* quant_table_of_block(int32_t k) const;
    int32_t value_at(int32_t position) const { return coef_value[static_cast<size_t>(position & store_mask)]; }
    uint8_t code_at(int32_t position) const { return coef_code[static_cast<size_t>(position & store_mask)]; }
};

class JpegStreamParser {
public:
    // What one bit's parsing leaves for the modelling.
    struct Step {
        bool model;                  // the scan is being followed: model this bit
        bool coefficient_completed;  // a coefficient was stored: predict the next one
    };

    explicit JpegStreamParser(ModelContext& context);

    // Once per coded bit: latches the result, skips segments, parses markers at byte boundaries,
    // sets the scan up at its first bit and feeds the bit just coded to the Huffman decoder.
    Step advance();

    // Stops following the image until the next start of image.
    void switch_off(JpegEvent reason) {
        note_jpeg_event(reason);
        decoder_.stage = JpegStage::Outside;
    }

    const JpegDecoderState& decoder() const { return decoder_; }
    int scan_flag() const { return decoder_.scan_flag; }
    bool outside() const { return decoder_.stage == JpegStage::Outside; }

private:
    enum class Decoded { Incomplete, Completed, SwitchedOff };

    uint8_t byte_at(int32_t position) const { return state_.history.at(static_cast<uint32_t>(position)); }
    uint8_t back(int k) const { return state_.back(k); }

    // False when the model is (or now is) outside any image.
    bool parse_markers();
    void reset_for_image();
    void read_quantization_byte();
    void restart();
    // False when the tables or the layout cannot be followed (switched off), or when the image
    // has no baseline frame and is not decoded.
    bool set_up_scan();
    // These return the reason they cannot go on, or None.
    JpegEvent read_huffman_segment(int32_t p);
    JpegEvent build_mcu_layout();
    Decoded decode_bit();
    JpegEvent complete_coefficient();
    JpegEvent complete_ac();
    JpegEvent complete_dc();
    void store(int32_t value, int code);
    int32_t extend(int s) const;
    Decoded off(JpegEvent reason) {
        switch_off(reason);
        return Decoded::SwitchedOff;
    }

    const ModelState& state_;
    MessageSink& messages_;
    JpegDecoderState decoder_;
};

}  // namespace zarvo
