#include "model/core/run_table.h"

namespace zarvo {

RunTable::RunTable(int32_t bytes) : entries_(bytes / 4), mask_(static_cast<uint32_t>(bytes / 4 - 1)) { lookup(0); }

void RunTable::lookup(uint32_t h) {
    const uint32_t s = (h << 3) & mask_;
    const uint16_t c = static_cast<uint16_t>((h ^ (h >> 16)) & 0xFFFF);
    RunEntry* bucket = &entries_[s];
    int j = 0;
    for (; j < bucket_entries; ++j) {
        if (bucket[j].count == 0) bucket[j].checksum = c;
        if (bucket[j].checksum == c) break;
    }
    current_ = s;
    if (j == 0) return;
    RunEntry moved;
    if (j < bucket_entries) {
        moved = bucket[j];
    } else {
        // Full and unknown: drop the lower-count one of the last two (the last on a tie).
        moved = RunEntry{c, 0, 0};
        j = bucket[6].count >= bucket[7].count ? 7 : 6;
    }
    for (int k = j; k > 0; --k) bucket[k] = bucket[k - 1];
    bucket[0] = moved;
}

}  // namespace zarvo
