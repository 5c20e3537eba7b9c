// Round trip of arbitrary bytes through the codec: two files (the input cut at two thirds) coded
// at levels 0 and 1 and decoded back, byte for byte, with every promise of the archive kept.
// This drives block detection, the x86 transform and its check, and the models over hostile data.
#include <cstdint>

#include "codec_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    const size_t cut = size * 2 / 3;
    const std::vector<Bytes> files = {Bytes(data, data + cut), Bytes(data + cut, data + size)};
    for (const int level : {0, 1}) check_codec_round_trip(files, level);
    return 0;
}
