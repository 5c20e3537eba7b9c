// ByteSource: where the transform decoders read the transformed block stream. In an archive that
// is the coding session, which decodes the coded data (or reads it as stored at level 0); while a
// segment is verified, its temporary file; in tests, a buffer.
#pragma once

namespace zarvo {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next byte, 0..255, or -1 where a raw source has run dry.
    virtual int next_byte() = 0;
    // Whether reading has gone further past the end of the data than an intact stream ever
    // does: every byte from here on is invented.
    virtual bool beyond_coded_data() const = 0;
};

}  // namespace zarvo
