// Optimisations must not change one coded byte. The coded stream of a fixed input was recorded
// once from the scalar build; every later build, with every kernel set, must reproduce it.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codec/coding_session.h"
#include "model/kernel_set_tests.h"
#include "model/specialised/jpeg/jpeg_test_support.h"
#include "model_test_support.h"
#include "support/image_files.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

// The recorded sizes and hashes hold for exactly these bytes: changing a length, a seed or the
// order of the parts invalidates them.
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
    // Text comes before, between and after the images, so the coder enters and leaves image data
    // four times within one stream.
    std::vector<uint8_t> data = testing::text_bytes(700);
    for (const char* name : {"yuv420_48x32.jpg", "grey_41x23.jpg", "restart_48x32.jpg", "yuv444_40x24_optimized.jpg"}) {
        const std::vector<uint8_t> image = testing::read_jpeg_sample(name);
        data.insert(data.end(), image.begin(), image.end());
        const std::vector<uint8_t> text = testing::text_bytes(90);
        data.insert(data.end(), text.begin(), text.end());
    }
    return data;
}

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

// 64-bit FNV-1a: XOR the byte in first, then multiply, wrapping modulo 2^64. The order of the
// bytes matters, and empty input returns the starting value.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// What one level must produce for a given input: the stream's length in bytes and its fnv1a hash.
struct Recorded {
    int level;
    size_t size;
    uint64_t hash;
};

// Every kernel set must code the recorded stream; one the processor lacks is skipped, visibly.
class CodedIdentity : public testing::PerKernelSet {
protected:
    void expect_recorded(const std::vector<uint8_t>& data, std::initializer_list<Recorded> recorded) {
        for (const Recorded& r : recorded) {
            const std::vector<uint8_t> stream = coded(data, r.level, kernels());
            EXPECT_EQ(stream.size(), r.size) << "level " << r.level;
            EXPECT_EQ(fnv1a(stream), r.hash) << "level " << r.level << " hash 0x" << std::hex << fnv1a(stream);
        }
    }
};

TEST_P(CodedIdentity, RecordedStreamsAtLevels1And5And9) {
    expect_recorded(fixed_input(), {
                                       {1, 5748, 0x834edfb09d5946b7ull},
                                       {5, 5395, 0x0a8b46179a2884e7ull},
                                       {9, 5395, 0x8ed046c3cc55886full},
                                   });
}

// Image data takes the image branch: a bitmap whose rows the model rounds up, then a TIFF.
TEST_P(CodedIdentity, RecordedImageStreamsAtLevels1And5) {
    std::vector<uint8_t> data = testing::bmp_file(61, 30);
    const std::vector<uint8_t> tiff = testing::tiff_file(40, 30, 3);
    data.insert(data.end(), tiff.begin(), tiff.end());
    expect_recorded(data, {
                              {1, 5095, 0xe426c08179d98b28ull},
                              {5, 5052, 0xd285ba17a00e4b08ull},
                          });
}

TEST_P(CodedIdentity, RecordedJpegStreamsAtLevels1And5) {
    expect_recorded(fixed_jpeg_input(), {
                                            {1, 2057, 0xdc674dde574de049ull},
                                            {5, 1999, 0xc47d0dcd90201aadull},
                                        });
}

INSTANTIATE_TEST_SUITE_P(, CodedIdentity, ::testing::ValuesIn(testing::all_kernel_sets), testing::kernel_set_test_name);

}  // namespace
}  // namespace zarvo
