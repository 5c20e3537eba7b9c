#include "frontend/platform/system_resources.h"

#include <sched.h>

#include <cstdio>
#include <string>

namespace zarvo::platform {

namespace {

// A limit this large is no limit: cgroup v1 writes its "unlimited" as 2^63 rounded down to a page.
constexpr int64_t no_limit_from = int64_t{1} << 62;

// The first bytes of a small file of /proc or /sys; empty when it cannot be read.
std::string small_file(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    text.assign(buffer, got);
    return text;
}

// The decimal number at the start of `text` (after spaces), -1 when there is none.
int64_t leading_number(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size() || text[at] < '0' || text[at] > '9') return -1;
    int64_t number = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (number > (INT64_MAX - 9) / 10) return INT64_MAX;
        number = number * 10 + (text[at] - '0');
    }
    return number;
}

// The path of this process's group for `controller` ("memory" in v1, "" for the v2 hierarchy),
// from the text of /proc/self/cgroup: "4:memory:/a/b" or "0::/a/b". Empty when there is none.
std::string group_path(std::string_view cgroups, std::string_view controller) {
    for (size_t line = 0; line < cgroups.size();) {
        size_t end = cgroups.find('\n', line);
        if (end == std::string_view::npos) end = cgroups.size();
        const std::string_view text = cgroups.substr(line, end - line);
        const size_t first = text.find(':');
        const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
        if (second != std::string_view::npos) {
            const std::string_view names = text.substr(first + 1, second - first - 1);
            bool listed = names == controller;
            for (size_t at = 0; !controller.empty() && !listed && at < names.size();) {
                size_t comma = names.find(',', at);
                if (comma == std::string_view::npos) comma = names.size();
                listed = names.substr(at, comma - at) == controller;
                at = comma + 1;
            }
            if (listed) return std::string(text.substr(second + 1));
        }
        line = end + 1;
    }
    return "";
}

// What the group left below its limit: in the group's own folder, or, where a container shows
// its own group as the root, at the root; -1 for no limit.
int64_t left_in_group(const std::string& root, const std::string& path, const char* limit_name,
                      const char* usage_name) {
    for (const std::string& folder : {root + path, root}) {
        const std::string limit = small_file(folder + "/" + limit_name);
        if (!limit.empty()) return left_below_limit(limit, small_file(folder + "/" + usage_name));
    }
    return -1;
}

}  // namespace

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int64_t available_from_meminfo(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    const size_t at = meminfo.find(key);
    if (at == std::string_view::npos || (at > 0 && meminfo[at - 1] != '\n')) return -1;
    const int64_t kibibytes = leading_number(meminfo.substr(at + key.size()));
    return kibibytes < 0 || kibibytes > (INT64_MAX >> 10) ? -1 : kibibytes << 10;
}

int64_t left_below_limit(std::string_view limit, std::string_view usage) {
    const int64_t most = leading_number(limit);
    if (most < 0 || most >= no_limit_from) return -1;
    const int64_t used = leading_number(usage);
    return used > 0 ? (used < most ? most - used : 0) : most;
}

int64_t available_memory() {
    int64_t available = available_from_meminfo(small_file("/proc/meminfo"));
    const std::string cgroups = small_file("/proc/self/cgroup");
    int64_t left = -1;
    const std::string v1 = group_path(cgroups, "memory");
    if (!v1.empty()) {
        left = left_in_group("/sys/fs/cgroup/memory", v1, "memory.limit_in_bytes", "memory.usage_in_bytes");
    } else {
        const std::string v2 = group_path(cgroups, "");
        if (!v2.empty()) left = left_in_group("/sys/fs/cgroup", v2, "memory.max", "memory.current");
    }
    if (left >= 0 && (available < 0 || left < available)) available = left;
    return available;
}

}  // namespace zarvo::platform
