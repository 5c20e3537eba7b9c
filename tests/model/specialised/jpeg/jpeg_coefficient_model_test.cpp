#include "model/specialised/jpeg/jpeg_coefficient_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/lockstep.h"
#include "model/model_ensemble.h"
#include "model/specialised/jpeg/jpeg_test_support.h"

namespace zarvo {
namespace {

using testing::Bytes;

Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compressor and decompressor agree on every bit's probability through real images of every
// layout, an image the model does not decode, and images in the middle of other data, where the
// second of two images starts from the predictions and the contexts the first left.
TEST(JpegCoefficientModel, LockstepOnRealImages) {
    const Bytes grey = testing::read_jpeg_sample("grey_41x23.jpg");
    const Bytes yuv420 = testing::read_jpeg_sample("yuv420_48x32.jpg");
    const Bytes restart = testing::read_jpeg_sample("restart_48x32.jpg");
    const Bytes text = testing::text_bytes(301);
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"greyscale", grey},
        {"4:2:0 with a comment", yuv420},
        {"4:4:4, optimised tables", testing::read_jpeg_sample("yuv444_40x24_optimized.jpg")},
        {"restart markers", restart},
        {"Exif thumbnail", testing::read_jpeg_sample("exif_thumbnail_48x32.jpg")},
        {"progressive", testing::read_jpeg_sample("progressive_32x32.jpg")},
        {"three scans", testing::read_jpeg_sample("three_scans_32x16.jpg")},
        {"two images inside text", concatenated({text, yuv420, text, restart, text})},
        {"an image cut inside its scan, then text", concatenated({Bytes(grey.begin(), grey.begin() + 300), text})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int level : {1, 5}) testing::expect_lockstep(c.data, level);
    }
}

// While the model's result is non-zero the ensemble takes its JPEG branch: three weight-set
// selections instead of the general branch's four; the JPEG model's one input follows the bias.
TEST(JpegCoefficientModel, EnsembleTakesTheJpegBranchThroughTheScan) {
    const Bytes jpeg = testing::read_jpeg_sample("yuv420_48x32.jpg");
    const size_t sos = testing::first_scan_marker(jpeg);
    const size_t end = testing::marker_after_first_scan(jpeg);
    ModelState state = testing::state_for_level(1);
    ModelEnsemble ensemble(state, best_kernel_set());
    size_t wrong_branch = 0, jpeg_bits = 0;
    for (const uint8_t byte : jpeg) {
        for (int k = 7; k >= 0; --k) {
            state.bit = (byte >> k) & 1;
            state.advance();
            ensemble.learn_and_predict();
            const size_t at = static_cast<size_t>(state.byte_pos);
            const bool jpeg_branch = at >= sos + 5 && at <= end + 2;
            jpeg_bits += jpeg_branch ? 1 : 0;
            if ((ensemble.mixer().selection_count() == 3) != jpeg_branch) ++wrong_branch;
        }
    }
    EXPECT_EQ(wrong_branch, 0u);
    EXPECT_GT(jpeg_bits, 8 * 300u);
    EXPECT_TRUE(ensemble.has_jpeg_model());
}

}  // namespace
}  // namespace zarvo
