// A plainly written image model for 24-bit BMP and little-endian TIFF pixel data, kept as a
// test: the optimised model is matched against it bit for bit. One step after the other, no
// shortcuts; every product and offset that may wrap is done in uint32_t.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"
#include "model/core/pseudo_random.h"

namespace zarvo::plain {

// A small adaptive table of 16-bit probabilities indexed by a base chosen per byte plus the
// partial byte; trains the entry of the previous bit, then adds one input.
class PlainDirectEstimator {
public:
    explicit PlainDirectEstimator(int32_t n);

    void set_base(int32_t cx) { context_ = cx; }
    void contribute(NeuralMixer& mixer, int bit, int partial_byte);

    int32_t base() const { return context_; }
    int32_t current() const { return current_; }
    int32_t size() const { return entries_.size(); }
    uint16_t entry(int32_t i) const { return entries_[static_cast<size_t>(i)]; }

private:
    ZeroedArray<uint16_t> entries_;
    int32_t context_ = 0;
    int32_t current_ = 0;
};

class PlainImageModel {
public:
    static constexpr int estimator_count = 6;
    static constexpr int hashed_context_count = 8;
    static constexpr int inputs_while_active = estimator_count + 6 * hashed_context_count;

    // Messages the model prints ("BMP %dx%d ", "TIFF %dx%dx%d ") are appended to `messages`.
    PlainImageModel(const ModelState& state, PseudoRandom& random, std::string& messages);

    // Returns row_width while active, else 0; adds 54 inputs while active, none otherwise.
    int run(NeuralMixer& mixer);

    int32_t row_width() const { return row_width_; }
    int32_t image_end() const { return image_end_; }
    int32_t tiff_header_at() const { return tiff_header_at_; }
    // The values handed to the hash model and the estimators at the last byte boundary.
    uint32_t context_value(int i) const { return context_values_[static_cast<size_t>(i)]; }
    const PlainDirectEstimator& estimator(int i) const { return estimators_[static_cast<size_t>(i)]; }
    const ContextHashModel& hash_model() const { return hash_model_; }

private:
    uint8_t buf(uint32_t k) const;
    uint32_t le16(uint32_t p) const;
    uint32_t le32(uint32_t p) const;

    void detect_bmp();
    void detect_tiff();
    void read_tiff_directory();
    void set_contexts();

    const ModelState& state_;
    std::string& messages_;
    std::array<PlainDirectEstimator, estimator_count> estimators_;
    ContextHashModel hash_model_;

    int32_t row_width_ = 0;
    int32_t image_end_ = 0;
    int32_t tiff_header_at_ = 0;
    std::array<uint32_t, hashed_context_count> context_values_{};
};

}  // namespace zarvo::plain
