/*
 * Checks the life of a temporary file: it is created in an open directory under a hidden name,
 * written and closed, then either given its final name or removed by its destructor. Of the two
 * ways to name it, replace_name takes over an existing name, while take_free_name fails if the
 * name is in use. The tests read the folder back to see the result.
 */
#include "frontend/platform/temporary_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::TempFolder;
using zarvo::testing::entries_of;
using zarvo::testing::read_text;
using zarvo::testing::write_text;

Directory open_folder(const std::string& path) {
    Directory folder;
    int error = 0;
    EXPECT_EQ(Directory::open_path(path.c_str(), folder, error), Lookup::Found);
    return folder;
}

// A failed assertion here returns from this helper only; the calling test records the failure and
// carries on.
void write_and_close(TemporaryFile& file, const char* text) {
    std::fputs(text, file.stream());
    int error = 0;
    ASSERT_TRUE(file.close(true, error)) << error;
}

TEST(TemporaryFile, IsHiddenBesideItsNameAndRemovedUnlessRenamed) {
    TempFolder folder;
    const Directory directory = open_folder(folder.path());
    {
        // The inner scope makes the destructor run before the folder is listed again. By then the
        // file is closed but was never renamed, so nothing may be left.
        TemporaryFile file;
        int error = 0;
        ASSERT_TRUE(file.create(directory, "target", 0666, error)) << error;
        const std::vector<std::string> during = entries_of(folder.path());
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind(".target.", 0), 0u) << during[0];
        EXPECT_STREQ(file.temporary_name(), during[0].c_str());
        write_and_close(file, "abandoned");
    }
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{});
}

TEST(TemporaryFile, ReplacingTakesTheNameFromAFileOrALink) {
    TempFolder folder;
    write_text(folder / "target", "old");
    write_text(folder / "pointed_to", "kept");
    ASSERT_EQ(::symlink("pointed_to", (folder / "link").c_str()), 0);
    const Directory directory = open_folder(folder.path());
    for (const char* name : {"target", "link"}) {
        TemporaryFile file;
        int error = 0;
        ASSERT_TRUE(file.create(directory, name, 0666, error));
        write_and_close(file, "new");
        ASSERT_TRUE(file.replace_name(error)) << error;
        // This would also read "new" if the link had been written through, so it is the check of
        // pointed_to after the loop that shows the link itself was replaced.
        EXPECT_EQ(read_text(folder / name), "new") << name;
    }
    EXPECT_EQ(read_text(folder / "pointed_to"), "kept");
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"link", "pointed_to", "target"}));
}

TEST(TemporaryFile, TakingAFreeNameNeverReplaces) {
    TempFolder folder;
    const Directory directory = open_folder(folder.path());
    TemporaryFile first;
    int error = 0;
    ASSERT_TRUE(first.create(directory, "name", 0666, error));
    write_and_close(first, "first");
    ASSERT_TRUE(first.take_free_name(error)) << error;
    TemporaryFile second;
    ASSERT_TRUE(second.create(directory, "name", 0666, error));
    write_and_close(second, "second");
    EXPECT_FALSE(second.take_free_name(error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(read_text(folder / "name"), "first");
}

// The temporary name keeps a long name recognisable and still fits in a folder.
TEST(TemporaryFile, LongNames) {
    TempFolder folder;
    const Directory directory = open_folder(folder.path());
    // 255 bytes is the usual limit for one file name. The full name between two dots would already
    // take 257, so the temporary name has to shorten it, while the final name keeps all 255.
    const std::string longest(255, 'n');
    TemporaryFile file;
    int error = 0;
    ASSERT_TRUE(file.create(directory, longest.c_str(), 0666, error)) << error;
    write_and_close(file, "long");
    ASSERT_TRUE(file.take_free_name(error)) << error;
    EXPECT_EQ(read_text(folder / longest), "long");
}

}  // namespace
}  // namespace zarvo::platform
