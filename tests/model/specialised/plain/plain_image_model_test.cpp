#include "model/specialised/plain/plain_image_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/core/probability.h"
#include "model/model_test_support.h"
#include "model/specialised/plain/image_fixtures.h"

namespace zarvo::plain {
namespace {

using fixtures::Bytes;

// What one call of the model did.
struct Call {
    int32_t pos;
    int bit_pos;
    int bit;
    int result;
    int inputs;
    const int16_t* first_input;
};

// Codes bytes bit by bit the way the ensemble calls the model: the state advances, the mixer
// trains and clears, a bias input goes first, then the model adds its inputs.
class Driver {
public:
    explicit Driver(int level) : state_(testing::state_for_level(level)), mixer_(64, 1, 1, 0, best_kernel_set()) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void code(const Bytes& bytes, const std::function<void(const Call&)>& at_call = {}) {
        for (uint8_t byte : bytes) {
            for (int k = 7; k >= 0; --k) {
                state_.bit = (byte >> k) & 1;
                state_.advance();
                if (!model_) model_.emplace(state_, random_, messages_);
                mixer_.learn(state_.bit);
                mixer_.add_input(256);
                const int result = model_->run(mixer_);
                // clang-format off
                const Call call{state_.byte_pos,  state_.bit_pos, state_.bit, result, mixer_.input_count() - 1,
                                mixer_.inputs() + 1};
                // clang-format on
                if (at_call) at_call(call);
                mixer_.select(0, 1);
                mixer_.predict(state_.bit);
            }
        }
    }

    const PlainImageModel& model() const { return *model_; }
    const std::string& messages() const { return messages_; }

private:
    ModelState state_;
    PseudoRandom random_;
    std::string messages_;
    NeuralMixer mixer_;
    std::optional<PlainImageModel> model_;
};

constexpr int active_inputs = PlainImageModel::inputs_while_active;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) fixtures::append(out, p);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Whole images at several levels: the inputs on every bit, the result, the active span.

struct ImageCase {
    const char* name;
    Bytes image;  // placed after 300 bytes of noise
    int32_t row_width;
    int32_t first_active;  // byte_pos of the first active byte boundary
    int32_t last_active;   // the last byte_pos at which the model is active
    const char* message;
};

std::vector<ImageCase> image_cases() {
    fixtures::TiffFields grey{64, 48, 1};
    return {
        // 300 + 54 header bytes; 40 pixels of 3 bytes, 30 rows.
        {"Bmp24", fixtures::bmp24(40, 30), 120, 354, 354 + 120 * 30, "BMP 40x30 "},
        // 30 pixels round up to 32: 96 bytes per row, while the file stores 92.
        {"Bmp24OddWidth", fixtures::bmp24(30, 20), 96, 354, 354 + 96 * 20, "BMP 32x20 "},
        // Four bytes per pixel in the file, three in the model.
        {"Bmp32", fixtures::bmp32(20, 20), 60, 354, 354 + 60 * 20, "BMP 20x20 "},
        // The signature ends at 304; the directory is read 200 bytes later.
        {"TiffRgb", fixtures::tiff_image({32, 32, 3}), 96, 504, 304 + 32 * 32 * 3, "TIFF 32x32x3 "},
        {"TiffGrey", fixtures::tiff_image(grey), 64, 504, 304 + 64 * 48, "TIFF 64x48x1 "},
    };
}

TEST(PlainImageModelRun, InputsOnEveryBitAtEveryLevel) {
    for (const ImageCase& c : image_cases()) {
        for (int level : {1, 5, 8}) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
            Driver driver(level);
            const Bytes data = concat({fixtures::noise(300), c.image, fixtures::noise(700, 99)});
            int32_t active_bytes = 0;
            driver.code(data, [&](const Call& call) {
                const bool first_byte = call.pos == 0;
                const bool active = call.pos >= c.first_active && call.pos <= c.last_active;
                const int expected_inputs = first_byte ? 6 : active ? active_inputs : 0;
                ASSERT_EQ(call.inputs, expected_inputs) << "pos " << call.pos << " bit " << call.bit_pos;
                ASSERT_EQ(call.result, active ? c.row_width : 0) << "pos " << call.pos;
                if (active && call.bit_pos == 0) ++active_bytes;
            });
            EXPECT_EQ(active_bytes, c.last_active - c.first_active + 1);
            EXPECT_EQ(driver.model().row_width(), 0);
            EXPECT_EQ(driver.messages(), c.message);
        }
    }
}

