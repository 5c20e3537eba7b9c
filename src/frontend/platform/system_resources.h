// What the machine offers a run: the cores it may use and the memory still free for it, from
// which the number of threads is chosen.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvo::platform {

// The cores this process may run on (its affinity mask), at least 1.
int usable_cores();

// The bytes of memory the process may still take: the lower of what the system says is
// available (MemAvailable in /proc/meminfo) and what the process's control group leaves below
// its limit (cgroup v2 memory.max, or v1 memory.limit_in_bytes, less what the group uses).
// -1 when neither can be read.
int64_t available_memory();

// The parts of available_memory(), for its tests: MemAvailable from the text of /proc/meminfo
// (-1 when it is not there), and what a group limit leaves (-1 for no limit: "max", or v1's
// near-2^63 value).
int64_t available_from_meminfo(std::string_view meminfo);
int64_t left_below_limit(std::string_view limit, std::string_view usage);

}  // namespace zarvo::platform
