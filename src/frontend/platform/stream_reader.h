// Standard input read as the content of an entry, in parts: a part is read whole before it is
// coded, and one byte is read ahead so that the run knows, with each part, whether more follows.
// Nothing is kept beyond the part being read, so a stream of any length goes through in the
// memory of a few parts.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"

namespace zarvo::platform {

// Up to `length` bytes of `descriptor`, 0 only at its end. A descriptor left non-blocking by
// whoever started the run is waited for all the same; a read that fails is reported under `name`
// and ends the run.
int64_t read_descriptor(int descriptor, void* bytes, int64_t length, const char* name);

class StreamReader {
public:
    explicit StreamReader(int descriptor) : descriptor_(descriptor) {}

    // Whether the descriptor is a terminal, which is never read as data: the person at it would
    // wait for a run that waits for them.
    bool is_terminal() const;

    // The next `most` bytes, fewer only where the stream ends. A read that fails ends the run,
    // naming standard input.
    ZeroedArray<uint8_t> take(int32_t most);
    // Puts the bytes of `bytes` from `from` on back in front of what take() reads next.
    void give_back(ZeroedArray<uint8_t>&& bytes, int32_t from);
    // Whether bytes follow what was taken (reads one ahead).
    bool more();

private:
    int descriptor_;
    bool ended_ = false;
    int ahead_ = -1;  // the byte read ahead, or -1
    ZeroedArray<uint8_t> given_back_;
    int32_t given_back_from_ = 0;
};

}  // namespace zarvo::platform
