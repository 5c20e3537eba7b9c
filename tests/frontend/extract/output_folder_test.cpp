#include "frontend/extract/output_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using platform::Lookup;

// The folders one walk makes, one in the other, are printed on one line, first and last; each
// is kept with its path and identity, and with whether it was made in the one made before it.
TEST(OutputFolder, CreatesEachMissingDirectoryOnceAndNeverTheLastComponent) {
    testing::TempFolder folder;
    testing::make_dirs(folder / "dir");
    OutputFolder output((folder / "dir/").c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(output.reach("sub/deeper/file", false).outcome, Lookup::Missing);
    const OutputFolder::Place made = output.reach("sub/deeper/file", true);
    const OutputFolder::Place again = output.reach("sub/deeper/file", true);
    const OutputFolder::Place beside = output.reach("sub//other/", true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Created 2 directories: " + (folder / "dir/sub") + " to " +
                                                            (folder / "dir/sub/deeper") + "\nCreated directory " +
                                                            (folder / "dir/sub/other") + "\n");
    for (const OutputFolder::Place* place : {&made, &again}) {
        EXPECT_EQ(place->outcome, Lookup::Found);
        EXPECT_STREQ(place->leaf, "file");
    }
    EXPECT_EQ(beside.outcome, Lookup::Found);
    EXPECT_STREQ(beside.leaf, ".");
    EXPECT_FALSE(testing::exists(folder / "dir/sub/deeper/file"));
    ASSERT_EQ(output.created_count(), 3);
    const char* const paths[] = {"sub", "sub/deeper", "sub//other"};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(output.created_name(i), static_cast<size_t>(output.created_length(i))), paths[i]);
        struct stat status {};
        ASSERT_EQ(::stat((folder / "dir/" + paths[i]).c_str(), &status), 0);
        EXPECT_EQ(output.created_identity(i), (platform::FileIdentity{status.st_dev, status.st_ino})) << i;
    }
    EXPECT_FALSE(output.made_in_the_one_before(0));
    EXPECT_TRUE(output.made_in_the_one_before(1));
    EXPECT_FALSE(output.made_in_the_one_before(2));
}

// The output folder itself is made as the user named it, each missing part printed.
TEST(OutputFolder, MakesTheOutputFolderItself) {
    testing::TempFolder folder;
    OutputFolder output((folder / "a/b/").c_str());
    ::testing::internal::CaptureStdout();
    const OutputFolder::Place place = output.reach("f", true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Created directory " + (folder / "a") + "\nCreated directory " + (folder / "a/b") + "\n");
    EXPECT_EQ(place.outcome, Lookup::Found);
    EXPECT_STREQ(place.leaf, "f");
}

// The user's own path may lead through a link; below it, none is followed.
TEST(OutputFolder, FollowsNoLinkBelowTheFolder) {
    testing::TempFolder folder;
    testing::make_dirs(folder / "real/inside");
    ASSERT_EQ(::symlink("real", (folder / "named").c_str()), 0);
    ASSERT_EQ(::symlink("inside", (folder / "real/link").c_str()), 0);
    testing::write_text(folder / "real/file", "");
    OutputFolder output((folder / "named/").c_str());
    EXPECT_EQ(output.reach("inside/x", false).outcome, Lookup::Found);
    const OutputFolder::Place link = output.reach("link/x", true);
    EXPECT_EQ(link.outcome, Lookup::SymbolicLink);
    EXPECT_STREQ(c_str(link.in_the_way), (folder / "named/link").c_str());
    const OutputFolder::Place file = output.reach("file/x", true);
    EXPECT_EQ(file.outcome, Lookup::Failed);
    EXPECT_EQ(file.error, ENOTDIR);
    EXPECT_STREQ(c_str(file.in_the_way), (folder / "named/file").c_str());
}

}  // namespace
}  // namespace zarvo
