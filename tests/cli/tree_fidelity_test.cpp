// Whole-program runs: a tree with one of each thing an archive keeps besides file contents
// (permissions, set-user-ID and sticky bits, private and nested empty folders, an empty folder
// named on the command line, old times with nanoseconds, relative, absolute, dangling and folder
// links, UTF-8 names) comes back as it was, for root and for a plain user under two creation
// masks; and its entries can be listed, chosen by name, and written to standard output.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

struct TreeItem {
    const char* path;     // relative to the folder archived from
    char kind;            // 'f' file, 'd' folder, 'l' link
    mode_t mode;          // of files and folders
    const char* content;  // of a file; a link's target
    int64_t seconds;
    long nanoseconds;
};

// Folders come before what they hold; their times are set last, deepest first.
const TreeItem sample_tree[] = {
    {"src", 'd', 0755, "", 1262304000, 1},
    {"src/run.sh", 'f', 0755, "#!/bin/sh\necho hello\n", 1500000000, 250000000},
    {"src/private", 'f', 0600, "not for others\n", 1500000001, 999999999},
    {"src/setuid", 'f', 04755, "runs as its owner\n", 1500000002, 0},
    {"src/priv", 'd', 0700, "", 1400000000, 123},
    {"src/priv/key", 'f', 0640, "secret key\n", 1400000001, 456},
    {"src/empty", 'd', 0750, "", 1300000000, 5},
    {"src/empty/deeper", 'd', 01777, "", 1300000001, 6},
    {"src/old", 'f', 0644, "from 2001\n", 1000000000, 123456789},
    {"src/rel", 'l', 0, "run.sh", 0, 0},
    {"src/abs", 'l', 0, "/etc/passwd", 0, 0},
    {"src/dangling", 'l', 0, "nowhere/at all", 0, 0},
    {"src/dirlink", 'l', 0, "priv", 0, 0},
    {"src/caf\xC3\xA9 \xE2\x82\xAC", 'f', 0444, "euro\n", 1600000000, 7},
    {"src/\xE6\x97\xA5\xE6\x9C\xAC", 'd', 0755, "", 1600000001, 8},
    {"src/\xE6\x97\xA5\xE6\x9C\xAC/na\xC3\xAFve", 'f', 0644, "", 1600000002, 9},
    {"lone", 'd', 0711, "", 1100000000, 10},
};

void set_time(const std::string& path, int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

void make_sample_tree(const std::string& root) {
    for (const TreeItem& item : sample_tree) {
        const std::string path = root + "/" + item.path;
        if (item.kind == 'd') {
            make_dirs(path);
        } else if (item.kind == 'f') {
            write_text(path, item.content);
        } else if (::symlink(item.content, path.c_str()) != 0) {
            throw std::runtime_error("symlink");
        }
        if (item.kind != 'l') ::chmod(path.c_str(), item.mode);
        if (item.kind == 'f') set_time(path, item.seconds, item.nanoseconds);
    }
    for (auto item = std::rbegin(sample_tree); item != std::rend(sample_tree); ++item) {
        if (item->kind == 'd') set_time(root + "/" + item->path, item->seconds, item->nanoseconds);
    }
}

// What `find -printf '%y %m %T@ %l %p'` shows of each entry below `root`, sorted; with
// `link_times` false, the time of links is left out. Each mode goes through `expected_mode`.
template <typename ModeRule>
std::vector<std::string> describe(const std::string& root, bool link_times, ModeRule expected_mode) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat status {};
        ::lstat(path.c_str(), &status);
        const char kind = S_ISDIR(status.st_mode) ? 'd' : S_ISLNK(status.st_mode) ? 'l' : 'f';
        char mode[16], time[48];
        std::snprintf(mode, sizeof mode, "%o", expected_mode(kind, status.st_mode & 07777));
        std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(status.st_mtim.tv_sec),
                      static_cast<long>(status.st_mtim.tv_nsec));
        std::string target;
        if (kind == 'l') target = std::filesystem::read_symlink(path).string();
        lines.push_back(std::string(1, kind) + " " + mode + " " + (kind == 'l' && !link_times ? "-" : time) + " " +
                        target + " " + entry.path().lexically_relative(root).string());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

struct Extractor {
    const char* name;
    bool as_root;
    int umask;
};

void PrintTo(const Extractor& extractor, std::ostream* out) { *out << extractor.name; }

class TreeFidelity : public ::testing::TestWithParam<Extractor> {};

