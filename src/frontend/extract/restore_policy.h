// Which permissions extracted files and folders get. Owners are not restored, so the set-user-ID
// and set-group-ID bits are never given back, for anyone: root would otherwise make another
// user's program run as root. Root gets every other recorded bit exactly; other users get them
// less their creation mask, as for any file they make. Without recorded permissions, entries
// get the user's defaults.
#pragma once

#include <cstdint>

#include "frontend/archive/entry_attributes.h"

namespace zarvo {

class RestorePolicy {
public:
    RestorePolicy(bool privileged, uint32_t creation_mask) : privileged_(privileged), mask_(creation_mask & 0777) {}
    // For this process: its rights and its creation mask.
    static RestorePolicy of_this_process();

    // `recorded` is null when the archive does not say.
    uint32_t file_permissions(const EntryAttributes* recorded) const {
        return recorded != nullptr ? restored(recorded->permissions) : default_file_permissions & ~mask_;
    }
    uint32_t folder_permissions(const EntryAttributes* recorded) const {
        return recorded != nullptr ? restored(recorded->permissions) : default_folder_permissions & ~mask_;
    }

private:
    static constexpr uint32_t default_file_permissions = 0666;
    static constexpr uint32_t default_folder_permissions = 0777;

    uint32_t restored(uint16_t permissions) const {
        const uint32_t kept = permissions & 07777 & ~uint32_t{set_id_bits};
        return privileged_ ? kept : kept & ~mask_;
    }

    bool privileged_;
    uint32_t mask_;
};

}  // namespace zarvo
