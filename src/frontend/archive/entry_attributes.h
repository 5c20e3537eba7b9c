// What an archive keeps of a file, link or folder besides its content and name: its permission
// bits, its modification time, to the nanosecond, and its owner and group.
#pragma once

#include <cstdint>

namespace zarvo {

// Seconds since 1970 (negative before it) and the nanoseconds within the second.
struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const Timestamp&) const = default;
};

struct EntryAttributes {
    uint16_t permissions = 0;  // the mode's low twelve bits: rwx for all three, set-ID and sticky bits
    Timestamp modified;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// The set-user-ID and set-group-ID bits, which extraction never gives back: owners are not
// given back, so the program would run as whoever extracted it.
inline constexpr uint16_t set_id_bits = 06000;

}  // namespace zarvo