// Archived by root, extracted by root or by a plain user: the tree comes back as it was, but
// that no set-user-ID or set-group-ID bit is ever given back, and a plain user's creation mask
// takes bits away.
TEST_P(TreeFidelity, ComesBackAsItWas) {
    const Extractor& extractor = GetParam();
    const bool root = ::geteuid() == 0;
    if (extractor.as_root && !root) GTEST_SKIP() << "extraction as root needs root";
    if (!extractor.as_root && root && !setpriv_available()) GTEST_SKIP() << "no setpriv to run as a plain user";
    TempFolder folder;
    make_sample_tree(folder / "in");
    const RunResult create = run_zarvo(folder / "in", {"-1", "../arc", "src", "lone"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    ASSERT_EQ(create.err, "");

    // A plain user needs to reach the archive and to write somewhere.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "arc.zarvo").c_str(), 0644);
    make_dirs(folder / "shared");
    ::chmod((folder / "shared").c_str(), 0777);
    RunOptions options;
    options.umask = extractor.umask;
    options.through_setpriv = !extractor.as_root;
    const RunResult extract = run_zarvo(folder.path(), {"-d", "arc.zarvo", "shared/out"}, options);
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(extract.err, "");

    const mode_t mask = extractor.as_root ? 0 : static_cast<mode_t>(extractor.umask);
    const auto as_kept = [mask](char kind, mode_t mode) -> mode_t {
        return kind == 'l' ? mode : mode & ~mode_t{06000} & ~mask;
    };
    const auto as_found = [](char, mode_t mode) { return mode; };
    const std::vector<std::string> expected = describe(folder / "in", false, as_kept);
    EXPECT_EQ(joined(describe(folder / "shared/out", false, as_found)), joined(expected));
    ASSERT_EQ(expected.size(), std::size(sample_tree));
    // The plain user's run was one: what it made is its own.
    struct stat status {};
    ASSERT_EQ(::lstat((folder / "shared/out/src/private").c_str(), &status), 0);
    if (root) {
        EXPECT_EQ(status.st_uid, extractor.as_root ? 0u : 65534u);
    }
}

INSTANTIATE_TEST_SUITE_P(Extractors, TreeFidelity,
                         ::testing::Values(Extractor{"root", true, 022}, Extractor{"user_umask_022", false, 022},
                                           Extractor{"user_umask_077", false, 077}),
                         [](const ::testing::TestParamInfo<Extractor>& info) { return std::string(info.param.name); });

// The sample tree's archive, made in `folder` as arc.zarvo.
void archive_sample_tree(const TempFolder& folder) {
    make_sample_tree(folder / "in");
    const RunResult create = run_zarvo(folder / "in", {"-1", "../arc", "src", "lone"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
}

const auto unchanged = [](char, mode_t mode) { return mode; };

// Links are made after the files, never in place of what is there: a link already there is
// compared by its target, anything else is reported and left; no link on the way is followed.
TEST(Links, NeverReplaceWhatIsThere) {
    TempFolder folder;
    archive_sample_tree(folder);
    ASSERT_EQ(run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "src/rel", "src/abs"}).status, 0);
    const RunResult again = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "src/rel", "src/abs"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Comparing link out/src/rel -> identical\n"), std::string::npos) << again.out;

    ASSERT_EQ(::unlink((folder / "out/src/rel").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (folder / "out/src/rel").c_str()), 0);
    ASSERT_EQ(::unlink((folder / "out/src/abs").c_str()), 0);
    write_text(folder / "out/src/abs", "a file");
    const RunResult changed = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "src/rel", "src/abs"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(
        changed.out.find("Comparing link out/src/rel -> differ: it leads to elsewhere, the archive's to run.sh\n"),
        std::string::npos)
        << changed.out;
    EXPECT_EQ(changed.err, "out/src/abs: exists and is not a symbolic link, not replaced\n");
    EXPECT_EQ(std::filesystem::read_symlink(folder / "out/src/rel"), "elsewhere");
    EXPECT_EQ(read_text(folder / "out/src/abs"), "a file");

    // A link in place of a folder on the way is not followed.
    make_dirs(folder / "other/elsewhere");
    ASSERT_EQ(::symlink("elsewhere", (folder / "other/src").c_str()), 0);
    const RunResult through = run_zarvo(folder.path(), {"-d", "arc.zarvo", "other", "src/rel"});
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.err, "other/src: symbolic link, not followed\n");
    EXPECT_EQ(entries_of(folder / "other/elsewhere"), std::vector<std::string>{});
}

// A record that is damaged gives nothing of what it says: links come back as small files holding
// their targets, files with the user's default permissions and the time of extraction.
TEST(Links, ADamagedRecordGivesNoKindsModesOrTimes) {
    TempFolder folder;
    archive_sample_tree(folder);
    Bytes archive = read_bytes(folder / "arc.zarvo");
    archive[archive.size() - 13] ^= 1;  // the record's own checksum
    write_bytes(folder / "damaged.zarvo", archive);
    const RunResult run = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "damaged.zarvo: integrity record is damaged: the files cannot be verified\n");
    struct stat status {};
    ASSERT_EQ(::lstat((folder / "out/src/rel").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(read_text(folder / "out/src/rel"), "run.sh");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::lstat((folder / "out/src/private").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    ASSERT_EQ(::lstat((folder / "out/src/old").c_str(), &status), 0);
    EXPECT_GT(status.st_mtim.tv_sec, 1000000000 + 86400);
    EXPECT_FALSE(exists(folder / "out/src/empty"));
}

// "user/group" as this machine names them, numbers where it has no name.
std::string owner_names(uid_t uid, gid_t gid) {
    const passwd* user = ::getpwuid(uid);
    const group* found = ::getgrgid(gid);
    return (user != nullptr ? std::string(user->pw_name) : std::to_string(uid)) + "/" +
           (found != nullptr ? std::string(found->gr_name) : std::to_string(gid));
}

std::string local_time(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// -l lists every entry from the header and the record alone: kind, permissions (as recorded,
// set-ID bits too), owner and group, size, time and name (and a link's target), the folders
// where the walk met them.
TEST(Listing, ShowsEveryEntryOfTheTree) {
    TempFolder folder;
    archive_sample_tree(folder);
    const RunResult list = run_zarvo(folder.path(), {"-l", "arc.zarvo"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(list.out.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), std::size(sample_tree) + 1);
    std::vector<std::string> listed(lines.begin(), lines.begin() + std::size(sample_tree));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    int64_t bytes = 0;
    for (const TreeItem& item : sample_tree) {
        const char* kind = item.kind == 'd' ? "folder" : item.kind == 'l' ? "link" : "file";
        const size_t size = item.kind == 'd' ? 0 : std::strlen(item.content);
        bytes += static_cast<int64_t>(size);
        struct stat status {};
        ::lstat((folder / "in/" + item.path).c_str(), &status);
        const std::string owner = owner_names(status.st_uid, status.st_gid);
        char line[512];
        if (item.kind == 'l') {
            // A link's own permissions and time are the system's.
            std::snprintf(line, sizeof line, "%-6s %04o %-15s %12zu  %-19s  %s -> %s", kind, status.st_mode & 07777,
                          owner.c_str(), size, local_time(status.st_mtim.tv_sec).c_str(), item.path, item.content);
        } else {
            std::snprintf(line, sizeof line, "%-6s %04o %-15s %12zu  %-19s  %s", kind, static_cast<unsigned>(item.mode),
                          owner.c_str(), size, local_time(item.seconds).c_str(), item.path);
        }
        expected.push_back(line);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(joined(listed), joined(expected));
    // Each folder comes before what it holds.
    EXPECT_NE(list.out.find("  src\n"), std::string::npos);
    EXPECT_LT(list.out.find("  src\n"), list.out.find("  src/abs\n"));
    EXPECT_LT(list.out.find("  src/priv\n"), list.out.find("  src/priv/key\n"));
    const std::string summary = "arc.zarvo: 7 file(s), 4 link(s), 6 folder(s), " + std::to_string(bytes) +
                                " bytes in " + std::to_string(read_bytes(folder / "arc.zarvo").size()) +
                                " archive bytes, level 1; integrity record intact";
    EXPECT_EQ(lines[std::size(sample_tree)], summary);
}

// Without a sound record only names and sizes are known, and the summary says why; every archive
// named is listed, whatever became of the ones before it, and the worst status is given.
TEST(Listing, WithoutASoundRecordNamesAndSizes) {
    TempFolder folder;
    write_text(folder / "a", "12345");
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "with", "a"}).status, 0);
    ASSERT_EQ(run_zarvo(folder.path(), {"--no-record", "-1", "without", "a"}).status, 0);
    Bytes archive = read_bytes(folder / "with.zarvo");
    archive[archive.size() - 13] ^= 1;
    write_bytes(folder / "damaged.zarvo", archive);
    write_bytes(folder / "cut.zarvo", Bytes(archive.begin(), archive.end() - 20));
    const RunResult list =
        run_zarvo(folder.path(), {"-l", "without.zarvo", "damaged.zarvo", "cut.zarvo", "with.zarvo"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find("Listed 4 archives: 2 sound, 2 damaged, 0 not readable\n"), std::string::npos) << list.out;
    const RunResult missing = run_zarvo(folder.path(), {"-l", "missing.zarvo", "with.zarvo"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("with.zarvo: 1 file(s)"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("Listed 2 archives: 1 sound, 0 damaged, 1 not readable\n"), std::string::npos);
    EXPECT_EQ(missing.err, "missing.zarvo: No such file or directory\n");
    EXPECT_EQ(count_of(list.out, "?         ? ?                          5  ?                    a\n"), 3u) << list.out;
    EXPECT_NE(list.out.find("without.zarvo: 1 file(s), 5 bytes in "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("level 1; no integrity record: kinds, permissions and times unknown\n"), std::string::npos);
    EXPECT_NE(list.out.find("level 1; integrity record damaged: kinds, permissions and times unknown\n"),
              std::string::npos);
    EXPECT_NE(list.out.find("level 1; integrity record missing: kinds, permissions and times unknown\n"),
              std::string::npos);
    EXPECT_NE(list.out.find("with.zarvo: 1 file(s), 0 link(s), 0 folder(s), 5 bytes"), std::string::npos);
    EXPECT_EQ(list.err,
              "damaged.zarvo: integrity record is damaged: the files cannot be verified\n"
              "cut.zarvo: integrity record is missing: the files cannot be verified\n");
}

// A record made by hand: folder and link names obey the same rules as the header's names, and
// a target no system can hold is not made.
TEST(HandMadeRecord, FoldersAndLinksStayInsideTheOutputFolder) {
    TempFolder folder;
    const std::vector<StoredFile> files = {
        {"up", text_bytes("../../outside")}, {"../l", text_bytes("x")},         {"d/", text_bytes("y")},
        {"zero", Bytes{'a', 0, 'b'}},        {"ok/good", text_bytes("target")}, {"ok/file", text_bytes("content")},
    };
    const std::vector<uint8_t> flags = {2, 2, 2, 2, 2, 0};
    write_bytes(folder / "arc.zarvo",
                stored_archive_with_tree_record(files, flags, {"../escape", "/abs", "ok", "ok/empty", "e/", "t\tab"}));
    const RunResult run = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Unsafe stored name \"../escape\": not created\n"
              "Unsafe stored name \"/abs\": not created\n"
              "Unsafe stored name \"e/\": not created\n"
              "Unsafe stored name \"t\\tab\": not created\n"
              "Unsafe stored name \"../l\": not created\n"
              "Stored name \"d/\" names a folder, not a file: not created\n"
              "out/zero: not a link target the system can hold, not created\n");
    const auto described = describe(folder / "out", true, unchanged);
    EXPECT_EQ(joined(described),
              "d 750 1000000000.000000000  ok\n"
              "d 750 1000000000.000000000  ok/empty\n"
              "f 640 1000000000.000000000  ok/file\n"
              "l 777 1000000000.000000000 ../../outside up\n"
              "l 777 1000000000.000000000 target ok/good\n");
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "out"}));
}

// Only what the run made gets permissions and times: the output folder, folders that were
// there and files that were compared are left as they were.
TEST(Extraction, LeavesAloneWhatWasThere) {
    TempFolder folder;
    archive_sample_tree(folder);
    make_dirs(folder / "out/src/priv");
    write_text(folder / "out/src/old", "from 2001\n");
    ::chmod((folder / "out").c_str(), 0751);
    ::chmod((folder / "out/src").c_str(), 0775);
    ::chmod((folder / "out/src/old").c_str(), 0666);
    for (const char* path : {"out", "out/src", "out/src/old"}) set_time(folder / path, 1234567890, 5);
    const auto before = describe(folder / "out", true, unchanged);
    const RunResult run = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out", "src/old", "src/setuid"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Comparing out/src/old 10 -> identical"), std::string::npos) << run.out;
    struct stat status {};
    ASSERT_EQ(::stat((folder / "out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1234567890);
    auto after = describe(folder / "out", true, unchanged);
    // All as before but for the one new file, in its folder that was there (whose time moved).
    after.erase(
        std::remove_if(after.begin(), after.end(),
                       [](const std::string& line) { return line.ends_with(" src/setuid") || line.ends_with(" src"); }),
        after.end());
    auto kept = before;
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](const std::string& line) { return line.ends_with(" src"); }),
               kept.end());
    EXPECT_EQ(joined(after), joined(kept));
    ASSERT_EQ(::stat((folder / "out/src").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0775u);
}

// Names after the output folder choose entries: each one, or what lies under it, and nothing
// else; a name that matches nothing is reported.
TEST(ChosenEntries, OnlyWhatTheNamesChooseIsExtracted) {
    TempFolder folder;
    archive_sample_tree(folder);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> made;  // as described, the times left out
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"src/priv"}, {"d src", "d src/priv", "f src/priv/key"}, 0, ""},
        {{"src/priv/"}, {"d src", "d src/priv", "f src/priv/key"}, 0, ""},
        {{"src/empty"}, {"d src", "d src/empty", "d src/empty/deeper"}, 0, ""},
        {{"lone", "src/rel"}, {"d lone", "d src", "l src/rel"}, 0, ""},
        {{"src/old", "src/pri", "Src"},
         {"d src", "f src/old"},
         1,
         "src/pri: not in the archive\nSrc: not in the archive\n"},
        {{"src/*"}, {}, 1, "src/*: not in the archive\n"},
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(run++);
        std::vector<std::string> arguments = {"-d", "arc.zarvo", out};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const RunResult result = run_zarvo(folder.path(), arguments);
        EXPECT_EQ(result.status, c.status) << c.names[0] << result.out << result.err;
        EXPECT_EQ(result.err, c.err) << c.names[0];
        std::vector<std::string> made;
        if (exists(folder / out)) {
            for (const std::string& line : describe(folder / out, false, unchanged)) {
                made.push_back(line.substr(0, 1) + " " + line.substr(line.rfind(' ') + 1));
            }
        }
        std::sort(made.begin(), made.end());
        EXPECT_EQ(joined(made), joined(c.made)) << c.names[0];
    }
    // What is chosen is kept as archived.
    EXPECT_EQ(describe(folder / "out0/src/priv", true, unchanged), describe(folder / "in/src/priv", true, unchanged));
}

