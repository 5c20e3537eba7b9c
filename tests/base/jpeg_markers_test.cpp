#include "base/jpeg_markers.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Every code byte: restarts are exactly 0xD0-0xD7 and application segments 0xE0-0xEF, so that
// neither the image's start nor its end (0xD8, 0xD9) nor a neighbouring marker is taken for one.
TEST(JpegMarkers, RestartAndApplicationRangesAreExact) {
    for (int code = 0; code < 256; ++code) {
        const uint8_t c = static_cast<uint8_t>(code);
        EXPECT_EQ(jpeg_marker::is_restart(c), code >= 0xD0 && code <= 0xD7) << code;
        EXPECT_EQ(jpeg_marker::is_application(c), code >= 0xE0 && code <= 0xEF) << code;
    }
    EXPECT_TRUE(jpeg_marker::is_application(jpeg_marker::app0));
    EXPECT_EQ(jpeg_marker::word(jpeg_marker::soi), 0xFFD8u);
    EXPECT_EQ(jpeg_marker::word(jpeg_marker::sos), 0xFFDAu);
}

}  // namespace
}  // namespace zarvo