TEST(PlainImageModelRun, FirstByteOfRunAddsOnlyTheEstimators) {
    Driver driver(1);
    std::vector<Call> calls;
    std::vector<std::vector<int16_t>> inputs;
    driver.code({0x5A, 0x00}, [&](const Call& call) {
        calls.push_back(call);
        inputs.emplace_back(call.first_input, call.first_input + call.inputs);
    });
    // Bits 1..7 of byte 0 are coded with pos 0 = image_end: active, no hashed contexts yet.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(calls[i].pos, 0);
        EXPECT_EQ(calls[i].inputs, 6) << i;
        EXPECT_EQ(calls[i].result, 0);
    }
    // The very first call reads untouched entries of 32768: logit(2048) = 1 each.
    EXPECT_EQ(inputs[0], std::vector<int16_t>(6, 1));
    // From the first byte boundary on the model is idle.
    for (size_t i = 7; i < calls.size(); ++i) EXPECT_EQ(calls[i].inputs, 0) << i;
    EXPECT_EQ(driver.messages(), "");
}

TEST(PlainImageModelRun, EstimatorInputsPrecedeHashedOnes) {
    Driver driver(1);
    bool checked = false;
    driver.code(concat({{0x00}, fixtures::bmp24(8, 8)}), [&](const Call& call) {
        if (call.pos != 55 || call.bit_pos != 0) return;
        checked = true;
        ASSERT_EQ(call.inputs, active_inputs);
        // Six untouched estimator entries (logit(2048) = 1), then the first context's run input,
        // 0 for a context never completed.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(call.first_input[i], 1) << i;
        EXPECT_EQ(call.first_input[6], 0);
    });
    EXPECT_TRUE(checked);
}

// ---------------------------------------------------------------------------------------------
// Bitmap headers, ordinary and hostile.

struct BmpCase {
    const char* name;
    fixtures::BmpFields fields;
    bool recognised;
    int32_t row_width;   // the value after the call at the header's boundary
    int32_t end_offset;  // image_end - header end, when recognised
    const char* message;
};

