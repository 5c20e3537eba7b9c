// Giving an entry that extraction made what the record says of it besides its content, in the
// one order that keeps each step: the owner first (a change of owner clears a program's
// capabilities and may clear set-ID bits), then the permissions (which rewrite an ACL's mask),
// then the extended attributes, ACLs among them, with security.capability last, then the
// modification time, which nothing after it may move. Each step goes through a descriptor of
// the entry or through its name in a held folder, never through a link. What cannot be set is a
// warning, not a failure: the data is there.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

// The entry to change: open (a file being written, a folder opened to be changed), or by its
// name in a held folder (a link, a FIFO, a device).
struct RestoreTarget {
    int fd = -1;
    const platform::Directory* folder = nullptr;
    const char* name = nullptr;
    bool link = false;  // a symbolic link has no permissions of its own
};

// What the record says of the entry, and who restores it.
struct RestoreDetails {
    const EntryAttributes* recorded = nullptr;  // null: nothing was recorded
    uint32_t owner = 0;                         // its line in the record's owners table
    const IntegrityRecord* record = nullptr;    // whose pool holds the attributes
    std::span<const ExtendedAttribute> xattrs;  // names in increasing order
};

class AttributeRestorer {
public:
    AttributeRestorer(const RestorePolicy& policy, const OwnerMap& owners) : policy_(policy), owners_(owners) {}

    // Restores in order on `target`; `path` names it in warnings. `permissions` are those the
    // policy gives it (for a file or folder with or without a record), ignored for a link.
    void restore(const RestoreTarget& target, const char* path, const RestoreDetails& details,
                 uint32_t permissions) const;

private:
    void restore_xattrs(const RestoreTarget& target, const char* path, const RestoreDetails& details) const;

    const RestorePolicy& policy_;
    const OwnerMap& owners_;
};

}  // namespace zarvo
