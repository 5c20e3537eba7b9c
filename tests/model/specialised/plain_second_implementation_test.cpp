// Every specialised model against a second implementation written plainly, step by step, from
// the model's description alone (tests/model/specialised/plain/). On every bit of the fixtures, at
// each level, both must add the same inputs in the same order, give the same result, draw the same
// random numbers and report the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/model_test_support.h"
#include "model/specialised/fax_bitmap_model.h"
#include "model/specialised/fixed_record_model.h"
#include "model/specialised/gapped_context_model.h"
#include "model/specialised/indirect_history_model.h"
#include "model/specialised/jpeg/jpeg_coefficient_model.h"
#include "model/specialised/plain/image_fixtures.h"
#include "model/specialised/plain/plain_image_model.h"
#include "model/specialised/plain/plain_jpeg_model.h"
#include "model/specialised/plain/plain_level4_models.h"
#include "model/specialised/rgb_image_model.h"
#include "model/specialised/specialised_model.h"
#include "model/specialised/word_context_model.h"
#include "model/specialised/x86_code_model.h"
#include "support/fixtures.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

// What one call of a model left in a mixer that starts empty, and the call's result.
struct Call {
    std::vector<int16_t> inputs;
    int result = 0;
    bool operator==(const Call&) const = default;
};

template <typename F>
Call call(NeuralMixer& mixer, int bit, F&& contribute) {
    Call c;
    if constexpr (std::is_void_v<decltype(contribute())>) {
        contribute();
    } else {
        c.result = contribute();
    }
    c.inputs.assign(mixer.inputs(), mixer.inputs() + mixer.input_count());
    mixer.learn(bit);
    return c;
}

// `Model` is built from the run's model context at its first call, the plain one by `make_plain`
// (state, random, messages) at the same moment; both then see every bit of `data`. Returns the
// number of calls that added inputs, and the messages.
struct Seen {
    long calls_with_inputs = 0;
    std::string messages;
};

template <typename Model, typename MakePlain>
Seen expect_same_calls(const Bytes& data, int level, MakePlain make_plain, const char* what) {
    ModelState state = testing::state_for_level(level);
    CollectingSink messages;
    ModelContext context(state, best_kernel_set(), messages);
    PseudoRandom plain_random;
    std::string plain_messages;
    NeuralMixer mixer(512, 1, 1, 0, best_kernel_set()), plain_mixer(512, 1, 1, 0, best_kernel_set());
    std::unique_ptr<Model> model;
    decltype(make_plain(state, plain_random, plain_messages)) plain;
    Seen seen;
    for (size_t i = 0; i < data.size(); ++i) {
        for (int k = 7; k >= 0; --k) {
            const int bit = (data[i] >> k) & 1;
            state.bit = bit;
            state.advance();
            if (!model) {
                model = std::make_unique<Model>(context);
                plain = make_plain(state, plain_random, plain_messages);
            }
            if constexpr (ByteStepModel<Model>) {
                if (state.bit_pos == 0) model->begin_byte();
            }
            const Call a = call(mixer, bit, [&] { return model->contribute(mixer); });
            const Call b = call(plain_mixer, bit, [&] { return plain->run(plain_mixer); });
            if (!a.inputs.empty()) ++seen.calls_with_inputs;
            EXPECT_TRUE(a == b) << what << " at level " << level << ", byte " << i << ", bit " << 7 - k << ": "
                                << a.inputs.size() << " inputs and result " << a.result << " against "
                                << b.inputs.size() << " and " << b.result;
            EXPECT_EQ(context.random.index(), plain_random.index()) << what << " level " << level << " byte " << i;
            if (!(a == b) || context.random.index() != plain_random.index()) return seen;
        }
    }
    EXPECT_EQ(messages.collected, plain_messages) << what << " level " << level;
    seen.messages = messages.collected;
    return seen;
}

template <typename Plain>
auto plain_of() {
    return [](const ModelState& state, PseudoRandom& random, std::string&) {
        if constexpr (std::is_constructible_v<Plain, const ModelState&, PseudoRandom&>) {
            return std::make_unique<Plain>(state, random);
        } else {
            return std::make_unique<Plain>(state);
        }
    };
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Rows of fixed-length records: a counter, a constant tag, slowly and quickly changing fields.
Bytes records(int count) {
    Bytes out;
    uint32_t seed = 17;
    for (int r = 0; r < count; ++r) {
        seed = seed * 1103515245u + 12345u;
        // clang-format off
        const uint8_t record[24] = {
            static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8), 'R', 'C', 0, 0,
            static_cast<uint8_t>(r / 16), 7, static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 28),
            1, 2, 3, static_cast<uint8_t>(r % 5), 0xFF, 0, static_cast<uint8_t>((r * 3) & 0x3F), 9,
            static_cast<uint8_t>(seed >> 16), 0, 0, 0x80, static_cast<uint8_t>(r & 1), '\n'};
        // clang-format on
        out.insert(out.end(), record, record + sizeof record);
    }
    return out;
}

// Real x86-64 code: a stretch of this test program's own file.
Bytes own_machine_code(size_t n) {
    Bytes out(n);
    std::FILE* self = std::fopen("/proc/self/exe", "rb");
    if (self == nullptr) return testing::random_bytes(n, 5);
    std::fseek(self, 0x4000, SEEK_SET);
    out.resize(std::fread(out.data(), 1, n, self));
    std::fclose(self);
    return out;
}

