#include "frontend/cli/thread_choice.h"

#include <algorithm>

#include "base/level.h"
#include "frontend/platform/system_resources.h"

namespace zarvo {

namespace {

constexpr int64_t mebibyte = int64_t{1} << 20;
// Beyond the models: the history of level 0, the coder's and the streams' buffers, the segment's
// temporary file's buffer.
constexpr int64_t buffers_per_thread = 8 * mebibyte;
constexpr int64_t share_of_free_memory_percent = 80;

}  // namespace

int64_t thread_memory(int level, int64_t held_bytes) {
    return int64_t{usage_megabytes[level]} * mebibyte + buffers_per_thread + held_bytes;
}

int choose_threads(int requested, int cores, int64_t available, int64_t per_thread, int32_t members) {
    int64_t threads = requested;
    if (threads <= 0) {
        threads = cores;
        if (available >= 0 && per_thread > 0) {
            threads = std::min<int64_t>(threads, available / 100 * share_of_free_memory_percent / per_thread);
        }
    }
    threads = std::min<int64_t>(threads, members);
    return static_cast<int>(std::max<int64_t>(threads, 1));
}

int threads_for_run(int requested, int level, int64_t held_bytes, int32_t members) {
    // Asked for, or nothing to choose: the machine is not asked.
    if (requested > 0 || members <= 1) return choose_threads(requested, 1, -1, 0, members);
    return choose_threads(requested, platform::usable_cores(), platform::available_memory(),
                          thread_memory(level, held_bytes), members);
}

}  // namespace zarvo
