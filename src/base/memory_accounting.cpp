/*
 * Keeps the running byte total and its high-water mark in one function-local static; releases
 * never lower the peak.
 */
#include "base/memory_accounting.h"

namespace zarvo {

MemoryCounters& memory_counters() {
    static MemoryCounters counters;
    return counters;
}

void count_allocation(int64_t bytes) {
    MemoryCounters& c = memory_counters();
    c.used += bytes;
    if (c.used > c.peak) c.peak = c.used;
}

void count_release(int64_t bytes) { memory_counters().used -= bytes; }

}  // namespace zarvo
