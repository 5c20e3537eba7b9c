// Process-wide counters of the bytes held in ZeroedArray blocks. The peak is what the
// end-of-run report shows: the most that the tables of every live session held together. The
// counters are atomic, so that sessions in several threads count into them at once; a table is
// made seldom enough that this costs nothing measurable. 64-bit, because the tables of the top
// level pass 2 GiB together.
#pragma once

#include <cstdint>

namespace zarvo {

int64_t memory_used();
int64_t memory_peak();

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
