#include "model/specialised/rgb_image_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/lockstep.h"
#include "model/model_test_support.h"
#include "support/image_files.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::BmpFields;
using testing::TiffEntry;
using testing::tiff_long;
using testing::tiff_short;

// What one call of the model returned and left behind.
struct Call {
    int result = 0;
    int inputs = 0;
    int32_t row_width = 0;
    int32_t image_end = 0;
    int32_t tiff_header_at = 0;
};

// Runs the model alone, as the ensemble does: created by its first call, called once per bit
// after the state has advanced, with the mixer cleared before each call.
class ImageModelRun {
public:
    explicit ImageModelRun(int level = 1)
        : state_(testing::state_for_level(level)),
          context_(state_, scalar_kernel_set(), messages_),
          mixer_(512, 1, 1, 0, scalar_kernel_set()) {}

    Call step(int bit) {
        state_.bit = bit;
        state_.advance();
        mixer_.learn(bit);
        if (!model_) model_ = std::make_unique<RgbImageModel>(context_);
        const int result = model_->contribute(mixer_);
        return {result, mixer_.input_count(), model_->row_width(), model_->image_end(), model_->tiff_header_at()};
    }

    // Codes the bytes; entry i is the call made right after byte i of this run was completed (the
    // first call of the next byte, at byte position i + 1).
    const std::vector<Call>& code(const Bytes& bytes) {
        for (uint8_t c : bytes) {
            for (int k = 7; k >= 0; --k) {
                const Call call = step((c >> k) & 1);
                if (state_.bit_pos == 0) boundary_.push_back(call);
            }
        }
        return boundary_;
    }

    // Writes bytes into the history before they are coded, as a history that has wrapped around
    // may hold them: a model that reads ahead of the coded bytes then sees plausible values.
    void preload(const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) state_.history.put(static_cast<uint32_t>(i), bytes[i]);
    }

    const RgbImageModel& model() const { return *model_; }
    const std::string& messages() const { return messages_.collected; }

private:
    ModelState state_;
    CollectingSink messages_;
    ModelContext context_;
    NeuralMixer mixer_;
    std::unique_ptr<RgbImageModel> model_;
    std::vector<Call> boundary_;
};

// Headers are placed after a few bytes of text, so that no header starts the run.
// clang-format off
const Bytes prefix = {'A', 'n', ' ', 'i', 'm', 'a', 'g', 'e', ' ', 'f', 'o', 'l', 'l', 'o', 'w', 's', ':', ' ', '\n', '\n'};
// clang-format on
constexpr int32_t prefix_size = 20;
constexpr int32_t bmp_decision = 54;    // byte position, from the header's start, where a BMP is judged
constexpr int32_t tiff_decision = 204;  // and a TIFF directory is read
constexpr int32_t tiff_at = prefix_size + 4;

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes smooth_bytes(size_t n, uint32_t seed) {
    testing::SmoothPixels pixel(seed);
    Bytes out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(pixel(static_cast<int>(i / 3 % 40), static_cast<int>(i / 120), static_cast<int>(i % 3)));
    return out;
}

Bytes bmp(uint32_t width, uint32_t height, uint16_t bits = 24) {
    BmpFields f;
    f.width = width;
    f.height = height;
    f.bits_per_pixel = bits;
    return testing::bmp_header(f);
}

// A TIFF header padded with zeros to 256 bytes, past the directory the model reads.
Bytes tiff(const std::vector<TiffEntry>& entries, int count = -1) {
    Bytes out = testing::tiff_header(entries, 8, count);
    out.resize(256, 0);
    return out;
}

std::vector<TiffEntry> with_samples(uint32_t width, uint32_t height, uint32_t samples) {
    return testing::tiff_entries(width, height, samples);
}

