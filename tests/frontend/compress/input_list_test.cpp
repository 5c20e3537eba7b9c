#include "frontend/compress/input_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::TempFolder;
using testing::make_dirs;
using testing::write_text;

TEST(InputList, Normalisation) {
    struct Case {
        const char* argument;
        const char* path;            // here, where '\\' is an ordinary character
        int32_t name_start;          // and "c:" an ordinary name
        const char* windows_path;    // where '\\' separates too
        int32_t windows_name_start;  // and "C:" names a drive
    };
    const Case cases[] = {
        {"C:\\data\\photos", "C:\\data\\photos", 0, "C:/data/photos", 8},
        {"dir\\", "dir\\", 0, "dir", 0},
        {"a\\b/c\\", "a\\b/c\\", 4, "a/b/c", 4},
        {"dir///", "dir", 0, "dir", 0},
        {"C:file.txt", "C:file.txt", 0, "C:file.txt", 2},
        {"c:", "c:", 0, "c:", 2},
        {"a/b/c.txt", "a/b/c.txt", 4, "a/b/c.txt", 4},
        {"///", "", 0, "", 0},
        {"x", "x", 0, "x", 0},
    };
    for (const Case& c : cases) {
        const NormalisedInput input = normalise_input(c.argument);
        EXPECT_STREQ(c_str(input.path), c.path) << c.argument;
        EXPECT_EQ(input.name_start, c.name_start) << c.argument;
        const NormalisedInput windows = normalise_input(c.argument, platform::windows_path_syntax);
        EXPECT_STREQ(c_str(windows.path), c.windows_path) << c.argument;
        EXPECT_EQ(windows.name_start, c.windows_name_start) << c.argument;
    }
}

// A folder named as ".." would store names that begin with "../", which extraction refuses: it
// is named by its real path, so its names begin with its own name.
TEST(InputList, ParentFolderIsNamedByItsRealName) {
    TempFolder folder;
    make_dirs(folder / "top/sub");
    for (const std::string& argument : {folder / "top/sub/..", folder / "top/sub/../"}) {
        const NormalisedInput input = normalise_input(argument.c_str());
        char* real = ::realpath((folder / "top").c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        EXPECT_STREQ(c_str(input.path), real) << argument;
        EXPECT_STREQ(c_str(input.path) + input.name_start, "top") << argument;
        std::free(real);
    }
}

// Each entry's size and stored name, a line each.
std::string sizes_and_names(const InputList& list) {
    std::string lines;
    for (int32_t i = 0; i < list.entry_count(); ++i) {
        lines += std::to_string(list.entry(i).size) + " " + list.entry(i).stored_name + "\n";
    }
    return lines;
}

std::string paths_of(const InputList& list) {
    std::string joined;
    for (int32_t i = 0; i < list.entry_count(); ++i) joined += std::string(list.entry(i).path) + "|";
    return joined;
}

int32_t add(InputList& list, const std::string& argument) {
    const NormalisedInput input = normalise_input(argument.c_str());
    return list.add_path(input.path.data(), input.name_start);
}

TEST(InputList, WalksATreeInByteOrderOfNames) {
    TempFolder folder;
    const std::string root = folder / "photos";
    make_dirs(root + "/sub");
    make_dirs(root + "/empty dir");
    write_text(root + "/b.jpg", "bbb");
    write_text(root + "/B.jpg", "B");
    write_text(root + "/\xC3\xA9t\xC3\xA9", "summer");
    write_text(root + "/sub/a.jpg", "");
    write_text(root + "/.hidden", "h");

    InputList list;
    EXPECT_EQ(add(list, root + "/"), 8);  // and three folders
    EXPECT_FALSE(list.left_out());
    EXPECT_EQ(list.entry_count(), 5);
    EXPECT_EQ(sizes_and_names(list),
              "1 photos/.hidden\n"
              "1 photos/B.jpg\n"
              "3 photos/b.jpg\n"
              "0 photos/sub/a.jpg\n"
              "6 photos/\xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(paths_of(list), root + "/.hidden|" + root + "/B.jpg|" + root + "/b.jpg|" + root + "/sub/a.jpg|" + root +
                                  "/\xC3\xA9t\xC3\xA9|");
}

// The same file or folder named twice, under whatever path, is listed once where it would get
// the same stored name, and said so. Empty folders are listed as folders: they are found, though
// they add no file.
TEST(InputList, SameInputTwiceAndEmptyDirectory) {
    TempFolder folder;
    write_text(folder / "f", "12345");
    make_dirs(folder / "nothing/inside");
    write_text(folder / "nothing/g", "g");
    InputList list;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(list, folder / "f"), 1);
    EXPECT_EQ(add(list, folder / "f"), 0);
    EXPECT_EQ(add(list, folder / "./f"), 0);
    EXPECT_EQ(add(list, folder / "nothing"), 3);
    EXPECT_EQ(add(list, folder / "nothing/"), 0);
    EXPECT_EQ(add(list, folder / "nothing/inside/.."), 0);
    EXPECT_EQ(add(list, folder / "missing"), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, folder / "f: named twice, stored once\n" + folder / "./f: named twice, stored once\n" +
                       folder / "nothing: named twice, stored once\n" + folder / "nothing: named twice, stored once\n");
    EXPECT_EQ(sizes_and_names(list), "5 f\n1 nothing/g\n");
    EXPECT_EQ(list.stored_once_count(), 4);
    ASSERT_EQ(list.entry_count(), 2);
    EXPECT_TRUE(list.entry(0).named);
    ASSERT_EQ(list.folders().count(), 2);
    EXPECT_STREQ(list.folders().name(1), "nothing/inside");
    EXPECT_FALSE(list.left_out());  // a missing top-level name is the driver's to report
}

