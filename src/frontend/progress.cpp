#include "frontend/progress.h"

#include <cinttypes>
#include <cstdio>

namespace zarvo {

void show_progress(int64_t n) {
    if (n > 0 && n % progress_interval == 0) {
        std::printf("%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", n);
        std::fflush(stdout);
    }
}

}  // namespace zarvo
