// The running byte count of a per-file report line: shown every 16384 bytes, then backed over
// with backspaces, so the next count or the word that closes the line overwrites it.
#pragma once

#include <cstdint>

namespace zarvo {

inline constexpr int64_t progress_interval = 16384;

void show_progress(int64_t n);

}  // namespace zarvo
