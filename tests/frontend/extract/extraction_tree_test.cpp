#include "frontend/extract/extraction_tree.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "frontend/extract/entry_selection.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"
#include "support/temp_folder.h"

namespace zarvo {
namespace {

constexpr uid_t nobody = 65534;

IntegrityRecord record_with_folders(std::initializer_list<std::pair<const char*, EntryAttributes>> folders) {
    IntegrityRecord record;
    for (const auto& [name, attributes] : folders) {
        record.folders.add(name, static_cast<int32_t>(std::strlen(name)), attributes, 0);
    }
    return record;
}

// "" when the folder at `path` has `permissions` and `modified`, else what it has.
std::string check_folder(const std::string& path, uint32_t permissions, int64_t modified) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return path + ": cannot stat\n";
    const uint32_t mode = status.st_mode & 07777;
    if (mode == permissions && status.st_mtim.tv_sec == modified) return "";
    char text[160];
    std::snprintf(text, sizeof text, "%s: mode %o time %lld, expected %o and %lld\n", path.c_str(), mode,
                  static_cast<long long>(status.st_mtim.tv_sec), permissions, static_cast<long long>(modified));
    return text;
}

// Runs `scenario` in a child process without privileges: root may enter any folder, so what a
// folder's permissions keep out shows only for other users, and as root the child first becomes
// nobody. Returns what the scenario found wrong ("" for nothing), or none when the privileges
// could not be given up.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& scenario) {
    int channel[2];
    if (::pipe(channel) != 0) return std::string("no pipe");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string found = "\x01";  // privileges kept
        if (::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0)) {
            try {
                found = scenario();
            } catch (const std::exception& error) {
                found = std::string("exception: ") + error.what();
            }
        }
        if (::write(channel[1], found.data(), found.size()) < 0) ::_exit(1);
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string found;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) found.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("the child failed");
    if (found == "\x01") return std::nullopt;
    return found;
}

// A folder that its owner may not enter (no x bit) must get its permissions after the folders
// in it: set first, it would keep the run out of them. So folders are finished deepest first,
// whether each was made on its own or all in one walk (the record naming the deepest first).
TEST(TreeCompletion, FinishesFoldersDeepestFirst) {
    testing::TempFolder folder;
    ::chmod(folder.path().c_str(), 0777);  // for nobody
    const std::pair<const char*, EntryAttributes> top = {"top", {0600, {1100000000, 0}}};
    const std::pair<const char*, EntryAttributes> inner = {"top/inner", {0640, {1200000000, 0}}};
    const std::pair<const char*, EntryAttributes> deep = {"top/inner/deep", {0750, {1300000000, 0}}};
    const IntegrityRecord one_by_one = record_with_folders({top, inner, deep});
    const IntegrityRecord in_one_walk = record_with_folders({deep, inner, top});
    for (const IntegrityRecord* record : {&one_by_one, &in_one_walk}) {
        const std::string out = folder / (record == &one_by_one ? "one_by_one" : "in_one_walk");
        const std::optional<std::string> found = run_unprivileged([&out, record] {
            ::umask(022);
            const std::string output_dir = out + "/";
            OutputFolder output(output_dir.c_str(), TreeCompletion::folder_creation_permissions(record));
            const RestorePolicy policy(false, 022);
            const OwnerMap owners(record, policy);
            const AttributeRestorer restorer(policy, owners);
            TreeCompletion tree(output, output_dir.c_str(), record, policy, restorer);
            EntrySelection everything(nullptr, 0);
            if (!tree.make_folders(everything)) return std::string("folders not made\n");
            tree.finish_folders();
            // Opened up again, one by one, to look inside and to let the folder be removed.
            std::string wrong = check_folder(out + "/top", 0600, 1100000000);
            ::chmod((out + "/top").c_str(), 0700);
            wrong += check_folder(out + "/top/inner", 0640, 1200000000);
            ::chmod((out + "/top/inner").c_str(), 0700);
            wrong += check_folder(out + "/top/inner/deep", 0750, 1300000000);
            return wrong;
        });
        if (!found) GTEST_SKIP() << "cannot run as a plain user";
        EXPECT_EQ(*found, "") << out;
    }
}

// Folders that were there, and the output folder itself, keep what they had.
TEST(TreeCompletion, ChangesOnlyTheFoldersItMade) {
    testing::TempFolder folder;
    const std::string out = folder / "out";
    testing::make_dirs(out + "/kept");
    ::chmod(out.c_str(), 0751);
    ::chmod((out + "/kept").c_str(), 0711);
    const IntegrityRecord record = record_with_folders({
        {"kept", {0750, {1100000000, 0}}},
        {"kept/made", {0750, {1200000000, 0}}},
    });
    const std::string output_dir = out + "/";
    OutputFolder output(output_dir.c_str(), TreeCompletion::folder_creation_permissions(&record));
    const RestorePolicy policy(true, 0);
    const OwnerMap owners(&record, policy);
    const AttributeRestorer restorer(policy, owners);
    TreeCompletion tree(output, output_dir.c_str(), &record, policy, restorer);
    EntrySelection everything(nullptr, 0);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(tree.make_folders(everything));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Created directory " + out + "/kept/made\n");
    tree.finish_folders();
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    ASSERT_EQ(::stat((out + "/kept").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0711u);
    EXPECT_EQ(check_folder(out + "/kept/made", 0750, 1200000000), "");
}

}  // namespace
}  // namespace zarvo
