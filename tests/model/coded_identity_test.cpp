// Optimisations must not change one coded byte. The coded stream of a fixed input was recorded
// once from the scalar build; every later build, with every mixer kernel, must reproduce it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codec/coding_session.h"
#include "model/specialised/jpeg/jpeg_test_support.h"
#include "model_test_support.h"
#include "support/image_files.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

std::vector<uint8_t> fixed_input() {
    std::vector<uint8_t> data = testing::stream_with_x86_block(6000, 4000);
    const std::vector<uint8_t> repeats = testing::repeated_block(700, 3, 41);
    const std::vector<uint8_t> noise = testing::random_bytes(1500, 43);
    data.insert(data.end(), repeats.begin(), repeats.end());
    data.insert(data.end(), noise.begin(), noise.end());
    return data;
}

// JPEG images of three layouts, one with restart markers, between text: the JPEG model's path.
std::vector<uint8_t> fixed_jpeg_input() {
    std::vector<uint8_t> data = testing::text_bytes(700);
    for (const char* name : {"yuv420_48x32.jpg", "grey_41x23.jpg", "restart_48x32.jpg", "yuv444_40x24_optimized.jpg"}) {
        const std::vector<uint8_t> image = testing::read_jpeg_sample(name);
        data.insert(data.end(), image.begin(), image.end());
        const std::vector<uint8_t> text = testing::text_bytes(90);
        data.insert(data.end(), text.begin(), text.end());
    }
    return data;
}

const KernelSet& sse2_or_scalar() { return sse2_kernel_set() ? *sse2_kernel_set() : scalar_kernel_set(); }
const KernelSet& avx2_or_scalar() { return avx2_kernel_set() ? *avx2_kernel_set() : scalar_kernel_set(); }
const KernelSet& avx512_or_scalar() { return avx512_kernel_set() ? *avx512_kernel_set() : scalar_kernel_set(); }

std::vector<uint8_t> coded(const std::vector<uint8_t>& data, int level, const KernelSet& kernels) {
    testing::File archive(std::tmpfile());
    {
        CodingSession session(level, CodingSetup{&kernels, nullptr, nullptr});
        session.start(CoderMode::Compress, archive.get());
        for (uint8_t c : data) session.encode_byte(c);
        session.finish();
    }
    return testing::contents(archive.get());
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

struct Recorded {
    int level;
    size_t size;
    uint64_t hash;
};

// The scalar kernels' stream must be the recorded one, and every other kernel's the same.
void expect_recorded(const std::vector<uint8_t>& data, std::initializer_list<Recorded> recorded) {
    for (const Recorded& r : recorded) {
        const std::vector<uint8_t> scalar = coded(data, r.level, scalar_kernel_set());
        EXPECT_EQ(scalar.size(), r.size) << "level " << r.level;
        EXPECT_EQ(fnv1a(scalar), r.hash) << "level " << r.level << " hash 0x" << std::hex << fnv1a(scalar);
        EXPECT_EQ(coded(data, r.level, sse2_or_scalar()), scalar) << "level " << r.level;
        EXPECT_EQ(coded(data, r.level, avx2_or_scalar()), scalar) << "level " << r.level;
        EXPECT_EQ(coded(data, r.level, avx512_or_scalar()), scalar) << "level " << r.level;
        EXPECT_EQ(coded(data, r.level, best_kernel_set()), scalar) << "level " << r.level;
    }
}

TEST(CodedIdentity, RecordedStreamsAtLevels1And5And9) {
    expect_recorded(fixed_input(), {
                                       {1, 5748, 0x834edfb09d5946b7ull},
                                       {5, 5395, 0x0a8b46179a2884e7ull},
                                       {9, 5395, 0x8ed046c3cc55886full},
                                   });
}

// Image data takes the image branch: a bitmap whose rows the model rounds up, then a TIFF.
TEST(CodedIdentity, RecordedImageStreamsAtLevels1And5) {
    std::vector<uint8_t> data = testing::bmp_file(61, 30);
    const std::vector<uint8_t> tiff = testing::tiff_file(40, 30, 3);
    data.insert(data.end(), tiff.begin(), tiff.end());
    expect_recorded(data, {
                              {1, 5095, 0xe426c08179d98b28ull},
                              {5, 5052, 0xd285ba17a00e4b08ull},
                          });
}

TEST(CodedIdentity, RecordedJpegStreamsAtLevels1And5) {
    expect_recorded(fixed_jpeg_input(), {
                                            {1, 2057, 0xdc674dde574de049ull},
                                            {5, 1999, 0xc47d0dcd90201aadull},
                                        });
}

}  // namespace
}  // namespace zarvo