// Entries that cannot be archived are reported on standard error, each on one line naming it,
// and the rest of the tree is still listed.
TEST(InputList, ReportsWhatItLeavesOut) {
    TempFolder folder;
    const std::string root = folder / "t";
    make_dirs(root + "/sub");
    write_text(root + "/kept", "k");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("..", (root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    // Listed as any file: it is archived in parts.
    write_text(root + "/huge", "");
    ASSERT_EQ(::truncate((root + "/huge").c_str(), int64_t{1} << 31), 0);  // sparse: takes no space
    testing::make_socket(root + "/socket");

    InputList list;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(list, root), 7);  // and two folders
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Links, looping or dangling, are listed as the links they are; a FIFO has no content.
    EXPECT_EQ(sizes_and_names(list), "7 t/dangling\n0 t/fifo\n2147483648 t/huge\n1 t/kept\n2 t/sub/loop\n");
    EXPECT_EQ(list.entry(1).kind, EntryKind::Fifo);
    EXPECT_EQ(err, root + "/socket: socket ignored\n");
    // The socket is noted, not left out.
    EXPECT_FALSE(list.left_out());
    EXPECT_EQ(list.left_out_count(), 0);
}

// A name that holds a byte the header cannot hold is kept as its true name; the header's name is
// a substitute of the same length that no other entry or folder takes, even when it comes later
// in the walk.
TEST(InputList, NamesTheHeaderCannotHoldGetSubstitutes) {
    TempFolder folder;
    const std::string root = folder / "t";
    make_dirs(root + "/a\nb");
    write_text(root + "/a\nb/x", "1");
    write_text(root + "/a?b", "2");  // in the way of the first substitute of a\nb/x
    write_text(root + "/tab\there", "3");
    write_text(root + "/two\r\x1a", "4");
    write_text(root + "/two__", "5");
    InputList list;
    EXPECT_EQ(add(list, root), 7);  // and two folders
    list.finish_listing();
    EXPECT_FALSE(list.left_out());
    EXPECT_EQ(sizes_and_names(list), "1 t/a_b/x\n1 t/a?b\n1 t/tab?here\n1 t/two??\n1 t/two__\n");
    const char* true_names[] = {"t/a\nb/x", nullptr, "t/tab\there", "t/two\r\x1a", nullptr};
    for (int32_t i = 0; i < list.entry_count(); ++i) {
        if (true_names[i] == nullptr) {
            EXPECT_EQ(list.entry(i).true_name, nullptr) << i;
        } else {
            EXPECT_STREQ(list.entry(i).true_name, true_names[i]) << i;
        }
    }
    // The record keeps folders under their true names.
    EXPECT_STREQ(list.folders().name(1), "t/a\nb");
}

// The later names of a file with several links are hard links to the first name met, without
// content; with hard links off, each name is a file of its own.
TEST(InputList, LaterNamesOfAFileAreHardLinks) {
    TempFolder folder;
    make_dirs(folder / "t/sub");
    write_text(folder / "t/a", "shared");
    ASSERT_EQ(::link((folder / "t/a").c_str(), (folder / "t/sub/b").c_str()), 0);
    ASSERT_EQ(::link((folder / "t/a").c_str(), (folder / "t/z").c_str()), 0);
    write_text(folder / "t/single", "one");
    InputList list;
    EXPECT_EQ(add(list, folder / "t"), 6);
    EXPECT_EQ(sizes_and_names(list), "6 t/a\n3 t/single\n0 t/sub/b\n0 t/z\n");
    EXPECT_EQ(list.entry(0).kind, EntryKind::File);
    EXPECT_EQ(list.entry(2).kind, EntryKind::HardLink);
    EXPECT_EQ(list.entry(2).first, 0);
    EXPECT_EQ(list.entry(3).first, 0);
    EXPECT_EQ(list.entry(1).first, -1);
    EXPECT_EQ(std::string(describe_without_content(list, 2).data()), "hard link to t/a");

    InputList copies(ListingOptions{false, true});
    EXPECT_EQ(add(copies, folder / "t"), 6);
    EXPECT_EQ(sizes_and_names(copies), "6 t/a\n3 t/single\n6 t/sub/b\n6 t/z\n");
    EXPECT_EQ(copies.entry(2).kind, EntryKind::File);
}

// No name that extraction would refuse is stored; of two different files that would share a
// stored name, only the first is listed.
TEST(InputList, StoredNamesThatCannotBeExtractedAreLeftOut) {
    TempFolder folder;
    make_dirs(folder / "one");
    make_dirs(folder / "two");
    write_text(folder / "one/f", "1");
    write_text(folder / "two/f", "2");
    InputList list;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(list.add_path((folder / "one/f").c_str(), 0), 0);  // absolute
    const std::string dotted = folder / "one/../one/f";
    EXPECT_EQ(list.add_path(dotted.c_str(), static_cast<int32_t>(folder.path().size()) + 1), 0);
    EXPECT_EQ(add(list, folder / "one/f"), 1);
    EXPECT_EQ(add(list, folder / "two/f"), 0);
    EXPECT_EQ(add(list, folder / "one/../one/f"), 0);  // the same file again
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sizes_and_names(list), "1 f\n");
    EXPECT_EQ(list.left_out_count(), 3);
    EXPECT_NE(err.find(folder / "one/../one/f: named twice, stored once\n"), std::string::npos) << err;
    EXPECT_NE(err.find(folder / "one/f: unsafe stored name, not archived\n"), std::string::npos) << err;
    EXPECT_NE(err.find(dotted + ": unsafe stored name, not archived\n"), std::string::npos) << err;
    EXPECT_NE(err.find(folder / "two/f: stored name already used by another file, not archived\n"), std::string::npos)
        << err;
}

