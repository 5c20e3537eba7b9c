#include "model/specialised/jpeg/jpeg_stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/specialised/jpeg/jpeg_test_support.h"

namespace zarvo {
namespace {

using testing::Bytes;
using testing::JpegCall;
using testing::JpegModelRun;

// Every baseline sample: the decoder must store exactly the coefficients the JPEG library reads
// from the first scan. Between them they hold application and comment segments (one Exif segment
// with a whole thumbnail JPEG, one comment holding marker bytes), stuffed zeros, restart markers,
// optimised tables and later scans that must not be followed.
TEST(JpegStreamParser, DecodesEveryCoefficientOfTheFirstScan) {
    const struct {
        const char* sample;
        const char* message;
        int mcu_coef_count;
        int mcus_per_row;
        std::vector<int32_t> components;
    } cases[] = {
        {"grey_41x23", "JPEG 41x23 ", 64, 6, {0}},
        {"yuv420_48x32", "JPEG 48x32 ", 384, 3, {0, 0, 0, 0, 1, 2}},
        {"yuv444_40x24_optimized", "JPEG 40x24 ", 192, 5, {0, 1, 2}},
        {"restart_48x32", "JPEG 48x32 ", 384, 3, {0, 0, 0, 0, 1, 2}},
        {"exif_thumbnail_48x32", "JPEG 48x32 ", 384, 3, {0, 0, 0, 0, 1, 2}},
        {"three_scans_32x16", "JPEG 32x16 ", 64, 4, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        JpegModelRun run;
        run.feed(testing::read_jpeg_sample(std::string(c.sample) + ".jpg"));
        EXPECT_EQ(run.messages(), c.message);
        EXPECT_EQ(run.decoder().mcu_coef_count, c.mcu_coef_count);
        EXPECT_EQ(run.decoder().mcus_per_row, c.mcus_per_row);
        for (size_t k = 0; k < c.components.size(); ++k)
            EXPECT_EQ(run.decoder().block_component[k], c.components[k]) << k;
        const std::vector<int32_t> expected = testing::read_sample_coefficients(std::string(c.sample) + ".coef");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(run.coefficients(), expected);
        // The marker after the scan (EOI or the next scan's tables) ends it.
        EXPECT_EQ(run.decoder().stage, JpegStage::Outside);
    }
}

// The model's result is 1 from the call after the SOS header's component count up to the byte
// that follows the marker ending the scan; it adds its input on each of those calls but the last
// nine (the one that meets the marker and the eight of the byte after it), and, for an image it
// does not decode, but the one that meets the first bit of the scan data.
TEST(JpegStreamParser, ResultAndInputFollowTheFirstScan) {
    const struct {
        const char* sample;
        bool decoded;
    } cases[] = {
        {"grey_41x23.jpg", true},           {"yuv420_48x32.jpg", true},      {"restart_48x32.jpg", true},
        {"exif_thumbnail_48x32.jpg", true}, {"three_scans_32x16.jpg", true}, {"progressive_32x32.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const Bytes jpeg = testing::read_jpeg_sample(c.sample);
        const size_t sos = testing::first_scan_marker(jpeg);
        const size_t data = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
        const size_t end = testing::marker_after_first_scan(jpeg);
        ASSERT_LT(end, jpeg.size());
        JpegModelRun run;
        size_t calls = 0, bad_results = 0, bad_inputs = 0;
        run.feed(jpeg, [&](const JpegCall& call) {
            ++calls;
            const bool in_scan = call.byte >= sos + 5 && call.byte <= end + 2;
            const bool set_up_call = call.byte == data && call.bit_pos == 1;
            const bool models = call.byte >= sos + 5 && call.byte <= end + 1 && !(set_up_call && !c.decoded);
            if (call.result != (in_scan ? 1 : 0)) ++bad_results;
            if (call.added_input != models) ++bad_inputs;
        });
        EXPECT_EQ(calls, 8 * jpeg.size());
        EXPECT_EQ(bad_results, 0u);
        EXPECT_EQ(bad_inputs, 0u);
        EXPECT_EQ(run.messages().empty(), !c.decoded);
        if (!c.decoded) {
            EXPECT_EQ(run.decoder().mcu_coef_count, 0);
        }
    }
}

TEST(JpegStreamParser, StartOfImageWithoutApplicationSegmentIsNotRecognised) {
    const Bytes bare = testing::read_jpeg_sample("no_app_32x16.jpg");
    ASSERT_EQ(bare[2], 0xFF);
    ASSERT_EQ(bare[3], 0xDB);  // SOI, then DQT
    JpegModelRun run;
    int results = 0;
    run.feed(bare, [&](const JpegCall& call) {
        results += call.result;
        EXPECT_EQ(run.decoder().stage, JpegStage::Outside);
    });
    EXPECT_EQ(results, 0);
    EXPECT_EQ(run.messages(), "");
    EXPECT_EQ(run.decoder().coef_count, 0);

    // The same image with an APP0 segment after its SOI is followed all the way.
    const Bytes app0 = testing::segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    JpegModelRun with_app;
    with_app.feed(testing::spliced(bare, 2, app0));
    EXPECT_EQ(with_app.messages(), "JPEG 32x16 ");
    EXPECT_EQ(with_app.coefficients(), testing::read_sample_coefficients("no_app_32x16.coef"));
}

// Before each restart marker the encoder fills the byte with 1-bits; those and the marker's
// 0xFF reach the decoder as an unfinished code, the marker's code byte does not, and at its
// boundary the MCU position, the code and the DC predictors start again.
TEST(JpegStreamParser, RestartMarkersFeedTheirFillBitsAndResetTheDecoder) {
    const Bytes jpeg = testing::read_jpeg_sample("restart_48x32.jpg");
    const size_t data = testing::first_scan_marker(jpeg) + 14;
    int restarts = 0;
    JpegModelRun run;
    run.feed(jpeg, [&](const JpegCall& call) {
        if (call.bit_pos != 0 || call.byte < data + 2) return;
        const JpegDecoderState& d = run.decoder();
        const uint8_t last = jpeg[call.byte - 1], before = jpeg[call.byte - 2];
        if (last == 0xFF && (jpeg[call.byte] & 0xF8) == 0xD0) {
            EXPECT_GE(d.code_length, 8) << call.byte;
            EXPECT_LE(d.code_length, 15) << call.byte;
            EXPECT_EQ(d.code_bits, (uint32_t{1} << d.code_length) - 1) << call.byte;
            EXPECT_EQ(d.symbol, -1);
        }
        if (before == 0xFF && (last & 0xF8) == 0xD0) {
            ++restarts;
            EXPECT_EQ(d.mcu_offset, 0);
            EXPECT_EQ(d.code_length, 0);
            EXPECT_EQ(d.code_bits, 0u);
            for (int comp = 0; comp < 4; ++comp) EXPECT_EQ(d.dc_predictor[static_cast<size_t>(comp)], 0);
        }
    });
    EXPECT_EQ(restarts, 5);  // six MCUs, one interval each
    EXPECT_EQ(run.coefficients(), testing::read_sample_coefficients("restart_48x32.coef"));
}

// A 0xFF inside the scan data is followed by a stuffed 0x00: the eight 1-bits of the 0xFF are
// code, the zero byte adds nothing.
TEST(JpegStreamParser, StuffedZeroAddsNoBits) {
    const Bytes jpeg = testing::read_jpeg_sample("grey_41x23.jpg");
    const size_t data = testing::first_scan_marker(jpeg) + 10;
    const size_t stuffed = testing::find_marker(jpeg, 0x00, data);
    ASSERT_LT(stuffed, testing::marker_after_first_scan(jpeg));
    struct Snapshot {
        uint32_t code_bits;
        int code_length;
        int32_t coef_count, mcu_offset;
    };
    std::vector<Snapshot> at_boundary;
    JpegModelRun run;
    run.feed(jpeg, [&](const JpegCall& call) {
        const JpegDecoderState& d = run.decoder();
        if (call.bit_pos == 0) at_boundary.push_back({d.code_bits, d.code_length, d.coef_count, d.mcu_offset});
    });
    // Boundaries after the 0xFF (index stuffed) and after the zero byte (stuffed + 1).
    const Snapshot& after_ff = at_boundary[stuffed];
    const Snapshot& after_zero = at_boundary[stuffed + 1];
    EXPECT_EQ(after_zero.code_bits, after_ff.code_bits);
    EXPECT_EQ(after_zero.code_length, after_ff.code_length);
    EXPECT_EQ(after_zero.coef_count, after_ff.coef_count);
    EXPECT_EQ(after_zero.mcu_offset, after_ff.mcu_offset);
    EXPECT_EQ(run.coefficients(), testing::read_sample_coefficients("grey_41x23.coef"));
}

// The MCU layout and the MCUs per row from hand-made frame and scan headers. With the one-code
// tables every zero byte of data codes four empty blocks.
TEST(JpegStreamParser, McuLayoutAndMcusPerRow) {
    using F = testing::FrameComponent;
    using S = testing::ScanComponent;
    const F y22{1, 0x22, 0}, y11{1, 0x11, 0}, cb{2, 0x11, 1}, cr{3, 0x11, 1};
    // clang-format off
    const struct {
        const char* name;
        int width;
        std::vector<F> frame;
        std::vector<S> scan;
        int32_t mcu_coef_count, mcus_per_row;
        std::vector<int32_t> components, quant_selectors;
    } cases[] = {
        {"grey, 17 wide", 17, {y11}, {{1, 0x00}}, 64, 3, {0}, {0}},
        {"grey, 0 wide", 0, {y11}, {{1, 0x00}}, 64, 1, {0}, {0}},
        {"4:2:0, 48 wide", 48, {y22, cb, cr}, {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 384, 3, {0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 1, 1}},
        {"4:2:0, 49 wide", 49, {y22, cb, cr}, {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 384, 4, {0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 1, 1}},
        {"4:2:2, 33 wide", 33, {{1, 0x21, 0}, cb, cr}, {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 256, 3, {0, 0, 1, 2}, {0, 0, 1, 1}},
        {"4:4:4, 40 wide", 40, {y11, cb, cr}, {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 192, 5, {0, 1, 2}, {0, 1, 1}},
        {"ten blocks", 100, {{1, 0x42, 0}, cb, cr}, {{1, 0x00}, {2, 0x00}, {3, 0x00}}, 640, 4,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        // A scan of one component of a subsampled frame still counts h x v blocks per MCU.
        {"Y alone of 4:2:0", 48, {y22, cb, cr}, {{1, 0x00}}, 256, 3, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Blocks follow the scan's order, not the frame's.
        {"Cr before Y", 48, {y22, cb, cr}, {{3, 0x00}, {1, 0x00}}, 320, 3, {0, 1, 1, 1, 1}, {1, 0, 0, 0, 0}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegModelRun run;
        const size_t data_bytes = 5;
        run.feed(testing::with_data(testing::baseline_header(c.width, 8, c.frame, c.scan), data_bytes));
        const JpegDecoderState& d = run.decoder();
        EXPECT_EQ(run.messages(), "JPEG " + std::to_string(c.width) + "x8 ");
        EXPECT_EQ(d.mcu_coef_count, c.mcu_coef_count);
        EXPECT_EQ(d.mcus_per_row, c.mcus_per_row);
        for (size_t k = 0; k < c.components.size(); ++k) {
            EXPECT_EQ(d.block_component[k], c.components[k]) << k;
            EXPECT_EQ(d.block_quant_table[k], c.quant_selectors[k]) << k;
        }
        EXPECT_EQ(d.coef_count, static_cast<int32_t>(64 * 4 * data_bytes));
        const int32_t blocks_per_mcu = c.mcu_coef_count / 64;
        EXPECT_EQ(d.mcu_column, static_cast<int32_t>((4 * data_bytes / blocks_per_mcu) % c.mcus_per_row));
    }
}

// Malformed segments of every kind: the model either follows the image (decoding it exactly),
// switches off when the scan data begins, or never gets to a scan; it never reads outside its
// tables (the sanitizer build checks that).
TEST(JpegStreamParser, HostileSegments) {
    enum class Outcome { Decoded, OffAtScanStart, OffAtFirstCode, NoScan, Survives };
    const Bytes grey = testing::read_jpeg_sample("grey_41x23.jpg");
    const std::vector<int32_t> grey_coefficients = testing::read_sample_coefficients("grey_41x23.coef");
    const size_t dht = testing::find_marker(grey, 0xC4);
    const size_t sof = testing::find_marker(grey, 0xC0);
    const size_t sos = testing::first_scan_marker(grey);
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes out = grey;
        size_t i = at;
        for (const uint8_t b : bytes) out[i++] = b;
        return out;
    };
    auto before_sos = [&](const Bytes& insert) { return testing::spliced(grey, sos, insert); };
    Bytes ten_tables, overrun;
    for (int t = 0; t < 10; ++t) {
        const Bytes one = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ten_tables.insert(ten_tables.end(), one.begin(), one.end());
    }
    overrun = {0x13};
    for (int l = 0; l < 16; ++l) overrun.push_back(16);
    overrun.resize(overrun.size() + 256, 0);
    Bytes absurd_counts = {0x10};
    absurd_counts.insert(absurd_counts.end(), 16, 255);
    absurd_counts.resize(absurd_counts.size() + 300, 0x01);
    Bytes empty_dhts;
    for (int i = 0; i < 8; ++i) empty_dhts.insert(empty_dhts.end(), {0xFF, 0xC4, 0x00, 0x02});
    Bytes wide_dqt = {0x25};
    wide_dqt.insert(wide_dqt.end(), 64, 0x77);
    Bytes random_tail = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const Bytes noise = testing::random_bytes(3000, 77);
    random_tail.insert(random_tail.end(), noise.begin(), noise.end());
    Bytes truncated(grey.begin(), grey.begin() + static_cast<std::ptrdiff_t>(sos + 10 + 120));

    const struct {
        const char* name;
        Bytes jpeg;
        Outcome outcome;
    } cases[] = {
        {"DHT of length 2", before_sos({0xFF, 0xC4, 0x00, 0x02}), Outcome::Decoded},
        {"DRI of 65535 MCUs", before_sos({0xFF, 0xDD, 0x00, 0x04, 0xFF, 0xFF}), Outcome::Decoded},
        {"DQT table byte 0x25", before_sos(testing::segment(0xDB, wide_dqt)), Outcome::Decoded},
        {"frame quantization selector 40", patched(sof + 12, {40}), Outcome::Decoded},
        {"frame width 0", patched(sof + 7, {0, 0}), Outcome::Decoded},
        {"DHT class 2", patched(dht + 4, {0x20}), Outcome::OffAtScanStart},
        {"DHT id 4", patched(dht + 4, {0x04}), Outcome::OffAtScanStart},
        {"DHT counts past the segment end", patched(dht + 5, {0x20}), Outcome::OffAtScanStart},
        {"DHT length 65535", patched(dht + 2, {0xFF, 0xFF}), Outcome::OffAtScanStart},
        {"DHT length 2102", patched(dht + 2, {0x08, 0x36}), Outcome::OffAtScanStart},
        {"DHT of ten tables", before_sos(testing::segment(0xC4, ten_tables)), Outcome::OffAtScanStart},
        {"DHT symbols beyond entry 2047", before_sos(testing::segment(0xC4, overrun)), Outcome::OffAtScanStart},
        {"DHT counts of 255", before_sos(testing::segment(0xC4, absurd_counts)), Outcome::OffAtScanStart},
        // The image's own tables come ninth and later: not recorded, so no code has a table.
        {"eight empty DHT segments first", testing::spliced(grey, dht, empty_dhts), Outcome::OffAtFirstCode},
        {"frame of 5 components", patched(sof + 9, {5}), Outcome::OffAtScanStart},
        {"sampling factor 0", patched(sof + 11, {0x10}), Outcome::OffAtScanStart},
        {"sampling 4 x 4", patched(sof + 11, {0x44}), Outcome::OffAtScanStart},
        {"scan table id 4", patched(sos + 6, {0x04}), Outcome::OffAtScanStart},
        {"scan selects no frame component", patched(sos + 5, {9}), Outcome::OffAtScanStart},
        {"no DHT at all", testing::spliced(grey, dht, {}, sos - dht), Outcome::OffAtScanStart},
        {"scan of 5 components", patched(sos + 2, {0x00, 0x10, 5}), Outcome::NoScan},
        {"APP0 length 65535", patched(4, {0xFF, 0xFF}), Outcome::NoScan},
        {"cut inside the scan", truncated, Outcome::Survives},
        {"random bytes after SOI and APP0", random_tail, Outcome::Survives},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegModelRun run;
        int results = 0;
        run.feed(c.jpeg, [&](const JpegCall& call) { results += call.result; });
        const JpegDecoderState& d = run.decoder();
        switch (c.outcome) {
            case Outcome::Decoded:
                EXPECT_EQ(run.coefficients(), grey_coefficients);
                EXPECT_EQ(run.messages().substr(0, 5), "JPEG ");
                break;
            case Outcome::OffAtScanStart:
                EXPECT_EQ(d.stage, JpegStage::Outside);
                EXPECT_EQ(d.coef_count, 0);
                EXPECT_EQ(run.messages(), "");
                EXPECT_GT(results, 0);  // modelled through the scan header
                break;
            case Outcome::OffAtFirstCode:
                EXPECT_EQ(d.stage, JpegStage::Outside);
                EXPECT_EQ(d.coef_count, 0);
                EXPECT_EQ(run.messages(), "JPEG 41x23 ");
                break;
            case Outcome::NoScan:
                EXPECT_EQ(results, 0);
                EXPECT_EQ(d.coef_count, 0);
                break;
            case Outcome::Survives: break;
        }
    }

    // The table byte 0x25 has no table: none of its entries is written anywhere.
    JpegModelRun run;
    run.feed(before_sos(testing::segment(0xDB, wide_dqt)));
    for (const int32_t entry : run.decoder().quant_tables) EXPECT_NE(entry, 0x77);
    // A cut image keeps what it decoded: a prefix of the full decode.
    JpegModelRun cut;
    cut.feed(truncated);
    const std::vector<int32_t> partial = cut.coefficients();
    ASSERT_GT(partial.size(), 64u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), grey_coefficients.begin()));
}

}  // namespace
}  // namespace zarvo
