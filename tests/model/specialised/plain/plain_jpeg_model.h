// A plainly written JPEG model, kept as a test: it follows baseline JPEG streams in the coded
// history, decodes their Huffman-coded coefficients one bit at a time, predicts the next
// coefficient from the neighbouring blocks, and models every bit of the scan from that state.
// Written step by step with no optimisation, so that the production model can be matched
// against it bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/zeroed_array.h"
#include "model/core/estimators.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"

namespace zarvo::plain {

enum class JpegStage : int32_t { Outside = 0, Header = 1, Scan = 2 };

struct HuffmanLengthRow {
    uint32_t first_code;
    uint32_t end_code;
    int32_t value_base;
};

class PlainJpegModel {
public:
    static constexpr int32_t coef_store_size = 131072;
    static constexpr int32_t context_count = 19;

    // The "JPEG %dx%d " message is appended to `messages`.
    PlainJpegModel(const ModelState& state, std::string& messages);
    // Returns the model's result; adds one input to `mixer` when the bit is modelled, none otherwise.
    int run(NeuralMixer& mixer);

    // Clears low bits of larger magnitudes, so that nearby predictions share contexts.
    static int32_t coarsen(int32_t x);

    // Read-only views for tests.
    JpegStage stage() const { return stage_; }
    int32_t scan_flag() const { return scan_flag_; }
    int32_t frame_pos() const { return frame_pos_; }
    int32_t scan_pos() const { return scan_pos_; }
    int32_t scan_data_pos() const { return scan_data_pos_; }
    int32_t dht_count() const { return dht_count_; }
    int32_t quant_table_entry(int32_t table, int32_t k) const {
        return quant_tables_[static_cast<size_t>(table * 64 + k)];
    }
    int32_t block_component(int32_t k) const { return block_component_[static_cast<size_t>(k)]; }
    int32_t block_dc_table(int32_t k) const { return block_dc_table_[static_cast<size_t>(k)]; }
    int32_t block_ac_table(int32_t k) const { return block_ac_table_[static_cast<size_t>(k)]; }
    int32_t block_quant_table(int32_t k) const { return block_quant_table_[static_cast<size_t>(k)]; }
    int32_t mcu_coef_count() const { return mcu_coef_count_; }
    int32_t mcus_per_row() const { return mcus_per_row_; }
    int32_t mcu_column() const { return mcu_column_; }
    uint32_t code_bits() const { return code_bits_; }
    int32_t code_length() const { return code_length_; }
    int32_t symbol() const { return symbol_; }
    int32_t mcu_offset() const { return mcu_offset_; }
    int32_t dc_predictor(int32_t comp) const { return dc_predictor_[static_cast<size_t>(comp)]; }
    int32_t last_dc() const { return last_dc_; }
    int32_t coef_count() const { return coef_count_; }
    int32_t block_begin() const { return block_begin_; }
    int32_t block_fill() const { return block_fill_; }
    int32_t coef_value_at(int32_t position) const { return coef_value_[store_index(position)]; }
    uint8_t coef_code_at(int32_t position) const { return coef_code_[store_index(position)]; }
    int32_t symbol_history(int32_t i) const { return symbol_history_[static_cast<size_t>(i)]; }
    int32_t block_size_sum(int32_t i) const { return block_size_sum_[static_cast<size_t>(i)]; }
    int32_t cosine(int32_t k, int32_t n) const { return cosine_table_[static_cast<size_t>(k * 8 + n)]; }
    int32_t neighbour_distance() const { return neighbour_distance_; }
    int32_t coef_prediction(int32_t i) const { return coef_prediction_[static_cast<size_t>(i)]; }
    int32_t lookup_phase() const { return lookup_phase_; }
    bool modelling_created() const { return modelling_ != nullptr; }
    // The context hashes of the latest lookup; only once the modelling exists.
    uint32_t context_hash(int32_t i) const { return modelling_->context_hash[static_cast<size_t>(i)]; }
    // Where entry i of slot_ref points, as a byte offset into the slot table, and the bytes there.
    int64_t slot_ref_offset(int32_t i) const {
        return modelling_->slot_ref[static_cast<size_t>(i)] - modelling_->slot_table.data();
    }
    uint8_t slot_table_byte(int64_t offset) const { return modelling_->slot_table[static_cast<size_t>(offset)]; }

private:
    using Block = std::array<std::array<int32_t, 8>, 8>;

