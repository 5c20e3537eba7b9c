#include "frontend/extract/restore_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

// Built from explicit facts, so that every case runs on every machine, as root or not.
TEST(RestorePolicy, GivesBackRecordedBitsButTheSetIdOnesLessTheMaskForUsers) {
    struct Case {
        bool privileged;
        uint32_t mask;
        std::optional<uint16_t> recorded;  // none: the archive does not say
        uint32_t file;
        uint32_t folder;
    };
    // clang-format off
    const Case cases[] = {
        // Root: every recorded bit but set-user-ID and set-group-ID, whatever its mask.
        {true,  022,   0640,    0640,   0640},
        {true,  077,   0777,    0777,   0777},
        {true,  022,   04755,   0755,   0755},
        {true,  022,   02750,   0750,   0750},
        {true,  077,   01777,   01777,  01777},
        {true,  0,     0170777, 0777,   0777},   // only the twelve permission bits count
        // Other users: less their mask, which never takes the sticky bit.
        {false, 022,   0777,    0755,   0755},
        {false, 077,   0750,    0700,   0700},
        {false, 022,   06777,   0755,   0755},
        {false, 077,   01777,   01700,  01700},
        {false, 0,     0604,    0604,   0604},
        {false, 07022, 07777,   01755,  01755},  // only the mask's permission bits count
        // Without recorded permissions, what the user makes any file or folder with.
        {true,  022,   {},      0644,   0755},
        {false, 022,   {},      0644,   0755},
        {false, 077,   {},      0600,   0700},
        {false, 0,     {},      0666,   0777},
    };
    // clang-format on
    for (const Case& c : cases) {
        const RestorePolicy policy(c.privileged, c.mask);
        EntryAttributes attributes;
        if (c.recorded) attributes.permissions = *c.recorded;
        const EntryAttributes* recorded = c.recorded ? &attributes : nullptr;
        SCOPED_TRACE(::testing::Message() << (c.privileged ? "root" : "user") << " mask " << std::oct << c.mask
                                          << " recorded " << (c.recorded ? *c.recorded : 0));
        EXPECT_EQ(policy.file_permissions(recorded), c.file);
        EXPECT_EQ(policy.folder_permissions(recorded), c.folder);
    }
}

// Root restores every attribute; others only those of the user.* namespace.
TEST(RestorePolicy, ExtendedAttributesByNamespace) {
    const RestorePolicy root(true, 022);
    const RestorePolicy user(false, 022);
    for (const char* name : {"user.comment", "security.capability", "system.posix_acl_access", "trusted.x"}) {
        EXPECT_TRUE(root.restores_attribute(name)) << name;
        EXPECT_EQ(user.restores_attribute(name), std::string(name).rfind("user.", 0) == 0) << name;
    }
}

// Root gives each owner of the record the number its name has here, or its recorded number
// where the name is unknown here or not recorded, or with --numeric-owner; nobody else gives
// any owner.
TEST(OwnerMap, NamesFirstThenNumbers) {
    testing::TempFolder folder;
    testing::write_text(folder / "passwd", "alice:x:5000:1::/:/bin/sh\n");
    testing::write_text(folder / "group", "staff:x:50:\n");
    IntegrityRecord record;
    record.add_owner(4000, 40, "alice", "staff");  // known here under other numbers
    record.add_owner(4001, 41, "carol", "");       // unknown here, or with no name
    const auto names = [&folder] {
        return platform::OwnerNames((folder / "passwd").c_str(), (folder / "group").c_str());
    };
    struct Case {
        RestorePolicy policy;
        bool given;
        uint32_t uid0, gid0;
    };
    const Case cases[] = {
        {RestorePolicy(true, 0), true, 5000, 50},
        {RestorePolicy(true, 0, true), true, 4000, 40},
        {RestorePolicy(false, 0), false, 0, 0},
    };
    for (const Case& c : cases) {
        const OwnerMap owners(&record, c.policy, names());
        uint32_t uid = 0;
        uint32_t gid = 0;
        EXPECT_EQ(owners.owner_of(0, uid, gid), c.given);
        if (!c.given) continue;
        EXPECT_EQ(uid, c.uid0);
        EXPECT_EQ(gid, c.gid0);
        ASSERT_TRUE(owners.owner_of(1, uid, gid));
        EXPECT_EQ(uid, 4001u);
        EXPECT_EQ(gid, 41u);
        EXPECT_FALSE(owners.owner_of(2, uid, gid));
    }
    uint32_t uid = 0;
    uint32_t gid = 0;
    EXPECT_FALSE(OwnerMap(nullptr, RestorePolicy(true, 0)).owner_of(0, uid, gid));
}

}  // namespace
}  // namespace zarvo
