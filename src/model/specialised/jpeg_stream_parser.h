// JpegStreamParser: follows a JPEG image in the coded history marker by marker, builds its
// Huffman tables and MCU layout when the scan data begins, and decodes the scan one bit at a
// time in step with the coder, storing every decoded coefficient.
#pragma once

#include "model/core/model_context.h"

namespace zarvo {

class JpegStreamParser {
public:
    explicit JpegStreamParser(ModelContext& context);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
