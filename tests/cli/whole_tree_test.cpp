// Whole-program runs on a tree that holds every kind of entry and detail an archive keeps beyond
// bytes, names, permissions and times: owners, a file with three names (hard links), a FIFO,
// character and block devices, a socket (passed over), a sparse file, names holding TAB, CR, LF
// and 0x1A (in a folder's name too), extended attributes on a file, a folder and a link, ACLs
// and a set-user-ID bit. Root and a plain user extract it, and tests/tools/tree_stat.py compares
// the source with what came back as the rules say each may have it. The test folder must be on a
// file system that keeps holes and extended attributes (ext4 here, not tmpfs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

const std::string tree_stat = std::string(ZARVO_TEST_FIXTURES) + "/../tools/tree_stat.py";

// What `command` prints on standard output; its status in `status`.
std::string output_of(const std::string& command, int& status) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> chunk{};
    for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), got);
    status = ::pclose(pipe);
    return out;
}

// The stat script's listing of `root`, with `options` for what the rules say.
std::string stat_of(const std::string& root, const std::string& options = "") {
    int status = -1;
    const std::string out = output_of("python3 '" + tree_stat + "' '" + root + "' " + options, status);
    EXPECT_EQ(status, 0) << root;
    return out;
}

bool has_python() { return std::system("python3 -c '' 2>/dev/null") == 0; }