TEST(PlainImageModelBmp, Headers) {
    const std::vector<BmpCase> cases = {
        // 5 pixels round up to 8: 24 bytes per row, 96 for 4 rows.
        {"WidthNotMultipleOf4", {5, 4}, true, 24, 96, "BMP 8x4 "},
        {"WidthMultipleOf4", {8, 4}, true, 24, 96, "BMP 8x4 "},
        // Top-down rows: the end lies before the header end, so the model stays idle.
        {"NegativeHeight", {4, -4}, true, 0, -48, "BMP 4x-4 "},
        {"ThirtyTwoBit", {4, 4, 32}, true, 12, 48, "BMP 4x4 "},
        {"BitsPerPixelNotExamined", {4, 4, 8}, true, 12, 48, "BMP 4x4 "},
        {"OtherPixelOffset", {4, 4, 24, 138}, false, 0, 0, ""},
        {"OtherInfoHeader", {4, 4, 24, 54, 124}, false, 0, 0, ""},
        {"Compressed", {4, 4, 24, 54, 40, 1}, false, 0, 0, ""},
        // Hostile sizes: wrapped products, negative and huge values.
        {"ZeroWidth", {0, 4}, true, 0, 0, "BMP 0x4 "},
        {"WidthMinusOne", {-1, 4}, true, 0, 0, "BMP 0x4 "},
        {"NegativeWidth", {-5, 4}, true, 0, -48, "BMP -4x4 "},
        {"NegativeWidthAndHeight", {-5, -4}, true, -12, 48, "BMP -4x-4 "},
        {"WidthRoundsPastInt32", {INT32_MAX, 4}, true, INT32_MIN, 0, "BMP -715827882x4 "},
        {"MostNegativeWidth", {INT32_MIN, 4}, true, INT32_MIN, 0, "BMP -715827882x4 "},
        {"RowTooWide", {0x10000, 1}, true, 196608, 0, ""},
        {"RowJustTooWide", {0xFFFF, 1}, true, 196608, 0, ""},
        {"WidestRow", {0xFFFC, 1}, true, 196596, 196596, "BMP 65532x1 "},
        {"TooManyRows", {4, 0x10000}, true, 12, 0, ""},
        {"MostNegativeHeight", {4, INT32_MIN}, true, 12, 0, "BMP 4x-2147483648 "},
        {"SizeWrapsNegative", {0xFFFC, 0xFFFF}, true, 0, -983028, "BMP 65532x65535 "},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver(1);
        const int32_t header_end = 300 + 54;
        const int32_t image_end = c.recognised ? header_end + c.end_offset : 0;
        bool saw_header = false;
        const Bytes data = concat({fixtures::noise(300), fixtures::bmp_header(c.fields), fixtures::noise(3000, 7)});
        driver.code(data, [&](const Call& call) {
            if (call.pos == header_end && call.bit_pos == 0) {
                saw_header = true;
                EXPECT_EQ(driver.model().row_width(), c.row_width);
                EXPECT_EQ(driver.model().image_end(), image_end);
                EXPECT_EQ(driver.messages(), c.message);
            }
            if (call.pos == 0) return;
            const bool active = call.pos >= header_end && call.pos <= image_end;
            ASSERT_EQ(call.inputs, active ? active_inputs : 0) << "pos " << call.pos;
            ASSERT_EQ(call.result, active ? c.row_width : 0) << "pos " << call.pos;
        });
        EXPECT_TRUE(saw_header);
        EXPECT_EQ(driver.messages(), c.message);
    }
}

// ---------------------------------------------------------------------------------------------
// TIFF headers and directories, ordinary and hostile.

struct TiffCase {
    const char* name;
    fixtures::TiffFields fields;
    int32_t row_width;                  // after the directory is read
    std::optional<int32_t> end_offset;  // image_end - tiff_header_at; none: image_end untouched (0)
    bool kept;                          // tiff_header_at still set after the directory
    const char* message;
};

fixtures::Bytes tiff_with_entry_count(fixtures::TiffFields f, uint16_t entry_count) {
    Bytes out = fixtures::tiff_image(f);
    out[8] = static_cast<uint8_t>(entry_count);
    out[9] = static_cast<uint8_t>(entry_count >> 8);
    return out;
}

