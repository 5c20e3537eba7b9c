// Large model tables are read at random, one cache line per lookup: with small pages nearly
// every lookup also misses the TLB. Where the system offers it, such blocks ask for huge pages.
#pragma once

#include <cstddef>

namespace zarvo {

// A hint only; blocks below a few megabytes are left alone.
void advise_huge_pages(void* block, size_t bytes);

}  // namespace zarvo