void set_time(const std::string& path, int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void set_attribute(const std::string& path, const char* name, const std::string& value) {
    ASSERT_EQ(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

// A POSIX ACL as Linux keeps it in system.posix_acl_*: a version, then (tag, permissions, id)
// entries, little-endian.
std::string acl(const std::vector<std::array<uint32_t, 3>>& entries) {
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int k = 0; k < size; ++k) bytes.push_back(static_cast<char>(value >> (8 * k)));
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

constexpr uint32_t user_obj = 0x01, named_user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20;
constexpr uint32_t no_id = 0xFFFFFFFF;

// The tree under `root`/tree; the parts only root can make (other owners, devices, attributes
// outside user.*) when `root`.
void make_tree(const std::string& root, bool as_root) {
    const std::string t = root + "/tree";
    make_dirs(t + "/sub");
    make_dirs(t + "/dir\nname");
    write_text(t + "/plain", "plain text\n");
    write_text(t + "/setuid", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((t + "/setuid").c_str(), 04755), 0);
    // One file, three names; the first met in the walk holds the bytes.
    write_text(t + "/linked", "one file, three names\n");
    ASSERT_EQ(::link((t + "/linked").c_str(), (t + "/sub/second").c_str()), 0);
    ASSERT_EQ(::link((t + "/linked").c_str(), (t + "/third").c_str()), 0);
    ASSERT_EQ(::mkfifo((t + "/fifo").c_str(), 0640), 0);
    make_socket(t + "/socket");
    // 2 MiB of hole, a little data, 1 MiB of hole at the end.
    {
        const int fd = ::open((t + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "data", 4, 2 << 20), 4);
        ASSERT_EQ(::ftruncate(fd, (3 << 20) + 4), 0);
        ::close(fd);
    }
    for (const char* name : {"tab\there", "line\nfeed", "carriage\rreturn", "end\x1aof", "dir\nname/inside"}) {
        write_text(t + "/" + name, std::string("named ") + name);
    }
    write_text(t + "/tab?here", "in the way of the first substitute");
    ASSERT_EQ(::symlink("plain", (t + "/link").c_str()), 0);
    set_attribute(t + "/plain", "user.comment", "kept");
    set_attribute(t + "/sub", "user.folder", "also kept");
    if (as_root) {
        ASSERT_EQ(::mknod((t + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod((t + "/loop").c_str(), S_IFBLK | 0660, makedev(7, 200)), 0);
        write_text(t + "/owned", "someone else's\n");
        ASSERT_EQ(::chown((t + "/owned").c_str(), 1234, 5678), 0);
        ASSERT_EQ(::lchown((t + "/link").c_str(), 4321, 8765), 0);
        ASSERT_EQ(::chown((t + "/dir\nname").c_str(), 1234, 5678), 0);
        write_text(t + "/acl", "with an ACL\n");
        set_attribute(t + "/acl", "system.posix_acl_access",
                      acl({{user_obj, 6, no_id},
                           {named_user, 6, 1234},
                           {group_obj, 4, no_id},
                           {mask, 6, no_id},
                           {other, 4, no_id}}));
        set_attribute(t + "/sub", "system.posix_acl_default",
                      acl({{user_obj, 7, no_id},
                           {named_user, 7, 1234},
                           {group_obj, 5, no_id},
                           {mask, 7, no_id},
                           {other, 5, no_id}}));
        set_attribute(t + "/link", "trusted.note", "on the link itself");
    }
    const char* const timed[] = {"plain", "setuid", "linked", "fifo", "sparse", "link", "sub/second", "tab\there"};
    int64_t seconds = 1500000000;
    for (const char* name : timed) set_time(t + "/" + name, seconds += 1000, 123456789);
    for (const char* folder : {"sub", "dir\nname", ""}) set_time(t + "/" + folder, seconds += 1000, 5);
}

class WholeTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the tree holds what only root makes";
        if (!has_python()) GTEST_SKIP() << "no python3 for the stat script";
        if (!setpriv_available()) GTEST_SKIP() << "no setpriv to run as a plain user";
    }
};

TEST_F(WholeTree, ComesBackAsTheRulesSay) {
    TempFolder folder;
    make_dirs(folder / "in");
    make_tree(folder / "in", true);
    const RunResult create = run_zarvo(folder / "in", {"-1", "../arc", "tree"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    EXPECT_EQ(create.err, "tree/socket: socket ignored\n");

    // Root gets everything back but the set-ID bits; the socket was never archived.
    const RunResult as_root = run_zarvo(folder.path(), {"-d", "arc.zarvo", "root"});
    EXPECT_EQ(as_root.status, 0) << as_root.out << as_root.err;
    EXPECT_EQ(as_root.err, "");
    EXPECT_EQ(stat_of(folder / "root"), stat_of(folder / "in", "--drop-set-id --skip tree/socket"));

    // A plain user gets its own files, less its creation mask, without devices and with only the
    // user.* attributes, and is told so.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "arc.zarvo").c_str(), 0644);
    make_dirs(folder / "shared");
    ::chmod((folder / "shared").c_str(), 0777);
    RunOptions options;
    options.umask = 022;
    options.through_setpriv = true;
    const RunResult as_user = run_zarvo(folder.path(), {"-d", "arc.zarvo", "shared/user"}, options);
    EXPECT_EQ(as_user.status, 1) << as_user.out << as_user.err;
    EXPECT_EQ(as_user.err,
              "shared/user/tree/acl: extended attributes not restored, only root may set them: "
              "system.posix_acl_access\n"
              "shared/user/tree/loop: a block device 7,200, which only root may create: not created\n"
              "shared/user/tree/null: a character device 1,3, which only root may create: not created\n"
              "shared/user/tree/link: extended attributes not restored, only root may set them: trusted.note\n"
              "shared/user/tree/sub: extended attributes not restored, only root may set them: "
              "system.posix_acl_default\n");
    EXPECT_EQ(stat_of(folder / "shared/user"),
              stat_of(folder / "in",
                      "--owner 65534:65534 --umask 022 --drop-set-id --without-devices --xattrs user "
                      "--skip tree/socket"));

    // The sparse file takes no more room than its source, on the same file system.
    struct stat source {
    }, restored{};
    ASSERT_EQ(::stat((folder / "in/tree/sparse").c_str(), &source), 0);
    ASSERT_EQ(::stat((folder / "root/tree/sparse").c_str(), &restored), 0);
    EXPECT_EQ(restored.st_blocks, source.st_blocks);
    EXPECT_LT(restored.st_blocks * 512, restored.st_size / 8);
}

// Extracted again where it was extracted, every entry is compared and found identical: files,
// hard links, FIFOs and devices by kind and numbers; -t finds every entry sound.
TEST_F(WholeTree, ComparedAndTestedAsFiles) {
    TempFolder folder;
    make_dirs(folder / "in");
    make_tree(folder / "in", true);
    ASSERT_EQ(run_zarvo(folder / "in", {"-0", "../arc", "tree"}).status, 0);
    ASSERT_EQ(run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"}).status, 0);
    const RunResult again = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(report_of(again.out, "Comparing out/tree/fifo fifo -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/tree/null character device 1,3 -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/tree/sub/second => out/tree/linked -> "), "identical");
    EXPECT_EQ(report_of(again.out, "Comparing out/tree/line\\nfeed 15 -> "), "identical");

    // A device of other numbers, or a file in a FIFO's place, differs.
    ASSERT_EQ(::unlink((folder / "out/tree/null").c_str()), 0);
    ASSERT_EQ(::mknod((folder / "out/tree/null").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    ASSERT_EQ(::unlink((folder / "out/tree/fifo").c_str()), 0);
    write_text(folder / "out/tree/fifo", "");
    const RunResult changed = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "tree/null", "tree/fifo"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(report_of(changed.out, "Comparing out/tree/null character device 1,3 -> "), "differ: it is device 1,5");
    EXPECT_EQ(report_of(changed.out, "Comparing out/tree/fifo fifo -> "), "differ: it is a regular file");

    const RunResult test = run_zarvo(folder.path(), {"-t", "arc.zarvo"});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_EQ(report_of(test.out, "Testing tree/third 0 -> "), "ok");
}

// Names chosen alone: a later name of a file gets its bytes though its first name is not chosen,
// and a hard link whose first name is refused gets them too.
TEST_F(WholeTree, AHardLinkChosenAloneGetsTheBytes) {
    TempFolder folder;
    make_dirs(folder / "in");
    make_tree(folder / "in", true);
    ASSERT_EQ(run_zarvo(folder / "in", {"-0", "../arc", "tree"}).status, 0);
    const RunResult later = run_zarvo(folder.path(), {"-d", "arc.zarvo", "a", "tree/sub/second", "tree/third"});
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_EQ(read_text(folder / "a/tree/sub/second"), "one file, three names\n");
    EXPECT_FALSE(exists(folder / "a/tree/linked"));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "a/tree/third").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 2u);

    // A link where the first name goes: that one is refused, the next name holds the bytes.
    make_dirs(folder / "b/tree");
    ASSERT_EQ(::symlink("/nowhere", (folder / "b/tree/linked").c_str()), 0);
    const RunResult refused = run_zarvo(folder.path(), {"-d", "arc.zarvo", "b", "tree/linked", "tree/third"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "b/tree/linked: symbolic link, not followed\n");
    EXPECT_EQ(read_text(folder / "b/tree/third"), "one file, three names\n");
}

// With --hard-dereference every name is a file with its content, and with --no-xattrs no
// attribute is kept; -l shows what each entry is and who owns it.
TEST_F(WholeTree, OptionsOfCreationAndTheListing) {
    TempFolder folder;
    make_dirs(folder / "in");
    const mode_t mask = ::umask(022);
    make_tree(folder / "in", true);
    ::umask(mask);
    ASSERT_EQ(run_zarvo(folder / "in", {"-0", "../plain", "tree"}).status, 0);
    ASSERT_EQ(run_zarvo(folder / "in", {"--hard-dereference", "--no-xattrs", "-0", "../copies", "tree"}).status, 0);
    const RunResult plain = run_zarvo(folder.path(), {"-l", "plain.zarvo"});
    EXPECT_NE(plain.out.find("hlink  0644 root/root                  0  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  tree/sub/second => tree/linked\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("link   0777 4321/8765                  5  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  tree/link -> plain\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("chrdev 0644 root/root                1,3  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  tree/line\\nfeed\n"), std::string::npos) << plain.out;
    const RunResult numeric = run_zarvo(folder.path(), {"-l", "--numeric-owner", "plain.zarvo"});
    EXPECT_NE(numeric.out.find("hlink  0644 0/0                        0  "), std::string::npos) << numeric.out;
    const RunResult copies = run_zarvo(folder.path(), {"-l", "copies.zarvo"});
    EXPECT_EQ(copies.out.find("hlink"), std::string::npos) << copies.out;
    ASSERT_EQ(run_zarvo(folder.path(), {"-d", "copies.zarvo", "out"}).status, 0);
    EXPECT_EQ(stat_of(folder / "out"),
              stat_of(folder / "in", "--drop-set-id --skip tree/socket --xattrs none --copies"));
}

// A program given a capability keeps it when root archives and extracts it.
TEST(Capabilities, KeptByRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting capabilities needs root";
    if (std::system("command -v setcap >/dev/null && command -v getcap >/dev/null") != 0) {
        GTEST_SKIP() << "no setcap and getcap (libcap2-bin)";
    }
    TempFolder folder;
    make_dirs(folder / "in");
    ASSERT_EQ(std::system(("cp /bin/true '" + folder / "in/ping" + "'").c_str()), 0);
    ASSERT_EQ(std::system(("setcap cap_net_raw+ep '" + folder / "in/ping" + "'").c_str()), 0);
    ASSERT_EQ(run_zarvo(folder / "in", {"-1", "../arc", "ping"}).status, 0);
    const RunResult extract = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    int status = -1;
    const std::string program = folder / "out/ping";
    const std::string caps = output_of("getcap '" + program + "'", status);
    EXPECT_EQ(caps, program + " cap_net_raw=ep\n");
    // The program still runs.
    const std::string run_it = "'" + program + "'";
    EXPECT_EQ(std::system(run_it.c_str()), 0);
}

}  // namespace
}  // namespace zarvo::testing
