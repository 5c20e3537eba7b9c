// RgbImageModel: pixel data of uncompressed images with three bytes per pixel (and of 8-bit grey
// TIFF images). It recognises BMP and little-endian TIFF headers in the coded history and, while
// the pixel data is coded, predicts each byte from the same channel of the neighbouring pixels.
//
// What the header tests accept is fixed by the archive format, odd parts included: a row is
// three bytes per pixel of the width rounded up to four pixels (not the bitmap's padded row), a
// 32-bit bitmap is read as if it had three bytes per pixel, and the last entry of a TIFF
// directory is never read. Header fields come straight from the data, so every product wraps in
// 32 bits and every history read goes through the history's mask.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "model/core/context_hash_model.h"
#include "model/core/estimators.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/core/probability.h"

namespace zarvo {

class RgbImageModel {
public:
    static constexpr int estimator_count = 6;
    static constexpr int hashed_context_count = 8;
    // Inputs added on every call while an image is active, none otherwise.
    static constexpr int input_count = estimator_count + 6 * hashed_context_count;
    // At the start of a run the model is active for the rest of the first byte, before any
    // context exists: only the direct tables add their inputs.
    static constexpr int contextless_input_count = estimator_count;

    explicit RgbImageModel(ModelContext& context);

    // Once per coded bit: the bytes per image row while image data is modelled, else 0. Outside
    // images nothing changes within a byte, so its last seven bits return at once.
    int contribute(NeuralMixer& mixer) {
        if (state_.bit_pos != 0 && state_.byte_pos > image_end_) return 0;
        return model_bit(mixer);
    }

    // The model's state, for tests.
    int32_t row_width() const { return row_width_; }
    int32_t image_end() const { return image_end_; }
    int32_t tiff_header_at() const { return tiff_header_at_; }
    const DirectEstimator& estimator(int i) const { return estimators_[i]; }

private:
    uint8_t back(uint32_t k) const { return state_.back(k); }
    uint32_t le16(uint32_t p) const;
    uint32_t le32(uint32_t p) const;

    void test_bmp_header();
    void test_tiff_header();
    void read_tiff_directory();
    void set_contexts();
    int model_bit(NeuralMixer& mixer);
    void announce(const char* text, int length);

    ModelContext& context_;
    const ModelState& state_;
    int32_t row_width_ = 0;
    int32_t image_end_ = 0;
    int32_t tiff_header_at_ = 0;
    DirectEstimator estimators_[estimator_count];
    ContextHashModel pixel_contexts_;
};

}  // namespace zarvo
