// Shared helpers for the JPEG model's tests: the committed samples and their coefficients, the
// JPEG model driven bit by bit as the ensemble drives it, and small hand-made JPEG streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/core/neural_mixer.h"
#include "model/model_test_support.h"
#include "model/specialised/jpeg/jpeg_coefficient_model.h"
#include "support/fixtures.h"

namespace zarvo::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes read_jpeg_sample(const std::string& name) { return fixture_bytes("jpeg_samples/" + name); }

// The quantized coefficients of a sample's first scan as the JPEG library reads them: absolute DC
// first, zigzag order, blocks in coding order.
inline std::vector<int32_t> read_sample_coefficients(const std::string& name) {
    const Bytes raw = read_jpeg_sample(name);
    std::vector<int32_t> values;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) values.push_back(static_cast<int16_t>(raw[i] | raw[i + 1] << 8));
    return values;
}

// The position of the first marker `code` (its 0xFF), from `from` on; npos when there is none.
inline size_t find_marker(const Bytes& jpeg, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    }
    return std::string::npos;
}

// The first SOS marker of the image itself, found by walking its segments (so not one inside
// an application segment).
inline size_t first_scan_marker(const Bytes& jpeg) {
    size_t at = 2;
    while (at + 3 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA)
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    return at;
}

// The first marker after the first scan's entropy-coded data: neither a stuffed zero nor a restart.
inline size_t marker_after_first_scan(const Bytes& jpeg) {
    const size_t sos = first_scan_marker(jpeg);
    const size_t data = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
    for (size_t i = data; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] & 0xF8) != 0xD0) return i;
    }
    return std::string::npos;
}

inline Bytes spliced(const Bytes& jpeg, size_t at, const Bytes& insert, size_t removed = 0) {
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at + removed), jpeg.end());
    return out;
}

// What one call of the model gave.
struct JpegCall {
    size_t byte;  // the byte being coded (at bit position 0: the one just completed is byte - 1)
    int bit_pos;
    int result;
    bool added_input;
};

// The JPEG model alone, called once per bit as the ensemble calls it, at level 1.
class JpegModelRun {
public:
    explicit JpegModelRun(int level = 1)
        : state_(state_for_level(level)),
          context_(state_, best_kernel_set(), messages_),
          model_(context_),
          mixer_(8, 1, 1, 0, best_kernel_set()) {}

    // Feeds the bytes; `each_call`, when given, sees every call.
    void feed(const Bytes& bytes, const std::function<void(const JpegCall&)>& each_call = {}) {
        for (const uint8_t byte : bytes) {
            for (int k = 7; k >= 0; --k) {
                state_.bit = (byte >> k) & 1;
                state_.advance();
                mixer_.learn(state_.bit);
                const int result = model_.contribute(mixer_);
                if (each_call) {
                    each_call(JpegCall{static_cast<size_t>(state_.byte_pos), state_.bit_pos, result,
                                       mixer_.input_count() == 1});
                }
            }
        }
    }

    const JpegDecoderState& decoder() const { return model_.decoder(); }
    const JpegCoefficientModel& model() const { return model_; }
    const std::string& messages() const { return messages_.collected; }
    // The decoded coefficients of the current image, in store order.
    std::vector<int32_t> coefficients() const {
        std::vector<int32_t> values;
        for (int32_t p = 0; p < decoder().coef_count; ++p) values.push_back(decoder().value_at(p));
        return values;
    }

private:
    ModelState state_;
    CollectingSink messages_;
    ModelContext context_;
    JpegCoefficientModel model_;
    NeuralMixer mixer_;
};

// A hand-made baseline JPEG: SOI, APP0, DQT (table 0: all entries `quant`), SOF0, one DHT with
// DC table 0 and AC table 0 each holding the single one-bit code 0 (DC size 0, end of block),
// SOS, then `data` and EOI. A zero byte of data is four blocks of two bits each.
struct FrameComponent {
    uint8_t id, sampling, quant_selector;
};
struct ScanComponent {
    uint8_t selector, tables;
};

inline Bytes segment(uint8_t code, const Bytes& body) {
    Bytes out(body.size() + 4);
    out[0] = 0xFF;
    out[1] = code;
    out[2] = static_cast<uint8_t>((body.size() + 2) >> 8);
    out[3] = static_cast<uint8_t>(body.size() + 2);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

inline Bytes one_code_tables() {
    Bytes dht;
    for (const uint8_t table : {0x00, 0x10}) {
        dht.push_back(table);
        dht.push_back(1);  // one code of length 1
        for (int i = 1; i < 16; ++i) dht.push_back(0);
        dht.push_back(0);  // its symbol
    }
    return dht;
}

inline Bytes baseline_header(int width, int height, const std::vector<FrameComponent>& frame,
                             const std::vector<ScanComponent>& scan, uint8_t quant = 2) {
    Bytes out = {0xFF, 0xD8};
    const Bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    out.insert(out.end(), app0.begin(), app0.end());
    Bytes dqt = {0x00};
    for (int i = 0; i < 64; ++i) dqt.push_back(quant);
    const Bytes dqt_segment = segment(0xDB, dqt);
    out.insert(out.end(), dqt_segment.begin(), dqt_segment.end());
    // clang-format off
    Bytes sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                 static_cast<uint8_t>(width), static_cast<uint8_t>(frame.size())};
    // clang-format on
    for (const FrameComponent& c : frame) sof.insert(sof.end(), {c.id, c.sampling, c.quant_selector});
    const Bytes sof_segment = segment(0xC0, sof);
    out.insert(out.end(), sof_segment.begin(), sof_segment.end());
    const Bytes dht_segment = segment(0xC4, one_code_tables());
    out.insert(out.end(), dht_segment.begin(), dht_segment.end());
    Bytes sos = {static_cast<uint8_t>(scan.size())};
    for (const ScanComponent& c : scan) sos.insert(sos.end(), {c.selector, c.tables});
    sos.insert(sos.end(), {0, 63, 0});
    const Bytes sos_segment = segment(0xDA, sos);
    out.insert(out.end(), sos_segment.begin(), sos_segment.end());
    return out;
}

inline Bytes with_data(Bytes header, size_t zero_bytes) {
    header.insert(header.end(), zero_bytes, 0x00);
    header.insert(header.end(), {0xFF, 0xD9});
    return header;
}

}  // namespace zarvo::testing
