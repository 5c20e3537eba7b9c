#include "frontend/platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::make_dirs;
using zarvo::testing::TempFolder;
using zarvo::testing::write_text;

// Sorted by the bytes of the names, as unsigned bytes: the same tree gives the same archive on
// every system, whatever order the directory keeps.
TEST(FileSystem, DirectoryListingIsInByteOrder) {
    TempFolder folder;
    for (const char* name : {"b", "\xC3\xA4", "a.b", "B", ".hidden", "a-b", "a"}) write_text(folder / name, name);
    make_dirs(folder / "sub");
    Directory directory;
    int error = 0;
    ASSERT_EQ(Directory::open_path(folder.path().c_str(), directory, error), Lookup::Found);
    DirectoryListing listing;
    ASSERT_TRUE(directory.list(listing, error)) << error;
    std::vector<std::string> names;
    for (int32_t i = 0; i < listing.count(); ++i) names.emplace_back(listing.name(i));
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "a-b", "a.b", "b", "sub", "\xC3\xA4"}));
}

// Opening a FIFO with no writer would wait for one for ever; it is refused at once instead. If
// it blocks, a writer is opened to let the test end with a failure.
TEST(FileSystem, OpeningRefusesAFifoWithoutBlocking) {
    TempFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto opened = std::async(std::launch::async, [&fifo] {
        int error = -1;
        std::FILE* file = open_regular_file(fifo.c_str(), error);
        if (file != nullptr) std::fclose(file);
        return std::make_pair(file != nullptr, error);
    });
    const bool returned = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(returned) << "blocked on a FIFO";
    EXPECT_EQ(opened.get(), std::make_pair(false, 0));  // refused, with no error to report
}

// A regular file opens, also through a link unless links are refused; anything else is refused.
TEST(FileSystem, OpeningTakesRegularFilesOnly) {
    TempFolder folder;
    write_text(folder / "file", "content");
    make_dirs(folder / "folder");
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);
    const struct {
        const char* name;
        bool follow_link;
        bool opens;
        int error;
    } cases[] = {
        {"file", true, true, 0},       {"file", false, true, 0},   {"link", true, true, 0},
        {"link", false, false, ELOOP}, {"folder", true, false, 0}, {"missing", true, false, ENOENT},
    };
    for (const auto& c : cases) {
        int error = -1;
        std::FILE* file = open_regular_file((folder / c.name).c_str(), error, c.follow_link);
        EXPECT_EQ(file != nullptr, c.opens) << c.name << " follow " << c.follow_link;
        EXPECT_EQ(error, c.error) << c.name << " follow " << c.follow_link;
        if (file != nullptr) std::fclose(file);
    }
}

