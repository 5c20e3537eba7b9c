// How many members a run codes or decodes at once: as many as -j says; without it, a thread per
// core, fewer when the memory free would not hold them all (each thread holds the models of the
// level and up to a member's output), and never more than there are members.
#pragma once

#include <cstdint>

namespace zarvo {

// What one thread of a run at `level` holds: the models, the history and buffers, and
// `held_bytes` of output waiting for its turn.
int64_t thread_memory(int level, int64_t held_bytes);

// `requested` as -j gives it (0 when it does not); `available` as platform::available_memory()
// gives it (-1 when unknown). The share of the free memory a run's threads may take is 80%.
int choose_threads(int requested, int cores, int64_t available, int64_t per_thread, int32_t members);

// The same for this machine.
int threads_for_run(int requested, int level, int64_t held_bytes, int32_t members);

}  // namespace zarvo
