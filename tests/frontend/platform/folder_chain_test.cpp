#include "frontend/platform/folder_chain.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::make_dirs;
using zarvo::testing::TempFolder;

FileIdentity identity_at(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

FileIdentity current_identity(const FolderChain& chain) {
    FileIdentity identity;
    int error = 0;
    return chain.current().identity(identity, error) ? identity : FileIdentity{};
}

int open_descriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
    return count;
}

// A chain deeper than the descriptors it may hold: going down holds only the deepest levels,
// going up reaches each level again as the folder it was, whether through "..", or from the top
// when the level below was moved out of it.
TEST(FolderChain, HoldsOnlyTheDeepestLevels) {
    TempFolder folder;
    const std::string names[] = {"a", "b", "c", "d", "e", "f"};
    std::string path = folder.path();
    std::string paths[6];
    for (int i = 0; i < 6; ++i) paths[i] = path = path + "/" + names[i];
    make_dirs(paths[5]);

    FolderChain chain(2);
    int error = 0;
    const int before = open_descriptors();
    ASSERT_EQ(chain.start(paths[0].c_str(), nullptr, error), Reach::Reached);
    for (int i = 1; i < 6; ++i) {
        const FileIdentity expected = identity_at(paths[i]);
        ASSERT_EQ(chain.enter(names[i].c_str(), &expected, error), Reach::Reached) << i;
    }
    EXPECT_EQ(chain.depth(), 6);
    EXPECT_EQ(open_descriptors(), before + 2);
    for (int depth = 5; depth >= 1; --depth) {
        ASSERT_EQ(chain.leave_to(depth, error), Reach::Reached) << depth;
        EXPECT_EQ(current_identity(chain), identity_at(paths[depth - 1])) << depth;
        EXPECT_EQ(chain.identity(depth - 1), identity_at(paths[depth - 1])) << depth;
    }
    EXPECT_LE(open_descriptors(), before + 2);

    // d moved out of c, to the top, while c was let go: the ".." of d is a now, so c is reached
    // again from the top.
    for (int i = 1; i < 5; ++i) ASSERT_EQ(chain.enter(names[i].c_str(), nullptr, error), Reach::Reached);
    ASSERT_EQ(::rename(paths[3].c_str(), (paths[0] + "/moved").c_str()), 0);
    ASSERT_EQ(chain.leave_to(3, error), Reach::Reached);
    EXPECT_EQ(current_identity(chain), identity_at(paths[2]));

    // The same, but c swapped for a link meanwhile: neither way up reaches c, and the chain
    // gives up.
    make_dirs(paths[2] + "/x/y");
    ASSERT_EQ(chain.enter("x", nullptr, error), Reach::Reached);
    ASSERT_EQ(chain.enter("y", nullptr, error), Reach::Reached);
    ASSERT_EQ(::rename((paths[2] + "/x").c_str(), (paths[0] + "/x").c_str()), 0);
    ASSERT_EQ(::rmdir(paths[2].c_str()), 0);
    ASSERT_EQ(::symlink(paths[0].c_str(), paths[2].c_str()), 0);
    ASSERT_EQ(chain.leave_to(4, error), Reach::Reached);
    EXPECT_EQ(chain.leave_to(3, error), Reach::Changed);
    EXPECT_EQ(chain.depth(), 0);
}

// A level is entered only as what it should be: a link, something else than a folder or another
// folder than the one expected is a change, a missing name is missing.
TEST(FolderChain, EntersOnlyTheFolderExpected) {
    TempFolder folder;
    make_dirs(folder / "top/real");
    make_dirs(folder / "top/other");
    zarvo::testing::write_text(folder / "top/file", "f");
    ASSERT_EQ(::symlink("real", (folder / "top/link").c_str()), 0);
    FolderChain chain;
    int error = 0;
    const FileIdentity real = identity_at(folder / "top/real");
    const FileIdentity top = identity_at(folder / "top");
    EXPECT_EQ(chain.start((folder / "top/real").c_str(), &top, error), Reach::Changed);
    EXPECT_EQ(chain.depth(), 0);
    ASSERT_EQ(chain.start((folder / "top").c_str(), &top, error), Reach::Reached);
    const struct {
        const char* name;
        Reach reach;
    } cases[] = {
        {"real", Reach::Reached}, {"other", Reach::Changed}, {"link", Reach::Changed},
        {"file", Reach::Changed}, {"gone", Reach::Missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chain.enter(c.name, &real, error), c.reach) << c.name;
        if (c.reach == Reach::Reached) {
            ASSERT_EQ(chain.leave_to(1, error), Reach::Reached);
        }
        EXPECT_EQ(chain.depth(), 1) << c.name;
    }
}

}  // namespace
}  // namespace zarvo::platform
