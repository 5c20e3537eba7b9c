#include "frontend/extract/restore_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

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

}  // namespace
}  // namespace zarvo