// A page of one-bit pixels, 216 bytes a row: strokes and blocks on white, like scanned text.
Bytes fax_page(int rows) {
    Bytes out(static_cast<size_t>(rows) * 216, 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 1728; ++x) {
            const bool stroke = (y % 24 < 14) && ((x / 3 + y / 2) % 11 < 2 || (x % 97 < 5 && y % 24 < 10));
            if (stroke)
                out[static_cast<size_t>(y) * 216 + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return out;
}

// Text, records, x86 code and a fax page, one after the other, as one run sees them.
Bytes general_data() {
    Bytes data = testing::text_bytes(5000);
    append(data, records(200));
    append(data, own_machine_code(5000));
    append(data, fax_page(24));
    return data;
}

TEST(PlainSecondImplementation, LevelFourModelsAddTheSameInputsOnEveryBit) {
    const Bytes data = general_data();
    const long bits = 8 * static_cast<long>(data.size());
    for (int level : {4, 5, 8}) {
        // Every call adds inputs, but for the first byte of the run (before the first contexts).
        // clang-format off
        EXPECT_GE(expect_same_calls<GappedContextModel>(data, level, plain_of<plain::PlainSparseModel>(), "sparse")
                      .calls_with_inputs, bits - 8);
        EXPECT_EQ(expect_same_calls<FaxBitmapModel>(data, level, plain_of<plain::PlainFaxModel>(), "fax")
                      .calls_with_inputs, bits);
        EXPECT_GE(expect_same_calls<FixedRecordModel>(data, level, plain_of<plain::PlainRecordModel>(), "record")
                      .calls_with_inputs, bits - 8);
        EXPECT_GE(expect_same_calls<WordContextModel>(data, level, plain_of<plain::PlainWordModel>(), "word")
                      .calls_with_inputs, bits - 8);
        EXPECT_GE(expect_same_calls<IndirectHistoryModel>(data, level, plain_of<plain::PlainIndirectModel>(), "indirect")
                      .calls_with_inputs, bits - 8);
        EXPECT_GE(expect_same_calls<X86CodeModel>(data, level, plain_of<plain::PlainX86Model>(), "x86")
                      .calls_with_inputs, bits - 8);
        // clang-format on
    }
}

// Bitmaps (24 and 32 bits, a width that is not a multiple of 4), RGB and grey TIFFs, a TIFF whose
// directory is not at offset 8, and a TIFF signature inside a bitmap, with text between them.
Bytes image_data() {
    namespace f = plain::fixtures;
    Bytes data = testing::text_bytes(300);
    append(data, f::bmp24(37, 21));
    append(data, testing::text_bytes(200));
    append(data, f::tiff_image({30, 20, 3}));
    append(data, f::bmp32(19, 11));
    f::TiffFields grey{41, 17, 1};
    append(data, f::tiff_image(grey));
    grey.state_samples = false;
    append(data, f::tiff_image(grey));
    f::TiffFields elsewhere{20, 20, 3};
    elsewhere.directory_at_8 = false;
    append(data, f::tiff_image(elsewhere));
    Bytes bitmap = f::bmp24(40, 12);
    const Bytes tiff = f::tiff_image({12, 10, 3});
    bitmap.insert(bitmap.begin() + 400, tiff.begin(), tiff.end());
    append(data, bitmap);
    return data;
}

TEST(PlainSecondImplementation, ImageModelAddsTheSameInputsOnEveryBit) {
    const Bytes data = image_data();
    for (int level : {1, 5, 8}) {
        const Seen seen = expect_same_calls<RgbImageModel>(
            data, level,
            [](const ModelState& state, PseudoRandom& random, std::string& messages) {
                return std::make_unique<plain::PlainImageModel>(state, random, messages);
            },
            "image");
        // The three bitmaps and the three TIFFs the model takes were recognised and modelled; the
        // grey TIFF that states no SamplesPerPixel and the one whose directory is not at offset 8
        // are no images to it.
        EXPECT_EQ(seen.messages, "BMP 40x21 TIFF 30x20x3 BMP 20x11 TIFF 41x17x1 BMP 40x12 TIFF 12x10x3 ");
        EXPECT_GT(seen.calls_with_inputs, 8 * 5000);
    }
}

// Every JPEG sample the project ships, one after the other in one run (so predictions carry over
// from image to image), with text before, between and after them.
TEST(PlainSecondImplementation, JpegModelAddsTheSameInputsOnEveryBit) {
    Bytes data = testing::text_bytes(200);
    int images = 0;
    for (const char* name :
         {"jpeg/gray.jpg", "jpeg/color420.jpg", "jpeg/color444_optimized.jpg", "jpeg/color420_restart.jpg",
          "jpeg/progressive.jpg", "jpeg/exif_thumbnail.jpg", "jpeg/color444_multiscan.jpg",
          "jpeg_samples/grey_41x23.jpg", "jpeg_samples/yuv420_48x32.jpg", "jpeg_samples/yuv444_40x24_optimized.jpg",
          "jpeg_samples/restart_48x32.jpg", "jpeg_samples/progressive_32x32.jpg", "jpeg_samples/no_app_32x16.jpg",
          "jpeg_samples/exif_thumbnail_48x32.jpg", "jpeg_samples/three_scans_32x16.jpg"}) {
        append(data, testing::fixture_bytes(name));
        append(data, testing::text_bytes(100));
        ++images;
    }
    for (int level : {1, 5}) {
        const Seen seen = expect_same_calls<JpegCoefficientModel>(
            data, level,
            [](const ModelState& state, PseudoRandom&, std::string& messages) {
                return std::make_unique<plain::PlainJpegModel>(state, messages);
            },
            "JPEG");
        // Every baseline image was decoded (the progressive ones and the one without an APPn
        // segment are not), and its scan was modelled.
        EXPECT_EQ(std::count(seen.messages.begin(), seen.messages.end(), 'J'), images - 3) << seen.messages;
        EXPECT_GT(seen.calls_with_inputs, 8 * 8000);
    }
}

}  // namespace
}  // namespace zarvo
