// Byte-at-a-time reads and writes of standard streams without the stream lock. zarvo reads and
// writes its files a byte at a time and is single-threaded, so the lock that std::getc and
// std::putc take on every call is pure cost: it was half of the time of a level-0 run.
#pragma once

#include <cstdio>

namespace zarvo {

inline int read_byte(std::FILE* file) { return getc_unlocked(file); }

// The byte written, or EOF on error.
inline int write_byte(int c, std::FILE* file) { return putc_unlocked(c, file); }

}  // namespace zarvo
