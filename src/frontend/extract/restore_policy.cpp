/*
 * Captures the process's privilege and creation mask in a policy, then resolves a record's owners
 * table once, when the map is built, into an array with the same indices, so that a later lookup
 * is a bounds check and a read.
 */
#include "frontend/extract/restore_policy.h"

#include "frontend/platform/extended_attributes.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

RestorePolicy RestorePolicy::of_this_process(bool numeric_owner) {
    return RestorePolicy(platform::is_privileged(), platform::creation_mask(), numeric_owner);
}

bool RestorePolicy::restores_attribute(const char* name) const {
    return privileged_ || platform::is_user_attribute(name);
}

OwnerMap::OwnerMap(const IntegrityRecord* record, const RestorePolicy& policy, platform::OwnerNames names) {
    // Returning here leaves owners_ empty, so owner_of answers false for any index.
    if (record == nullptr || !record->holds_owners() || !policy.restores_owners()) return;
    owners_ = ZeroedArray<Owner>(record->owners.size());
    for (int32_t k = 0; k < record->owners.size(); ++k) {
        const RecordedOwner& owner = record->owners[k];
        Owner& given = owners_[k];
        given = Owner{owner.uid, owner.gid};
        if (policy.numeric_owner()) continue;
        // A name the archiving machine gave, known here, counts over its number.
        uint32_t id = 0;
        // User and group are looked up apart: a known user with an unknown group gets the local
        // uid and the recorded gid.
        if (names.uid_of(record->text(owner.user), id)) given.uid = id;
        if (names.gid_of(record->text(owner.group), id)) given.gid = id;
    }
}

bool OwnerMap::owner_of(uint32_t index, uint32_t& uid, uint32_t& gid) const {
    if (index >= static_cast<uint32_t>(owners_.size())) return false;
    uid = owners_[index].uid;
    gid = owners_[index].gid;
    return true;
}

}  // namespace zarvo
