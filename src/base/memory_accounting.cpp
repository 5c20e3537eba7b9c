#include "base/memory_accounting.h"

#include <atomic>

namespace zarvo {

namespace {

// Constant-initialised, so counted from before the first table of any static object.
std::atomic<int64_t> used{0};
std::atomic<int64_t> peak{0};

static_assert(std::atomic<int64_t>::is_always_lock_free);

}  // namespace

int64_t memory_used() { return used.load(std::memory_order_relaxed); }
int64_t memory_peak() { return peak.load(std::memory_order_relaxed); }

void count_allocation(int64_t bytes) {
    const int64_t now = used.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // The peak only rises: raised to `now` unless another thread has already raised it further.
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
}

void count_release(int64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace zarvo