TEST(PlainImageModelTiff, Directories) {
    auto f = [](int32_t width, int32_t height, int samples) {
        fixtures::TiffFields t{width, height, samples};
        // Hostile sizes get a few kilobytes of pixels, not what the header claims.
        if (int64_t{width} * height * samples > 8192 || width <= 0 || height <= 0) t.pixel_bytes = 4096;
        return t;
    };
    auto with = [](fixtures::TiffFields t, auto change) {
        change(t);
        return t;
    };
    const std::vector<TiffCase> cases = {
        {"Rgb", f(32, 32, 3), 96, 3072, true, "TIFF 32x32x3 "},
        {"GreyWithSamples", f(64, 48, 1), 64, 3072, true, "TIFF 64x48x1 "},
        // Without a SamplesPerPixel entry the sample count stays 0.
        {"GreyWithoutSamples", with(f(64, 48, 1), [](auto& t) { t.state_samples = false; }), 0, {}, false, ""},
        {"RgbWithoutSamples", with(f(32, 32, 3), [](auto& t) { t.state_samples = false; }), 0, {}, false, ""},
        // Only the four tags of interest, SamplesPerPixel last: never read.
        {"SamplesIsLastEntry", with(f(32, 32, 3), [](auto& t) { t.strip_entries = false; }), 0, {}, false, ""},
        {"ShortWidth", with(f(32, 32, 3), [](auto& t) { t.width_type = 3; }), 96, 3072, true, "TIFF 32x32x3 "},
        {"RationalWidth", with(f(32, 32, 3), [](auto& t) { t.width_type = 5; }), 0, {}, false, ""},
        {"WidthCountTwo", with(f(32, 32, 3), [](auto& t) { t.width_count = 2; }), 0, {}, false, ""},
        {"Compressed", with(f(32, 32, 3), [](auto& t) { t.compression = 5; }), 0, {}, false, ""},
        {"TwoSamples", f(32, 32, 2), 0, {}, false, ""},
        {"FourSamples", f(32, 32, 4), 0, {}, false, ""},
        // Accepted, but it ends before the directory is read.
        {"EndsBeforeDirectoryRead", f(10, 6, 3), 0, 180, false, ""},
        // Ending at the very byte of the directory read is not beyond it: rejected too.
        {"EndsAtDirectoryRead", f(10, 20, 1), 0, 200, false, ""},
        {"ZeroWidth", f(0, 32, 3), 0, {}, false, ""},
        {"NegativeWidth", f(-1, 32, 3), 0, {}, false, ""},
        {"NegativeHeight", f(32, -32, 3), 0, {}, false, ""},
        // Products wrap in 32 bits.
        {"AreaWrapsToZero", f(65536, 65536, 1), 0, {}, false, ""},
        {"AreaWrapsNegative", f(46341, 46341, 1), 0, {}, false, ""},
        {"AreaNegativeButEndPositive", f(65536, 49152, 3), 0, {}, false, ""},
        {"HugeArea", f(65536, 16384, 1), 65536, 1 << 30, true, "TIFF 65536x16384x1 "},
        {"EndWrapsNegative", f(0x40000000, 1, 3), 0, -0x40000000, false, ""},
        {"HugeRow", f(0x20000000, 1, 3), 0x60000000, 0x60000000, true, "TIFF 536870912x1x3 "},
    };
    for (const TiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver(1);
        const int32_t at = 300 + 4;
        const int32_t image_end = c.end_offset ? at + *c.end_offset : 0;
        bool saw_directory = false;
        const Bytes data = concat({fixtures::noise(300), fixtures::tiff_image(c.fields), fixtures::noise(2000, 3)});
        driver.code(data, [&](const Call& call) {
            if (call.bit_pos != 0) return;
            if (call.pos == at) {
                EXPECT_EQ(driver.model().tiff_header_at(), at);
            }
            if (call.pos == at + 200) {
                saw_directory = true;
                EXPECT_EQ(driver.model().row_width(), c.row_width);
                EXPECT_EQ(driver.model().image_end(), image_end);
                EXPECT_EQ(driver.model().tiff_header_at(), c.kept ? at : 0);
                EXPECT_EQ(driver.messages(), c.message);
            }
            if (call.pos <= at + 200) return;
            const bool active = call.pos <= image_end;
            ASSERT_EQ(call.inputs, active ? active_inputs : 0) << "pos " << call.pos;
            ASSERT_EQ(call.result, active ? c.row_width : 0) << "pos " << call.pos;
        });
        EXPECT_TRUE(saw_directory);
        EXPECT_EQ(driver.messages(), c.message);
    }
}