// The file at the archive's name is never listed, whatever path leads to it.
TEST(InputList, ReplacedArchiveIsLeftOut) {
    TempFolder folder;
    write_text(folder / "arc.zarvo", "old archive");
    write_text(folder / "f", "f");
    platform::RegularEntry archive;
    ASSERT_TRUE(platform::regular_file_entry((folder / "arc.zarvo").c_str(), archive));
    InputList list;
    list.set_replaced_archive(archive.identity);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(list, folder.path()), 2);  // the file and its folder
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string folder_name = folder.path().substr(folder.path().rfind('/') + 1);
    EXPECT_EQ(sizes_and_names(list), "1 " + folder_name + "/f\n");
    EXPECT_EQ(err, folder / "arc.zarvo: archive being written, not archived\n");
}

// Links met in a walk are listed as links, their targets as their content; a link named as an
// input is followed, unless it leads nowhere.
TEST(InputList, LinksInAWalkAreKeptAndNamedOnesFollowed) {
    TempFolder folder;
    make_dirs(folder / "t/real");
    write_text(folder / "t/real/f", "data");
    ASSERT_EQ(::symlink("real", (folder / "t/alias").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (folder / "t/g").c_str()), 0);
    ASSERT_EQ(::symlink("t/real", (folder / "named").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("t/real/f", (folder / "named_file").c_str()), 0);
    InputList list;
    EXPECT_EQ(add(list, folder / "t"), 5);  // and the folders t and t/real
    EXPECT_EQ(add(list, folder / "named"), 2);
    EXPECT_EQ(add(list, folder / "dangling"), 1);
    EXPECT_EQ(add(list, folder / "named_file"), 1);
    EXPECT_EQ(sizes_and_names(list), "4 t/alias\n11 t/g\n4 t/real/f\n4 named/f\n7 dangling\n4 named_file\n");
    EXPECT_FALSE(list.left_out());
    // Each entry as the walk saw it: a link is the link itself, a file reached through a link
    // is that file. Only a file named as an input counts as named (the files of a folder named
    // through a link do not), so that it alone is opened through a link when it is coded.
    struct Expected {
        EntryKind kind;
        const char* target;
        const char* seen_as;  // the entry whose identity it has
        bool named;
    };
    const Expected expected[] = {
        {EntryKind::Link, "real", "t/alias", false},     {EntryKind::Link, "/etc/passwd", "t/g", false},
        {EntryKind::File, nullptr, "t/real/f", false},   {EntryKind::File, nullptr, "t/real/f", false},
        {EntryKind::Link, "nowhere", "dangling", false}, {EntryKind::File, nullptr, "t/real/f", true},
    };
    ASSERT_EQ(list.entry_count(), static_cast<int32_t>(std::size(expected)));
    for (int32_t i = 0; i < list.entry_count(); ++i) {
        const InputEntry entry = list.entry(i);
        EXPECT_EQ(entry.kind, expected[i].kind) << i;
        if (expected[i].target != nullptr) {
            EXPECT_STREQ(entry.link_target, expected[i].target) << i;
        } else {
            EXPECT_EQ(entry.link_target, nullptr) << i;
        }
        struct stat seen {};
        ASSERT_EQ(::lstat((folder / expected[i].seen_as).c_str(), &seen), 0);
        EXPECT_EQ(entry.identity, (platform::FileIdentity{seen.st_dev, seen.st_ino})) << i;
        EXPECT_EQ(entry.named, expected[i].named) << i;
    }
    // The folders met, with the number of entries before each.
    const FolderList& folders = list.folders();
    ASSERT_EQ(folders.count(), 3);
    EXPECT_STREQ(folders.name(0), "t");
    EXPECT_EQ(folders.position(0), 0);
    EXPECT_STREQ(folders.name(1), "t/real");
    EXPECT_EQ(folders.position(1), 2);
    EXPECT_STREQ(folders.name(2), "named");
    EXPECT_EQ(folders.position(2), 3);
}

// What the record keeps of each entry and folder: its permission bits (set-ID and sticky bits
// too) and its modification time to the nanosecond.
TEST(InputList, KeepsPermissionsAndTimes) {
    TempFolder folder;
    make_dirs(folder / "t/empty");
    write_text(folder / "t/f", "x");
    ASSERT_EQ(::symlink("f", (folder / "t/l").c_str()), 0);
    ASSERT_EQ(::chmod((folder / "t/f").c_str(), 04751), 0);
    ASSERT_EQ(::chmod((folder / "t/empty").c_str(), 01700), 0);
    const timespec file_time[2] = {{0, UTIME_OMIT}, {978307200, 123456789}};
    const timespec folder_time[2] = {{0, UTIME_OMIT}, {-86400, 999999999}};
    const timespec link_time[2] = {{0, UTIME_OMIT}, {1, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "t/f").c_str(), file_time, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "t/empty").c_str(), folder_time, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "t/l").c_str(), link_time, AT_SYMLINK_NOFOLLOW), 0);
    InputList list;
    EXPECT_EQ(add(list, folder / "t"), 4);
    ASSERT_EQ(list.entry_count(), 2);
    EXPECT_EQ(list.entry(0).attributes.permissions, 04751);
    EXPECT_EQ(list.entry(0).attributes.modified, (Timestamp{978307200, 123456789}));
    EXPECT_EQ(list.entry(1).attributes.modified, (Timestamp{1, 1}));
    const FolderList& folders = list.folders();
    ASSERT_EQ(folders.count(), 2);
    EXPECT_STREQ(folders.name(1), "t/empty");
    EXPECT_EQ(folders.attributes(1).permissions, 01700);
    EXPECT_EQ(folders.attributes(1).modified, (Timestamp{-86400, 999999999}));
}

TEST(InputList, UnreadableMembersAreReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    make_dirs(folder / "t/closed");
    write_text(folder / "t/secret", "s");
    ::chmod((folder / "t/secret").c_str(), 0);
    ::chmod((folder / "t/closed").c_str(), 0);
    InputList list;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(list, folder / "t"), 1);  // the folder t alone
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(list.left_out());
    EXPECT_NE(err.find("/t/secret: Permission denied, not archived"), std::string::npos) << err;
    EXPECT_NE(err.find("/t/closed: Permission denied, not archived"), std::string::npos) << err;
}

}  // namespace
}  // namespace zarvo