// Names inside a held folder are never resolved through a link, to a folder or to a file: the
// link is reported as one. A FIFO is refused as the wrong kind, at once.
TEST(FileSystem, DirectoryLookupsDoNotFollowLinks) {
    TempFolder folder;
    make_dirs(folder / "real");
    write_text(folder / "file", "content");
    ASSERT_EQ(::symlink("real", (folder / "folder_link").c_str()), 0);
    ASSERT_EQ(::symlink("file", (folder / "file_link").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    Directory directory;
    int error = 0;
    ASSERT_EQ(Directory::open_path(folder.path().c_str(), directory, error), Lookup::Found);

    const struct {
        const char* name;
        Lookup as_folder;
        Lookup as_file;
        PathKind kind;
    } cases[] = {
        {"real", Lookup::Found, Lookup::WrongKind, PathKind::Directory},
        {"file", Lookup::WrongKind, Lookup::Found, PathKind::RegularFile},
        {"folder_link", Lookup::SymbolicLink, Lookup::SymbolicLink, PathKind::SymbolicLink},
        {"file_link", Lookup::SymbolicLink, Lookup::SymbolicLink, PathKind::SymbolicLink},
        {"fifo", Lookup::WrongKind, Lookup::WrongKind, PathKind::Fifo},
        {"missing", Lookup::Missing, Lookup::Missing, PathKind::Unreadable},
    };
    for (const auto& c : cases) {
        Directory sub;
        EXPECT_EQ(directory.open_subdirectory(c.name, sub, error), c.as_folder) << c.name;
        EXPECT_EQ(sub.is_open(), c.as_folder == Lookup::Found) << c.name;
        std::FILE* file = nullptr;
        EXPECT_EQ(directory.open_file(c.name, file, error), c.as_file) << c.name;
        EXPECT_EQ(file != nullptr, c.as_file == Lookup::Found) << c.name;
        if (file != nullptr) std::fclose(file);
        PathKind kind = PathKind::Unreadable;
        const Lookup lookup = directory.entry_kind(c.name, kind, error);
        EXPECT_EQ(lookup, c.kind == PathKind::Unreadable ? Lookup::Missing : Lookup::Found) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    // A link is made as given and never replaces what is there.
    EXPECT_TRUE(directory.make_link("new_link", "anywhere", error));
    EXPECT_FALSE(directory.make_link("real", "anywhere", error));
    EXPECT_EQ(error, EEXIST);
    Text target = make_text();
    ASSERT_TRUE(directory.read_link("new_link", target, error));
    EXPECT_STREQ(c_str(target), "anywhere");
}

// The mask is read without being changed, even for a moment: a file that another thread creates
// meanwhile must never get the permissions that the mask takes away.
TEST(FileSystem, CreationMaskIsReadWithoutChangingIt) {
    const uint32_t mask = 027;
    const mode_t before = ::umask(static_cast<mode_t>(mask));
    TempFolder folder;
    std::atomic<bool> done{false};
    std::thread reader([&done, mask] {
        while (!done.load()) EXPECT_EQ(creation_mask(), mask);
    });
    int too_open = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = folder / std::to_string(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        struct stat status;
        ASSERT_EQ(::fstat(fd, &status), 0);
        if ((status.st_mode & 0777) != (0666 & ~mask)) ++too_open;
        ::close(fd);
        ::unlink(path.c_str());
    }
    done.store(true);
    reader.join();
    ::umask(before);
    EXPECT_EQ(too_open, 0);
}

// Holes as the file system keeps them: at block granularity, a hole at the end too; the stream is
// left where it was, and a file without holes has none.
TEST(FileSystem, HolesOfAFile) {
    TempFolder folder;
    const std::string path = folder / "sparse";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "data", 4, 1 << 20), 4);
    ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
    ::close(fd);
    write_text(folder / "dense", std::string(10000, 'x'));
    int error = 0;
    std::FILE* sparse = open_regular_file(path.c_str(), error);
    ASSERT_NE(sparse, nullptr);
    ZeroedArray<FileHole> holes;
    ASSERT_TRUE(find_holes(sparse, 0, 3 << 20, holes));
    ASSERT_EQ(holes.size(), 2) << "the test folder's file system keeps no holes";
    EXPECT_EQ(holes[0], (FileHole{0, 1 << 20}));
    EXPECT_GE(holes[1].offset, (1 << 20) + 4);
    EXPECT_EQ(holes[1].offset + holes[1].length, 3 << 20);
    EXPECT_EQ(std::ftell(sparse), 0);
    // Only the part asked for counts.
    ASSERT_TRUE(find_holes(sparse, 0, 1000, holes));
    ASSERT_EQ(holes.size(), 1);
    EXPECT_EQ(holes[0], (FileHole{0, 1000}));
    // A part of the file from its middle: offsets from the part's start, the data in between.
    ASSERT_TRUE(find_holes(sparse, 1 << 19, 1 << 20, holes));
    ASSERT_GE(holes.size(), 1);
    EXPECT_EQ(holes[0], (FileHole{0, 1 << 19}));
    for (int32_t k = 1; k < holes.size(); ++k) EXPECT_GE(holes[k].offset, (1 << 19) + 4);
    EXPECT_EQ(std::ftell(sparse), 0);
    std::fclose(sparse);
    std::FILE* dense = open_regular_file((folder / "dense").c_str(), error);
    ASSERT_TRUE(find_holes(dense, 0, 10000, holes));
    EXPECT_EQ(holes.size(), 0);
    std::fclose(dense);
}

// FIFOs for anyone, devices with their numbers; a hard link only to the very file expected, and
// never in place of what is there; the link counts show it.
TEST(FileSystem, NodesAndHardLinksInAHeldFolder) {
    TempFolder folder;
    Directory here;
    int error = 0;
    ASSERT_EQ(Directory::open_path(folder.path().c_str(), here, error), Lookup::Found);
    ASSERT_TRUE(here.make_node("fifo", PathKind::Fifo, {}, error));
    EXPECT_EQ(here.entry_attributes("fifo").kind, PathKind::Fifo);
    EXPECT_EQ(here.entry_attributes("fifo").attributes.permissions, 0600 & ~creation_mask());
    EXPECT_FALSE(here.make_node("fifo", PathKind::Fifo, {}, error));
    EXPECT_EQ(error, EEXIST);
    if (::geteuid() == 0) {
        ASSERT_TRUE(here.make_node("null", PathKind::CharacterDevice, {1, 3}, error));
        EXPECT_EQ(here.entry_attributes("null").kind, PathKind::CharacterDevice);
        EXPECT_EQ(here.entry_attributes("null").device, (DeviceNumbers{1, 3}));
    }
    write_text(folder / "a", "a");
    write_text(folder / "other", "o");
    const FileIdentity a = here.entry_attributes("a").identity;
    ASSERT_TRUE(here.make_hard_link(here, "a", a, "b", error));
    EXPECT_EQ(here.entry_attributes("b").identity, a);
    EXPECT_EQ(here.entry_attributes("a").link_count, 2u);
    EXPECT_FALSE(here.make_hard_link(here, "other", a, "c", error));
    EXPECT_EQ(error, 0);  // not the file expected
    EXPECT_FALSE(here.make_hard_link(here, "a", a, "other", error));
    EXPECT_EQ(error, EEXIST);
    ASSERT_EQ(::symlink("a", (folder / "link").c_str()), 0);
    EXPECT_FALSE(here.make_hard_link(here, "link", a, "d", error));
    EXPECT_FALSE(testing::exists(folder / "c") || testing::exists(folder / "d"));
}

}  // namespace
}  // namespace zarvo::platform