TEST(PlainImageModelTiff, EntryCountField) {
    struct CountCase {
        const char* name;
        bool strip_entries;
        uint16_t entry_count;
        int32_t row_width;
    };
    // The standard directory has 9 entries; the short one 4 (width, height, compression, samples).
    const std::vector<CountCase> cases = {
        {"None", true, 0, 0},
        {"One", true, 1, 0},
        {"TrueCount", true, 9, 96},
        // Only the first 16 entries fit before the directory is read; the rest is never looked at.
        {"Largest", true, 0xFFFF, 96},
        {"ShortDirectory", false, 4, 0},
        // One more than the directory holds: now its last real entry is read.
        {"ShortDirectoryCountedOneMore", false, 5, 96},
        {"ShortDirectoryCountedOneLess", false, 3, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TiffFields fields{32, 32, 3};
        fields.strip_entries = c.strip_entries;
        Driver driver(1);
        const int32_t at = 300 + 4;
        driver.code(concat({fixtures::noise(300), tiff_with_entry_count(fields, c.entry_count)}),
                    [&](const Call& call) {
                        if (call.pos == at + 200 && call.bit_pos == 0) {
                            EXPECT_EQ(driver.model().row_width(), c.row_width);
                            EXPECT_EQ(call.inputs, c.row_width > 0 ? active_inputs : 0);
                        }
                    });
        EXPECT_EQ(driver.messages(), c.row_width > 0 ? "TIFF 32x32x3 " : "");
    }
}

TEST(PlainImageModelTiff, SignatureAndFirstDirectoryOffset) {
    fixtures::TiffFields elsewhere{32, 32, 3};
    elsewhere.directory_at_8 = false;
    Bytes big_endian{'M', 'M', 0, 42, 0, 0, 0, 8};
    fixtures::append(big_endian, Bytes(300, 0x40));
    struct SignatureCase {
        const char* name;
        Bytes file;
        int32_t at_after_signature;  // tiff_header_at while the offset is being coded
        int32_t at_after_offset;     // tiff_header_at once the offset is complete
    };
    const std::vector<SignatureCase> cases = {
        {"DirectoryAt8", fixtures::tiff_image({32, 32, 3}), 304, 304},
        {"DirectoryElsewhere", fixtures::tiff_image(elsewhere), 304, 0},
        {"BigEndian", big_endian, 0, 0},
    };
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver(1);
        driver.code(concat({fixtures::noise(300), c.file}), [&](const Call& call) {
            if (call.bit_pos != 0) return;
            if (call.pos >= 304 && call.pos < 308) {
                EXPECT_EQ(driver.model().tiff_header_at(), c.at_after_signature);
            }
            if (call.pos >= 308 && call.pos <= 600) {
                EXPECT_EQ(driver.model().tiff_header_at(), c.at_after_offset);
            }
        });
        EXPECT_EQ(driver.messages(), c.at_after_offset != 0 ? "TIFF 32x32x3 " : "");
    }
}

