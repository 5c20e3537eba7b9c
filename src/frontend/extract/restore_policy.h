// What extraction gives back of an entry besides its content, and to whom. Root gives entries
// their recorded owners (by name where the extracting machine knows the name, else by number;
// by number only when asked), every recorded permission bit but the set-user-ID and set-group-ID
// bits, and every extended attribute. Other users never change an owner (their files are their
// own), get the recorded bits less their creation mask, as for any file they make, and only the
// extended attributes of the user.* namespace, the one a user may write. The set-ID bits are
// never given back, for anyone: an archive could otherwise hand root a program that runs as
// whoever the archive says. Without recorded permissions, entries get the user's defaults.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/platform/owner_names.h"

namespace zarvo {

class RestorePolicy {
public:
    RestorePolicy(bool privileged, uint32_t creation_mask, bool numeric_owner = false)
        : privileged_(privileged), mask_(creation_mask & 0777), numeric_owner_(numeric_owner) {}
    // For this process: its rights and its creation mask.
    static RestorePolicy of_this_process(bool numeric_owner = false);

    bool restores_owners() const { return privileged_; }
    // Owners by their recorded numbers alone, whatever names they have.
    bool numeric_owner() const { return numeric_owner_; }
    // Whether the extended attribute `name` is given back.
    bool restores_attribute(const char* name) const;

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
    bool numeric_owner_;
};

// The owner and group given to what extraction makes for each line of a record's owners table:
// the numbers the extracting machine's databases give the recorded names, or the recorded
// numbers where a name is unknown here (or with --numeric-owner).
class OwnerMap {
public:
    // Nothing to give when `record` is null or holds no owners, or `policy` gives none.
    OwnerMap(const IntegrityRecord* record, const RestorePolicy& policy,
             platform::OwnerNames names = platform::OwnerNames());
    // False when owners are not given back.
    bool owner_of(uint32_t index, uint32_t& uid, uint32_t& gid) const;

private:
    struct Owner {
        uint32_t uid;
        uint32_t gid;
    };
    ZeroedArray<Owner> owners_;
};

}  // namespace zarvo
