// Whole-program runs: a decoded JPEG image is announced with its size on its file's report line,
// in compression and in extraction alike; images the model does not decode are not.
#include <gtest/gtest.h>

#include <string>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

size_t occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(JpegReport, DecodedImagesAreAnnouncedWithTheirSize) {
    TempFolder folder;
    const std::string samples = std::string(ZARVO_TEST_FIXTURES) + "/jpeg_samples/";
    // A baseline image, one with an Exif thumbnail (16 x 16, skipped with its segment), and a
    // progressive one.
    for (const char* name : {"grey_41x23.jpg", "exif_thumbnail_48x32.jpg", "progressive_32x32.jpg"}) {
        write_bytes(folder / name, read_bytes(samples + name));
    }
    const RunResult compress =
        run_zarvo(folder.path(), {"-1", "arc", "grey_41x23.jpg", "exif_thumbnail_48x32.jpg", "progressive_32x32.jpg"});
    ASSERT_EQ(compress.status, 0) << compress.out << compress.err;
    make_dirs(folder / "out");
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    for (const RunResult* run : {&compress, &extract}) {
        EXPECT_EQ(occurrences(run->out, "grey_41x23.jpg 569 -> JPEG 41x23 "), 1u) << run->out;
        EXPECT_EQ(occurrences(run->out, "exif_thumbnail_48x32.jpg 1696 -> JPEG 48x32 "), 1u) << run->out;
        EXPECT_EQ(occurrences(run->out, "JPEG "), 2u) << run->out;
    }
    for (const char* name : {"grey_41x23.jpg", "exif_thumbnail_48x32.jpg", "progressive_32x32.jpg"}) {
        EXPECT_EQ(read_bytes(folder / ("out/" + std::string(name))), read_bytes(samples + name)) << name;
    }
}

}  // namespace
}  // namespace zarvo::testing
