// Process-wide counters of the bytes held in ZeroedArray blocks. The peak is what the
// end-of-run report shows. 64-bit, because the tables of the top level pass 2 GiB together.
#pragma once

#include <cstdint>

namespace zarvo {

struct MemoryCounters {
    int64_t used = 0;
    int64_t peak = 0;
};

MemoryCounters& memory_counters();

inline int64_t memory_used() { return memory_counters().used; }
inline int64_t memory_peak() { return memory_counters().peak; }

// Counted before the allocation is attempted, so a failed allocation still shows in the peak.
void count_allocation(int64_t bytes);
void count_release(int64_t bytes);

// Bytes counted as a ZeroedArray of that size would count them, with nothing allocated: for a
// table whose size belongs to the reported memory figure but that nothing reads or writes.
class CountedReservation {
public:
    explicit CountedReservation(int64_t bytes) : bytes_(bytes) { count_allocation(bytes_); }
    ~CountedReservation() { count_release(bytes_); }
    CountedReservation(const CountedReservation&) = delete;
    CountedReservation& operator=(const CountedReservation&) = delete;

private:
    int64_t bytes_;
};

}  // namespace zarvo
