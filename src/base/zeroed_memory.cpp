/*
 * Serves blocks under 1 MiB from calloc and, where Linux offers huge-page advice, larger ones from
 * mmap. Release picks the matching path from the size alone, so it must get the byte count used to
 * allocate.
 */
#include "base/zeroed_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zarvo {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr bool maps_large_blocks = true;
#else
constexpr bool maps_large_blocks = false;
#endif

constexpr uintptr_t huge_page = uintptr_t{2} << 20;
constexpr size_t smallest_mapped_block = size_t{1} << 20;

// Both masks need a unit that is a power of two.
uintptr_t round_down(uintptr_t x, uintptr_t unit) { return x & ~(unit - 1); }
uintptr_t round_up(uintptr_t x, uintptr_t unit) { return (x + unit - 1) & ~(unit - 1); }

bool is_mapped(size_t bytes) { return maps_large_blocks && bytes >= smallest_mapped_block; }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
uintptr_t page_size() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

// The whole pages the block of `bytes` at `block` lies in.
void pages_of(uintptr_t block, size_t bytes, uintptr_t& first, uintptr_t& end) {
    first = round_down(block, page_size());
    end = round_up(block + bytes, page_size());
}

void* map_zeroed(size_t bytes, size_t data_offset) {
    // The extra huge page leaves room for the whole block however far rounding moves the data up.
    const size_t reserve = bytes + huge_page;
    void* mapping = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(mapping);
    // With base 0x1000 and data_offset 64, data is 0x200000 and block 0x1FFFC0, so the pages below
    // 0x1FF000 are given back.
    const uintptr_t data = round_up(base + data_offset, huge_page);
    const uintptr_t block = data - data_offset;
    uintptr_t first = 0, end = 0;
    pages_of(block, bytes, first, end);
    if (first > base) munmap(mapping, first - base);
    if (base + reserve > end) munmap(reinterpret_cast<void*>(end), base + reserve - end);
    const uintptr_t huge_end = round_down(block + bytes, huge_page);
    // The advice may fail without harm: the mapping works with small pages too.
    if (huge_end > data) madvise(reinterpret_cast<void*>(data), huge_end - data, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(block);
}

void unmap(void* block, size_t bytes) {
    // The block can start inside a page, while munmap needs a page boundary, so the range kept at
    // mapping is worked out again.
    uintptr_t first = 0, end = 0;
    pages_of(reinterpret_cast<uintptr_t>(block), bytes, first, end);
    munmap(reinterpret_cast<void*>(first), end - first);
}
#else
// Never called here, since is_mapped is always false; they only let the callers compile.
void* map_zeroed(size_t, size_t) { return nullptr; }
void unmap(void*, size_t) {}
#endif

}  // namespace

void* allocate_zeroed(size_t bytes, size_t data_offset) {
    if (is_mapped(bytes)) return map_zeroed(bytes, data_offset);
    return std::calloc(bytes, 1);
}

void release_zeroed(void* block, size_t bytes) {
    if (is_mapped(bytes)) {
        unmap(block, bytes);
    } else {
        std::free(block);
    }
}

}  // namespace zarvo