TEST(RgbImageModel, RestOfTheRunsFirstByteAddsTheDirectTablesOnly) {
    ImageModelRun run;
    for (int k = 1; k < 8; ++k) {
        const Call call = run.step(k & 1);
        EXPECT_EQ(call.result, 0) << "bit " << k;
        EXPECT_EQ(call.inputs, RgbImageModel::contextless_input_count) << "bit " << k;
    }
    const Call after = run.step(0);
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.inputs, 0);
}

// Each BMP header is judged at the byte boundary where its 54th byte is complete.
TEST(RgbImageModel, BmpHeaders) {
    BmpFields compressed, palette_offset, larger_info;
    compressed.compression = 3;
    palette_offset.pixel_offset = 138;
    larger_info.info_size = 124;
    const struct {
        const char* name;
        Bytes header;
        const char* message;
        int result;                            // at the header's end
        int inputs;                            // added there
        std::optional<int32_t> end_after_pos;  // image_end - pos there; none: never recognised
        int next_result;                       // one byte later
    } cases[] = {
        {"width 5 rounds up to 8 pixels", bmp(5, 4), "BMP 8x4 ", 24, 54, 96, 24},
        {"width 8, the true row", bmp(8, 4), "BMP 8x4 ", 24, 54, 96, 24},
        {"width 301, whose file rows are 904 bytes", bmp(301, 2), "BMP 304x2 ", 912, 54, 1824, 912},
        {"32 bits per pixel, modelled as 24", bmp(5, 4, 32), "BMP 8x4 ", 24, 54, 96, 24},
        {"negative height: top-down rows", bmp(5, static_cast<uint32_t>(-4)), "BMP 8x-4 ", 0, 0, -96, 0},
        {"too wide for the size test", bmp(0x10000, 1), "", 0x30000, 54, 0, 0},
        {"too high for the size test", bmp(8, 0x10000), "", 24, 54, 0, 0},
        {"compressed", testing::bmp_header(compressed), "", 0, 0, std::nullopt, 0},
        {"pixels not at 54", testing::bmp_header(palette_offset), "", 0, 0, std::nullopt, 0},
        {"a larger information header", testing::bmp_header(larger_info), "", 0, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageModelRun run;
        const std::vector<Call>& calls = run.code(joined({prefix, c.header, smooth_bytes(20, 3)}));
        const Call& at_end = calls[prefix_size + bmp_decision - 1];
        EXPECT_EQ(run.messages(), c.message);
        EXPECT_EQ(at_end.result, c.result);
        EXPECT_EQ(at_end.inputs, c.inputs);
        if (c.end_after_pos) {
            EXPECT_EQ(at_end.image_end - (prefix_size + bmp_decision), *c.end_after_pos);
        } else {
            EXPECT_EQ(at_end.image_end, 0);
        }
        EXPECT_EQ(calls[prefix_size + bmp_decision].result, c.next_result);
    }
}

// The image lasts for row width x height bytes after the header, and through the byte after
// them. With a width that is not a multiple of 4 that is longer than the file's own rows, so the
// model goes on into whatever is coded next.
TEST(RgbImageModel, BmpFollowedByAnotherFileStaysActiveIntoIt) {
    const Bytes image = testing::bmp_file(5, 4);
    ASSERT_EQ(image.size(), 54u + 4 * 16);
    const Bytes next_file = testing::text_bytes(60);
    ImageModelRun run;
    const std::vector<Call>& calls = run.code(joined({prefix, image, next_file}));
    const int32_t header_end = prefix_size + bmp_decision;
    const int32_t image_end = header_end + 24 * 4;
    EXPECT_EQ(calls[static_cast<size_t>(header_end - 1)].image_end, image_end);
    for (int32_t pos = header_end; pos <= image_end + 20; ++pos) {
        const Call& call = calls[static_cast<size_t>(pos - 1)];
        const bool active = pos <= image_end;
        EXPECT_EQ(call.result, active ? 24 : 0) << "pos " << pos;
        EXPECT_EQ(call.inputs, active ? RgbImageModel::input_count : 0) << "pos " << pos;
    }
    // The bytes of the next file coded as pixels: through the byte after the image's end.
    EXPECT_EQ(image_end + 1 - (prefix_size + static_cast<int32_t>(image.size())), 33);
}

TEST(RgbImageModel, TiffDirectories) {
    std::vector<TiffEntry> width_last = with_samples(20, 20, 3);
    width_last.pop_back();  // the entry of no interest
    std::rotate(width_last.begin(), width_last.begin() + 1, width_last.end());
    ASSERT_EQ(width_last.back().tag, 256);
    std::vector<TiffEntry> width_last_then_one = width_last;
    width_last_then_one.push_back({284, tiff_short, 1, 1});

    std::vector<TiffEntry> height_count_2 = with_samples(20, 20, 3);
    height_count_2[1].count = 2;
    std::vector<TiffEntry> rational_width = with_samples(20, 20, 3);
    rational_width[0].type = 5;
    std::vector<TiffEntry> short_sizes = with_samples(20, 20, 3);
    short_sizes[0].type = short_sizes[1].type = tiff_short;
    std::vector<TiffEntry> packbits = with_samples(20, 20, 3);
    packbits[3].value = 32773;

    // Only the entries that begin within the 200 bytes after the signature are read: 16 of them.
    auto after_fillers = [](int fillers) {
        std::vector<TiffEntry> e(static_cast<size_t>(fillers), TiffEntry{300, tiff_short, 1, 7});
        // clang-format off
        for (const TiffEntry& t : std::vector<TiffEntry>{{256, tiff_long, 1, 20}, {257, tiff_long, 1, 20},
                                                         {259, tiff_short, 1, 1}, {277, tiff_short, 1, 3},
                                                         {284, tiff_short, 1, 1}}) {
            e.push_back(t);
        }
        // clang-format on
        return e;
    };

    const struct {
        const char* name;
        Bytes header;
        const char* message;
        int result;                                  // also the row width kept
        std::optional<int32_t> end_after_signature;  // none: the end is left as it was
    } cases[] = {
        {"RGB", tiff(with_samples(20, 20, 3)), "TIFF 20x20x3 ", 60, 1200},
        {"grey, SamplesPerPixel 1 stated", tiff(with_samples(20, 20, 1)), "TIFF 20x20x1 ", 20, 400},
        {"grey without SamplesPerPixel", tiff(testing::tiff_entries(20, 20, 1, false)), "", 0, std::nullopt},
        {"width in the directory's last entry", tiff(width_last), "", 0, std::nullopt},
        {"the same with one entry after it", tiff(width_last_then_one), "TIFF 20x20x3 ", 60, 1200},
        {"height with a count of 2", tiff(height_count_2), "", 0, std::nullopt},
        {"width of type RATIONAL", tiff(rational_width), "", 0, std::nullopt},
        {"width and height of type SHORT", tiff(short_sizes), "TIFF 20x20x3 ", 60, 1200},
        {"compressed", tiff(packbits), "", 0, std::nullopt},
        {"entry count 1", tiff(with_samples(20, 20, 3), 1), "", 0, std::nullopt},
        {"entry count 0", tiff(with_samples(20, 20, 3), 0), "", 0, std::nullopt},
        {"the four tags in entries 12 to 15", tiff(after_fillers(12)), "TIFF 20x20x3 ", 60, 1200},
        {"the last of them in entry 16", tiff(after_fillers(13)), "", 0, std::nullopt},
        {"ending before the directory is read", tiff(with_samples(10, 6, 3)), "", 0, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = joined({prefix, c.header, smooth_bytes(40, 5)});
        ImageModelRun run;
        run.preload(stream);
        const std::vector<Call>& calls = run.code(stream);
        EXPECT_EQ(calls[tiff_at - 1].tiff_header_at, tiff_at);
        EXPECT_EQ(calls[prefix_size + tiff_decision - 2].result, 0) << "before the directory is read";
        const Call& read = calls[prefix_size + tiff_decision - 1];
        EXPECT_EQ(run.messages(), c.message);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.row_width, c.result);
        EXPECT_EQ(read.image_end, c.end_after_signature ? tiff_at + *c.end_after_signature : 0);
        const bool accepted = *c.message != '\0';
        EXPECT_EQ(read.tiff_header_at, accepted ? tiff_at : 0);
        EXPECT_EQ(read.inputs, accepted ? RgbImageModel::input_count : 0);
    }
}

TEST(RgbImageModel, TiffSignaturesThatAreDropped) {
    // First directory at 16: dropped once the offset's four bytes are complete.
    {
        ImageModelRun run;
        const std::vector<Call>& calls =
            run.code(joined({prefix, testing::tiff_header(with_samples(20, 20, 3), 16), Bytes(300, 0)}));
        EXPECT_EQ(calls[tiff_at - 1].tiff_header_at, tiff_at);
        EXPECT_EQ(calls[tiff_at + 2].tiff_header_at, tiff_at);
        EXPECT_EQ(calls[tiff_at + 3].tiff_header_at, 0);
        EXPECT_EQ(calls[prefix_size + tiff_decision - 1].result, 0);
        EXPECT_EQ(run.messages(), "");
    }
    // Big-endian byte order is never recognised.
    {
        Bytes header = tiff(with_samples(20, 20, 3));
        header[0] = header[1] = 'M';
        ImageModelRun run;
        const std::vector<Call>& calls = run.code(joined({prefix, header, Bytes(300, 0)}));
        for (const Call& call : calls) EXPECT_EQ(call.tiff_header_at, 0);
        EXPECT_EQ(run.messages(), "");
    }
}

// A TIFF signature inside the pixels of a BMP: its directory is read all the same, and replaces
// the bitmap's row width, with 0 if it is rejected while the bitmap's end still lies ahead.
TEST(RgbImageModel, TiffSignatureInsideAnActiveBmp) {
    const struct {
        const char* name;
        Bytes tiff_header;
        const char* message;
        int result;
        int32_t image_end;  // from the start of the run
    } cases[] = {
        {"rejected directory", tiff(testing::tiff_entries(20, 20, 1, false)), "BMP 64x64 TIFF 20x20x0 ", 0,
         prefix_size + bmp_decision + 192 * 64},
        {"accepted directory", tiff(with_samples(20, 20, 3)), "BMP 64x64 TIFF 20x20x3 ", 60,
         prefix_size + bmp_decision + 1000 + 4 + 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageModelRun run;
        const std::vector<Call>& calls =
            run.code(joined({prefix, bmp(64, 64), smooth_bytes(1000, 7), c.tiff_header, smooth_bytes(400, 9)}));
        const size_t read = prefix_size + bmp_decision + 1000 + tiff_decision - 1;
        EXPECT_EQ(calls[read - 1].result, 192);
        EXPECT_EQ(run.messages(), c.message);
        for (size_t i = read; i < read + 3; ++i) {
            EXPECT_EQ(calls[i].result, c.result);
            EXPECT_EQ(calls[i].row_width, c.result);
            EXPECT_EQ(calls[i].image_end, c.image_end);
            EXPECT_EQ(calls[i].inputs, RgbImageModel::input_count);
        }
    }
}

// The direct tables predict from the byte three back (the same channel of the pixel to the left)
// and from the row above; a negative prediction keeps its low bits.
TEST(RgbImageModel, DirectTablesTakeTheNeighboursOfTheSameChannel) {
    Bytes pixels(30, 0);
    const int32_t pos = prefix_size + bmp_decision + 30;  // row width 12 (4 pixels)
    auto back = [&](int k) -> uint8_t& { return pixels[static_cast<size_t>(30 - k)]; };
    back(1) = 10;
    back(2) = 20;
    back(3) = 100;   // left
    back(6) = 150;   // two to the left
    back(9) = 30;    // up right
    back(12) = 60;   // up
    back(15) = 200;  // up left
    back(24) = 250;  // two rows up
    ImageModelRun run;
    const std::vector<Call>& calls = run.code(joined({prefix, bmp(4, 10), pixels}));
    ASSERT_EQ(calls[static_cast<size_t>(pos - 1)].result, 12);
    const int lv = scaled_log2(((100 * 100 + 30 * 30 + 60 * 60 + 200 * 200) - 390 * 390 / 4) >> 2);
    const int32_t expected[RgbImageModel::estimator_count] = {
        80 << 8,                                // (left + up) / 2
        236 << 8,                               // (up + left - up left) / 2 = -20
        25 << 8,                                // (2 left - two to the left) / 2
        191 << 8,                               // (2 up - two rows up) / 2 = -65
        65 << 8,                                // (up + left - up right) / 2
        ((97 >> 1) | ((lv * 2) & 0x180)) << 8,  // mean 97, and the spread
    };
    for (int i = 0; i < RgbImageModel::estimator_count; ++i)
        EXPECT_EQ(run.model().estimator(i).base(), expected[i]) << i;
}

// Between images nothing is trained: the entries each table used last wait for the first bit of
// the next image.
TEST(RgbImageModel, DirectTablesResumeAtTheirLastEntry) {
    const Bytes second = bmp(8, 4);
    ImageModelRun run;
    run.code(joined({prefix, testing::bmp_file(8, 4), testing::text_bytes(20)}));
    int32_t entry[RgbImageModel::estimator_count];
    int value[RgbImageModel::estimator_count];
    for (int i = 0; i < RgbImageModel::estimator_count; ++i) {
        entry[i] = run.model().estimator(i).current_entry();
        value[i] = run.model().estimator(i).probability(entry[i]);
    }
    run.code(joined({testing::text_bytes(300), Bytes(second.begin(), second.end() - 1)}));
    for (int i = 0; i < RgbImageModel::estimator_count; ++i) {
        EXPECT_EQ(run.model().estimator(i).current_entry(), entry[i]) << i;
        EXPECT_EQ(run.model().estimator(i).probability(entry[i]), value[i]) << i;
    }
    // The header's last byte is 0: its last bit trains the waiting entries towards 0.
    run.code({second.back()});
    ASSERT_EQ(second.back(), 0);
    for (int i = 0; i < RgbImageModel::estimator_count; ++i) {
        EXPECT_LT(run.model().estimator(i).probability(entry[i]), value[i]) << i;
    }
}

// Header fields of every size and sign: the model reads and writes only inside its arrays and
// the history (the sanitizer build checks), and its decisions follow 32-bit wrap-around.
TEST(RgbImageModel, HostileHeaders) {
    auto sized = [](uint32_t width, uint32_t height, uint32_t samples) {
        return tiff(with_samples(width, height, samples));
    };
    std::vector<TiffEntry> negative_samples = with_samples(20, 20, 3);
    negative_samples[6].value = 0xFFFFFFFF;
    ASSERT_EQ(negative_samples[6].tag, 277);
    const uint32_t minus = 0xFFFFFFFF;
    // clang-format off
    const struct {
        const char* name;
        Bytes header;
        int32_t decision;  // from the header's start
        const char* message;
        int result;
        int inputs;
    } cases[] = {
        {"BMP width 2^31 - 1: the row width wraps to -2^31", bmp(0x7FFFFFFF, 1), bmp_decision, "BMP -715827882x1 ", 0, 0},
        {"BMP width -1: row width 0", bmp(minus, 0xFFFF), bmp_decision, "BMP 0x65535 ", 0, 54},
        {"BMP width 2^30: a negative row width, the end far ahead", bmp(0x40000000, 0xFFFF), bmp_decision,
         "BMP -357913941x65535 ", -1073741824, 54},
        {"BMP height -2^31: the product wraps to 0", bmp(8, 0x80000000), bmp_decision, "BMP 8x-2147483648 ", 24, 54},
        {"BMP largest size: the product wraps below pos", bmp(0xFFFC, 0xFFFF), bmp_decision, "BMP 65532x65535 ", 0, 0},
        {"BMP width and height 0", bmp(0, 0), bmp_decision, "BMP 0x0 ", 0, 54},
        {"BMP width -3, height 2^31 - 1", bmp(minus - 2, 0x7FFFFFFF), bmp_decision, "", 0, 54},
        {"BMP width and height -16", bmp(minus - 15, minus - 15), bmp_decision, "BMP -16x-16 ", -48, 54},
        {"TIFF entry count 65535", tiff(with_samples(20, 20, 3), 0xFFFF), tiff_decision, "TIFF 20x20x3 ", 60, 54},
        {"TIFF row width 2^31 - 256", sized(0x7FFFFF00, 1, 1), tiff_decision, "TIFF 2147483392x1x1 ", 0x7FFFFF00, 54},
        {"TIFF end wraps below pos", sized(0x7FFFFFFF, 1, 3), tiff_decision, "", 0, 0},
        {"TIFF pixel count wraps to 0", sized(0x10000, 0x10000, 1), tiff_decision, "", 0, 0},
        {"TIFF pixel count wraps to -2^31", sized(0x10000, 0x8000, 1), tiff_decision, "", 0, 0},
        {"TIFF byte count wraps negative", sized(0x7FFF, 0x7FFF, 3), tiff_decision, "", 0, 0},
        {"TIFF height -1", sized(20, minus, 3), tiff_decision, "", 0, 0},
        {"TIFF samples -1", tiff(negative_samples), tiff_decision, "", 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = joined({prefix, c.header, smooth_bytes(700, 11)});
        ImageModelRun run;
        const std::vector<Call>& calls = run.code(stream);
        const Call& decided = calls[static_cast<size_t>(prefix_size + c.decision - 1)];
        EXPECT_EQ(run.messages(), c.message);
        EXPECT_EQ(decided.result, c.result);
        EXPECT_EQ(decided.inputs, c.inputs);
        // The whole predictor on the same bytes: whatever width the ensemble is handed.
        const testing::CodedRun coded = testing::expect_lockstep(stream, 1);
        EXPECT_EQ(coded.messages, c.message);
    }
}

Bytes images_and_text() {
    return joined({testing::text_bytes(300), testing::bmp_file(61, 40), testing::text_bytes(200),
                   testing::tiff_file(48, 30, 3), testing::tiff_file(40, 30, 1), testing::text_bytes(200)});
}

TEST(RgbImageModel, LockstepOnBmpAndTiffImages) {
    const Bytes data = images_and_text();
    for (int level : {1, 5, 8}) {
        SCOPED_TRACE(level);
        const testing::CodedRun coded = testing::expect_lockstep(data, level);
        EXPECT_EQ(coded.messages, "BMP 64x40 TIFF 48x30x3 TIFF 40x30x1 ");
    }
}

// The same pixels with and without a header the model recognises.
TEST(RgbImageModel, PixelsCodeSmallerAsAnImage) {
    const struct {
        const char* name;
        Bytes image;
        size_t signature_byte;
    } cases[] = {
        {"BMP", testing::bmp_file(96, 64), 1},
        {"TIFF", testing::tiff_file(96, 64, 3), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unrecognised = c.image;
        unrecognised[c.signature_byte] ^= 0x20;
        testing::File a(std::tmpfile()), b(std::tmpfile());
        const long as_image = testing::encode(c.image, 1, a.get()).coded_size;
        const long as_bytes = testing::encode(unrecognised, 1, b.get()).coded_size;
        EXPECT_LT(as_image, as_bytes * 9 / 10) << as_image << " against " << as_bytes;
    }
}

}  // namespace
}  // namespace zarvo
