// RunTable: for hashed contexts of one order, the byte that last followed the context and how
// many times in a row it did. Buckets of eight 4-byte entries, most recently used first.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"

namespace zarvo {

struct RunEntry {
    uint16_t checksum;
    uint8_t count;  // 0: empty
    uint8_t byte;
};
static_assert(sizeof(RunEntry) == 4);

class RunTable {
public:
    static constexpr int bucket_entries = 8;

    // `bytes` is a power of two; the current record starts as that of hash 0.
    explicit RunTable(int32_t bytes);

    // Finds or makes the entry of hash h, moves it to the front of its bucket and makes it the
    // current record.
    void lookup(uint32_t h);
    // The byte c1 followed the current record's context.
    void update(int c1) {
        RunEntry& e = entries_[current_];
        if (e.count != 0 && e.byte == c1) {
            if (e.count != 255) ++e.count;
        } else {
            e.count = 1;
            e.byte = static_cast<uint8_t>(c1);
        }
    }

    // A hint only: the bucket a lookup of h will read.
    void prefetch(uint32_t h) const { __builtin_prefetch(&entries_[(h << 3) & mask_]); }
    // The same for h and h + 1.
    void prefetch_both(uint32_t h) const {
        __builtin_prefetch(&entries_[(h << 3) & mask_]);
        __builtin_prefetch(&entries_[((h << 3) + bucket_entries) & mask_]);
    }

    const RunEntry& current() const { return entries_[current_]; }
    const RunEntry& entry(uint32_t index) const { return entries_[index]; }

private:
    ZeroedArray<RunEntry, 64> entries_;
    uint32_t mask_;
    uint32_t current_ = 0;
};

}  // namespace zarvo