// Decoding stops after the last entry chosen: damage after it is never met.
TEST(ChosenEntries, DecodingStopsAfterTheLastOne) {
    TempFolder folder;
    write_text(folder / "a", "first file");
    write_text(folder / "b", "second file");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "a", "b"}).status, 0);
    Bytes archive = read_bytes(folder / "arc.zarvo");
    const std::string text(archive.begin(), archive.end());
    archive[text.find("second")] ^= 0x20;  // inside b's stored bytes
    write_bytes(folder / "damaged.zarvo", archive);
    const RunResult first = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "out", "a"});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(read_text(folder / "out/a"), "first file");
    EXPECT_FALSE(exists(folder / "out/b"));
    const RunResult second = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "out", "b"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("b: checksum mismatch"), std::string::npos) << second.err;
    EXPECT_FALSE(exists(folder / "out/b"));
}

// "-" as the output folder: the chosen files' bytes in archive order on standard output, every
// message on standard error, links and folders passed over.
TEST(StandardOutput, CarriesTheChosenFilesBytesAlone) {
    TempFolder folder;
    archive_sample_tree(folder);
    const RunResult chosen = run_zarvo(folder.path(), {"-d", "arc.zarvo", "-", "src/run.sh", "src/rel", "src/old"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "from 2001\n#!/bin/sh\necho hello\n");
    EXPECT_NE(chosen.err.find("Writing src/old 10 -> done"), std::string::npos) << chosen.err;
    EXPECT_NE(chosen.err.find("Time "), std::string::npos) << chosen.err;
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"arc.zarvo", "in"}));

    const RunResult all = run_zarvo(folder.path(), {"arc.zarvo", "-"});
    EXPECT_EQ(all.status, 0);
    std::string every_file;
    for (const TreeItem& item : sample_tree) {
        if (item.kind == 'f') every_file += item.content;
    }
    std::string sorted_out = all.out, sorted_expected = every_file;
    std::sort(sorted_out.begin(), sorted_out.end());
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted_out, sorted_expected);

    // A folder of that name is reached as "./-".
    const RunResult dotted = run_zarvo(folder.path(), {"-d", "arc.zarvo", "./-", "src/old"});
    EXPECT_EQ(dotted.status, 0) << dotted.err;
    EXPECT_EQ(read_text(folder / "-/src/old"), "from 2001\n");
}

// The bytes leave before their check: a damaged file is written, then reported, with status 1.
TEST(StandardOutput, AFailedCheckIsReported) {
    TempFolder folder;
    write_text(folder / "a", "first file");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "a"}).status, 0);
    Bytes archive = read_bytes(folder / "arc.zarvo");
    const std::string text(archive.begin(), archive.end());
    archive[text.find("first")] ^= 0x20;
    write_bytes(folder / "arc.zarvo", archive);
    const RunResult run = run_zarvo(folder.path(), {"-d", "arc.zarvo", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "First file");
    EXPECT_NE(run.err.find("a: checksum mismatch"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zarvo::testing