    // The objects that model the scan's bits, created the first time a scan is modelled.
    struct Modelling {
        explicit Modelling(int32_t mem_unit);
        ZeroedArray<uint8_t, 64> slot_table;
        ZeroedArray<uint32_t> context_hash;
        ZeroedArray<uint8_t*> slot_ref;
        StateEstimator slot_estimators[context_count];
        NeuralMixer jpeg_mixer;
        SecondaryEstimator code_refiner;
        SecondaryEstimator coef_refiner;
    };

    static size_t store_index(int32_t position) { return static_cast<uint32_t>(position) & (coef_store_size - 1); }
    uint8_t byte_at(int32_t position) const { return state_.history.at(static_cast<uint32_t>(position)); }
    uint8_t back(int k) const { return state_.back(k); }

    // Each returns false when the call must end now (the model switched off, or has nothing to do).
    bool parse_markers();
    bool set_up_scan();
    bool decode_bit();
    bool complete_coefficient();
    int switch_off();

    void store(int32_t value, int32_t code);
    int32_t extend(int32_t s) const;
    void predict_neighbours();
    int32_t quant_entry(int32_t block, int32_t i) const;
    Block dequantize(int32_t position, int32_t entries, int32_t block) const;
    Block integer_idct(const Block& f) const;
    Block integer_fdct(const Block& x) const;

    int model(NeuralMixer& mixer);
    void compute_context_hashes(int32_t comp, int32_t block_coef, uint32_t code_prefix);
    uint8_t* find_slot(uint32_t h);

    const ModelState& state_;
    std::string& messages_;

    JpegStage stage_ = JpegStage::Outside;
    int32_t scan_flag_ = 0;
    int32_t skip_left_ = 0;

    int32_t frame_pos_ = 0;
    int32_t scan_pos_ = 0;
    int32_t scan_data_pos_ = 0;
    ZeroedArray<int32_t> dht_pos_;
    int32_t dht_count_ = 0;

    std::array<int32_t, 2048> quant_tables_{};
    int32_t dqt_offset_ = -1;
    int32_t dqt_limit_ = 0;
    int32_t dqt_id_ = 0;

    ZeroedArray<HuffmanLengthRow> huffman_rows_;
    ZeroedArray<uint8_t> huffman_values_;

    std::array<int32_t, 10> block_dc_table_{};
    std::array<int32_t, 10> block_ac_table_{};
    ZeroedArray<int32_t> block_component_;
    std::array<int32_t, 10> block_quant_table_{};
    int32_t mcu_coef_count_ = 0;
    int32_t mcus_per_row_ = 0;
    int32_t mcu_column_ = 0;

    uint32_t code_bits_ = 0;
    int32_t code_length_ = 0;
    int32_t symbol_ = -1;
    int32_t symbol_length_ = 0;
    int32_t mcu_offset_ = 0;
    ZeroedArray<int32_t> dc_predictor_;
    int32_t last_dc_ = 0;

    ZeroedArray<int32_t> coef_value_;
    ZeroedArray<uint8_t> coef_code_;
    int32_t coef_count_ = 0;
    int32_t block_begin_ = 0;
    int32_t block_fill_ = 0;

    std::array<int32_t, 3> symbol_history_{};
    std::array<int32_t, 4> block_size_sum_{};

    std::array<int32_t, 64> cosine_table_{};
    Block above_extrapolation_{};
    Block left_extrapolation_{};
    int32_t neighbour_distance_ = 0;
    std::array<int32_t, 3> coef_prediction_{};

    int32_t lookup_phase_ = 2;
    std::unique_ptr<Modelling> modelling_;
};

}  // namespace zarvo::plain
