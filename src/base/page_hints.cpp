/*
 * Asks Linux for huge pages over the whole 2 MiB pages inside a block; elsewhere it does nothing.
 */
#include "base/page_hints.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zarvo {

namespace {
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t smallest_advised_block = size_t{4} << 20;
}  // namespace

void advise_huge_pages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < smallest_advised_block) return;
    // Rounds inward, start up and end down, so memory next to the block is not advised with it.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(huge_page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace zarvo
