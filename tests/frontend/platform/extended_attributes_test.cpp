/*
 * Writes extended attributes through an open descriptor, a name in an open folder and the folder
 * itself, and checks them by reading back through the same interface or with the system's own
 * calls. The test is one sequence: what is set on f through the descriptor is later read by name.
 * It needs a file system that takes user attributes.
 */
#include "frontend/platform/extended_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::make_dirs;
using zarvo::testing::TempFolder;
using zarvo::testing::write_text;

// Lengths come from the list, not from a terminating zero; an empty value shows as "user.a=;".
std::string names_and_values(const AttributeList& list) {
    std::string all;
    for (int32_t i = 0; i < list.count(); ++i) {
        all += std::string(list.name(i), static_cast<size_t>(list.name_length(i))) + "=" +
               std::string(list.value(i), static_cast<size_t>(list.value_length(i))) + ";";
    }
    return all;
}

// Read by the entry's descriptor, by its name in a held folder, or the held folder itself, the
// names in byte order; written back the same ways. Nothing follows a link at the last name.
TEST(ExtendedAttributes, ReadAndWrittenThroughDescriptors) {
    TempFolder folder;
    make_dirs(folder / "d");
    write_text(folder / "f", "x");
    ASSERT_EQ(::symlink("f", (folder / "link").c_str()), 0);
    Directory here;
    int error = 0;
    ASSERT_EQ(Directory::open_path(folder.path().c_str(), here, error), Lookup::Found);
    Directory inner;
    ASSERT_EQ(here.open_subdirectory("d", inner, error), Lookup::Found);

    const int fd = ::open((folder / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    AttributeTarget by_descriptor;
    by_descriptor.fd = fd;
    // user.b is written before user.a, so the order read back below cannot simply be that of
    // writing.
    ASSERT_TRUE(write_attribute(by_descriptor, "user.b", "2", 1, error)) << "no attributes on this file system";
    ASSERT_TRUE(write_attribute(by_descriptor, "user.a", "", 0, error));
    AttributeList list;
    ASSERT_TRUE(read_attributes(by_descriptor, list, error));
    EXPECT_EQ(names_and_values(list), "user.a=;user.b=2;");
    ::close(fd);

    AttributeTarget by_name;
    by_name.folder = &here;
    by_name.name = "f";
    ASSERT_TRUE(read_attributes(by_name, list, error));
    EXPECT_EQ(names_and_values(list), "user.a=;user.b=2;");

    // With no name set, the held folder is the target.
    AttributeTarget folder_itself;
    folder_itself.folder = &inner;
    ASSERT_TRUE(write_attribute(folder_itself, "user.folder", "yes", 3, error));
    char value[8];
    EXPECT_EQ(::getxattr((folder / "d").c_str(), "user.folder", value, sizeof value), 3);

    // The link itself has none of its target's.
    AttributeTarget link;
    link.folder = &here;
    link.name = "link";
    ASSERT_TRUE(read_attributes(link, list, error));
    EXPECT_EQ(list.count(), 0);
    // Linux refuses user attributes on symbolic links, and trusted ones need privileges, so
    // writing to a link is tried only as root.
    if (::geteuid() == 0) {
        ASSERT_TRUE(write_attribute(link, "trusted.on_link", "l", 1, error)) << std::strerror(error);
        EXPECT_EQ(::lgetxattr((folder / "link").c_str(), "trusted.on_link", value, sizeof value), 1);
        // The attribute must not have landed on the link's target.
        EXPECT_LT(::getxattr((folder / "f").c_str(), "trusted.on_link", value, sizeof value), 0);
    }
    EXPECT_TRUE(is_user_attribute("user.x"));
    EXPECT_FALSE(is_user_attribute("security.capability"));
}

}  // namespace
}  // namespace zarvo::platform