TEST(PlainImageModelTiff, SignatureInsideActiveBitmap) {
    struct InsideCase {
        const char* name;
        fixtures::TiffFields tiff;
        int32_t row_width;  // after the directory is read
        int32_t image_end;
        const char* message;
    };
    fixtures::TiffFields rejected{16, 16, 3};
    rejected.compression = 5;
    // The bitmap: header end 354, 64 pixels of 3 bytes in 64 rows, so active up to 354 + 12288.
    // The TIFF bytes overwrite its pixels from pos 1354 on: signature complete at 1358.
    const std::vector<InsideCase> cases = {
        {"Rejected", rejected, 0, 354 + 192 * 64, "BMP 64x64 TIFF 16x16x3 "},
        {"Accepted", {32, 32, 3}, 96, 1358 + 3072, "BMP 64x64 TIFF 32x32x3 "},
    };
    for (const InsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = concat({fixtures::noise(300), fixtures::bmp24(64, 64), fixtures::noise(500, 5)});
        const Bytes tiff = fixtures::tiff_image(c.tiff);
        std::copy(tiff.begin(), tiff.end(), data.begin() + 1354);
        Driver driver(5);
        driver.code(data, [&](const Call& call) {
            if (call.pos < 354) return;
            if (call.pos < 1558) {
                ASSERT_EQ(call.result, 192) << "pos " << call.pos;
                ASSERT_EQ(call.inputs, active_inputs);
                return;
            }
            if (call.pos == 1558 && call.bit_pos == 0) {
                EXPECT_EQ(driver.model().row_width(), c.row_width);
                EXPECT_EQ(driver.model().image_end(), c.image_end);
                // A directory that is rejected while an image lies ahead keeps its signature.
                EXPECT_EQ(driver.model().tiff_header_at(), 1358);
                EXPECT_EQ(driver.messages(), c.message);
            }
            const bool active = call.pos <= c.image_end;
            ASSERT_EQ(call.result, active ? c.row_width : 0) << "pos " << call.pos;
            ASSERT_EQ(call.inputs, active ? active_inputs : 0) << "pos " << call.pos;
        });
        EXPECT_EQ(driver.messages(), c.message);
    }
}

// ---------------------------------------------------------------------------------------------
// Contexts and estimators.

TEST(PlainImageModelContexts, ValuesFromTheNeighbours) {
    struct Neighbourhood {
        const char* name;
        int left, up, up_left, up_right, c1, c2, b6, up2;
        int32_t bases[6];
        uint32_t mean, lv_high;  // the arguments of the last hashed context
    };
    // Sum of squares minus sum^2 / 4 for the first row: (102700 - 55225) >> 2 = 11868, lv 216.
    // clang-format off
    const std::vector<Neighbourhood> cases = {
        {"Negative predictions keep their low bits", 10, 10, 200, 250, 77, 130, 220, 0,
         {0x0A00, 0xA600, 0x9C00, 0x0A00, 0x8D00, 0x1BA00}, 117, 6},
        {"Flat", 100, 100, 100, 100, 100, 100, 100, 100, {0x6400, 0x3200, 0x3200, 0x3200, 0x3200, 0x3200}, 100, 0},
    };
    // clang-format on
    for (const Neighbourhood& n : cases) {
        SCOPED_TRACE(n.name);
        // A 4-pixel-wide bitmap: 12 bytes per row. Bytes are placed relative to the boundary P.
        const int32_t header_end = 54;
        const int32_t p = header_end + 40;  // 94: channel 94 mod 3 = 1
        Bytes pixels(200, 0);
        auto put = [&](int back, int value) {
            pixels[static_cast<size_t>(p - back - header_end)] = static_cast<uint8_t>(value);
        };
        put(1, n.c1);
        put(2, n.c2);
        put(3, n.left);
        put(6, n.b6);
        put(9, n.up_right);
        put(12, n.up);
        put(15, n.up_left);
        put(24, n.up2);
        Driver driver(1);
        bool checked = false;
        driver.code(concat({fixtures::bmp_header({4, 16}), pixels}), [&](const Call& call) {
            if (call.pos != p || call.bit_pos != 0) return;
            checked = true;
            const PlainImageModel& m = driver.model();
            for (int i = 0; i < 6; ++i) EXPECT_EQ(m.estimator(i).base(), n.bases[i]) << "estimator " << i;
            const uint32_t ch = 1;
            const uint32_t l = static_cast<uint32_t>(n.left), u = static_cast<uint32_t>(n.up);
            const uint32_t c1 = static_cast<uint32_t>(n.c1), c2 = static_cast<uint32_t>(n.c2);
            EXPECT_EQ(m.context_value(0), hash_mix(1, l >> 2, u >> 2, ch));
            EXPECT_EQ(m.context_value(1), hash_mix(2, l >> 2, c1 >> 2, ch));
            EXPECT_EQ(m.context_value(2), hash_mix(3, l >> 2, c2 >> 2, ch));
            EXPECT_EQ(m.context_value(3), hash_mix(4, u >> 2, c1 >> 2, ch));
            EXPECT_EQ(m.context_value(4), hash_mix(5, u >> 2, c1 >> 2, ch));
            EXPECT_EQ(m.context_value(5), hash_mix(6, (l + u) >> 1, ch));
            EXPECT_EQ(m.context_value(6), hash_mix(7, (l + u) >> 3, c1 >> 5, c2 >> 5, ch));
            EXPECT_EQ(m.context_value(7), hash_mix(8, n.mean, n.lv_high, ch));
            EXPECT_EQ(m.hash_model().contexts_set(), 8);
            // The estimators' entries of this bit: base + partial byte 1.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(m.estimator(i).current(), n.bases[i] + 1);
        });
        EXPECT_TRUE(checked);
    }
}

