// The first name under which the listing met each file that has several: its later names are
// archived as hard links to that one, so that its bytes are coded once.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

class FirstNames {
public:
    FirstNames();

    // The entry first listed for the file `identity`, or -1 when there is none yet.
    int32_t find(platform::FileIdentity identity) const;
    // Entry `entry` is the first listed name of the file `identity`.
    void add(platform::FileIdentity identity, int32_t entry);

private:
    struct Slot {
        platform::FileIdentity identity;
        int32_t entry;  // + 1; 0 for an empty slot
    };

    int32_t slot_of(platform::FileIdentity identity) const;
    void grow();

    ZeroedArray<Slot> slots_;  // open addressing, at most half full
    int32_t count_ = 0;
};

}  // namespace zarvo
