// The zero-filling allocator behind ZeroedArray. Small blocks come from calloc. Large model
// tables are read at random, one cache line per lookup, so with small pages nearly every lookup
// would also miss the TLB: on Linux such blocks are mapped directly (zero-filled by the system,
// untouched pages costing nothing), placed so that their data starts on a huge-page boundary,
// and asked to use huge pages.
#pragma once

#include <cstddef>

namespace zarvo {

// A zero-filled block of `bytes` whose byte at offset `data_offset` is the first element; null on
// failure. Release it with the same size.
void* allocate_zeroed(size_t bytes, size_t data_offset);
void release_zeroed(void* block, size_t bytes);

}  // namespace zarvo
