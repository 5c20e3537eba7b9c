#include "frontend/platform/owner_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::TempFolder;
using testing::write_text;

// Lines of name:password:number:...; the first line of a number counts; lines without a name or
// a number that fits 32 bits name no one; a file that is not there knows no one.
TEST(OwnerNames, TakesTheFirstNameOfEachNumberFromTheDatabases) {
    TempFolder folder;
    write_text(folder / "passwd",
               "root:x:0:0:root:/root:/bin/sh\n"
               "first:x:1000:1000::/home/first:/bin/sh\n"
               "second:x:1000:1000::/home/second:/bin/sh\n"
               ":x:2000:1::/:/bin/sh\n"
               "big:x:4294967296:1::/:/bin/sh\n"
               "letters:x:12a:1::/:/bin/sh\n"
               "short:x\n"
               "max:x:4294967295:1::/:/bin/sh\n"
               "+::::::\n"
               "last:x:77:1::/:/bin/sh");
    write_text(folder / "group", "wheel:x:10:first,second\nempty:x:11:\n");
    platform::OwnerNames names((folder / "passwd").c_str(), (folder / "group").c_str());
    EXPECT_STREQ(names.user(0), "root");
    EXPECT_STREQ(names.user(1000), "first");
    EXPECT_STREQ(names.user(2000), "");
    EXPECT_STREQ(names.user(12), "");
    EXPECT_STREQ(names.user(4294967295u), "max");
    EXPECT_STREQ(names.user(77), "last");
    EXPECT_STREQ(names.user(5), "");
    EXPECT_STREQ(names.group(10), "wheel");
    EXPECT_STREQ(names.group(11), "empty");
    EXPECT_STREQ(names.group(0), "");

    platform::OwnerNames none((folder / "missing").c_str(), (folder / "missing").c_str());
    EXPECT_STREQ(none.user(0), "");
    EXPECT_STREQ(none.group(0), "");
}

// Names lead back to numbers: the first line of a name counts, and an unknown or empty name has
// none.
TEST(OwnerNames, NumbersOfNames) {
    testing::TempFolder folder;
    testing::write_text(folder / "passwd",
                        "alice:x:5000:1::/:/bin/sh\nbob:x:5001:1::/:/bin/sh\nalice:x:6000:1::/:/bin/sh\n");
    testing::write_text(folder / "group", "staff:x:50:\n");
    platform::OwnerNames names((folder / "passwd").c_str(), (folder / "group").c_str());
    uint32_t id = 0;
    EXPECT_TRUE(names.uid_of("alice", id));
    EXPECT_EQ(id, 5000u);
    EXPECT_TRUE(names.uid_of("bob", id));
    EXPECT_EQ(id, 5001u);
    EXPECT_FALSE(names.uid_of("carol", id));
    EXPECT_FALSE(names.uid_of("", id));
    EXPECT_TRUE(names.gid_of("staff", id));
    EXPECT_EQ(id, 50u);
    EXPECT_FALSE(names.gid_of("alice", id));
}

}  // namespace
}  // namespace zarvo
