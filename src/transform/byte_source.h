// ByteSource: where the transform decoders read the transformed block stream. In an archive that
// is the coder decoding the coded data; while a segment is verified, the coder's raw copy of the
// segment's stream; in tests, a buffer.
#pragma once

namespace zarvo {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next byte, 0..255, or -1 where a raw source has run dry.
    virtual int next_byte() = 0;
    // Whether reading has gone further past the end of the coded data than an intact archive
    // ever does: every byte from here on is invented.
    virtual bool beyond_coded_data() const = 0;
};

}  // namespace zarvo
