// A round trip through the codec, as a compression run and an extraction run code files: one
// session and one segment coder for all files (each through the transform and its check), then
// one session that decodes them back in order. Every promise an archive makes about them must
// hold, or the check fails.
#pragma once

#include <vector>

#include "fuzz_support.h"

namespace zarvo::fuzzing {

void check_codec_round_trip(const std::vector<Bytes>& files, int level);

}  // namespace zarvo::fuzzing