TEST(PlainImageModelContexts, DirectEstimatorSteps) {
    NeuralMixer mixer(8, 1, 1, 0, best_kernel_set());
    PlainDirectEstimator d(512);
    // One call: the mixer cleared, the estimator's one input read back.
    auto step = [&](int bit, int partial_byte) {
        mixer.learn(bit);
        d.contribute(mixer, bit, partial_byte);
        EXPECT_EQ(mixer.input_count(), 1);
        return mixer.inputs()[0];
    };
    EXPECT_EQ(d.entry(0), 32768);
    EXPECT_EQ(d.entry(511), 32768);
    // The first call trains entry 0, although nothing was read from it.
    d.set_base(256);
    EXPECT_EQ(step(1, 1), logit(2048));
    EXPECT_EQ(d.entry(0), 33024);  // 32768 + (32832 >> 7)
    EXPECT_EQ(d.current(), 257);
    step(0, 2);
    EXPECT_EQ(d.entry(257), 32512);  // 32768 + (-32704 >> 7), rounded down
    EXPECT_EQ(d.current(), 258);
    // Trained on ones the entry stops at 65473, on zeros at 64.
    d.set_base(0);
    for (int i = 0; i < 3000; ++i) step(1, 5);
    EXPECT_EQ(d.entry(5), 65473);
    int last = 0;
    for (int i = 0; i < 3000; ++i) last = step(0, 5);
    EXPECT_EQ(d.entry(5), 64);
    EXPECT_EQ(last, logit(4));
}

TEST(PlainImageModelContexts, EstimatorsKeepTheirEntryWhileIdle) {
    // Two bitmaps with noise between them; the first bit of the second trains the entry that
    // the last bit of the first used.
    const Bytes first = fixtures::bmp24(8, 8);
    const int32_t first_end = 54 + 24 * 8;
    const int32_t second_header_end = static_cast<int32_t>(first.size()) + 400 + 54;
    Driver driver(1);
    int32_t kept[6] = {};
    uint16_t kept_value[6] = {};
    bool checked = false;
    driver.code(concat({first, fixtures::noise(400), fixtures::bmp24(8, 8)}), [&](const Call& call) {
        const PlainImageModel& m = driver.model();
        if (call.pos == first_end && call.bit_pos == 7) {
            for (int i = 0; i < 6; ++i) {
                kept[i] = m.estimator(i).current();
                kept_value[i] = m.estimator(i).entry(kept[i]);
            }
        }
        if (call.pos > first_end && call.pos < second_header_end) {
            for (int i = 0; i < 6; ++i) ASSERT_EQ(m.estimator(i).current(), kept[i]);
        }
        if (call.pos == second_header_end && call.bit_pos == 0) {
            checked = true;
            for (int i = 0; i < 6; ++i) {
                const int32_t t = kept_value[i];
                const int32_t trained = t + (((call.bit << 16) - t + 64) >> 7);
                EXPECT_EQ(m.estimator(i).entry(kept[i]), trained) << "estimator " << i;
            }
        }
    });
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace zarvo::plain
