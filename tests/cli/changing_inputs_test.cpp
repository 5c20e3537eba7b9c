// Whole-program runs on inputs that change while they are archived: a folder swapped for a link
// to a private folder between the listing and the reading, a file rewritten while it is read,
// and the race of another user who owns folders in a tree that root archives and swaps them for
// links to root's private folder without pause. No archive may hold anything of that folder,
// neither the bytes of its files nor their names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

constexpr uid_t plain_user = 65534;
constexpr int swapped_folders = 200;
// Enough for CI to see a fault that today's code shows in most rounds; ZARVO_WALK_RACE_ROUNDS
// asks for more.
constexpr int default_rounds = 20;
constexpr char secret[] = "TOPSECRET";

int rounds_asked() {
    const char* asked = std::getenv("ZARVO_WALK_RACE_ROUNDS");
    return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : default_rounds;
}

// The swapper, run through setpriv as the plain user, working in `folder` until it is ended.
class Swapper {
public:
    Swapper(const std::string& folder, const std::string& target) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ready[1], 1);
            ::close(ready[0]);
            const std::string count = std::to_string(swapped_folders);
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    ZARVO_FOLDER_SWAPPER, folder.c_str(), count.c_str(), target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char said[6] = {};
        ready_ = ::read(ready[0], said, 5) == 5 && std::string(said) == "ready";
        ::close(ready[0]);
    }
    ~Swapper() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    bool ready() const { return ready_; }
    // Whether it is still swapping (it ends only on a failure of its own).
    bool running() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The run waits in its first report line, once the tree is listed and its header written: the
// folder swapped for a link then is not followed, the run says so and ends with status 1, and
// extraction leaves out what was listed in it.
TEST(ChangingInputs, FolderSwappedForALinkAfterTheListingIsNotFollowed) {
    TempFolder folder;
    make_dirs(folder / "private");
    write_text(folder / "private/f", std::string(secret) + " content of root's file\n");
    make_dirs(folder / "t/u");
    write_text(folder / "t/a", "first\n");
    write_text(folder / "t/u/f", "public file\n");
    StalledRun run(folder.path(), {"-0", "arc", "t"});
    ASSERT_TRUE(run.wait_until_stalled());
    ASSERT_EQ(::rename((folder / "t/u").c_str(), (folder / "u.away").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "private").c_str(), (folder / "t/u").c_str()), 0);
    const RunResult create = run.finish();
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, "t/u: folder changed while being archived; the files listed in it are stored as 255\n");
    EXPECT_EQ(read_text(folder / "arc.zarvo").find(secret), std::string::npos);

    const RunResult extract = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(read_text(folder / "out/t/a"), "first\n");
    EXPECT_FALSE(exists(folder / "out/t/u/f"));
    EXPECT_NE(extract.err.find("out/t/u/f: "), std::string::npos) << extract.err;
}

// A file rewritten in place, to the same size, while it is open to be read: the run says that
// the archive may hold a mix of its old and new bytes, and ends with status 1.
TEST(ChangingInputs, FileRewrittenWhileReadIsReported) {
    TempFolder folder;
    write_text(folder / "f", std::string(100000, 'o'));
    // An old time, so that the rewrite moves it even where times are coarse.
    const timespec old_time[2] = {{0, UTIME_OMIT}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "f").c_str(), old_time, 0), 0);
    StalledRun run(folder.path(), {"-1", "arc", "f"});
    ASSERT_TRUE(run.wait_until_stalled());
    const int fd = ::open((folder / "f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string rewritten(100000, 'n');
    ASSERT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), 0), static_cast<ssize_t>(rewritten.size()));
    ::close(fd);
    const RunResult create = run.finish();
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, "f: changed while being read; the archive may hold a mix of its old and new bytes\n");
}

TEST(ChangingInputs, FoldersSwappedForLinksByAnotherUserNeverLeadOutOfTheTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "the race needs root to archive and a plain user to swap";
    if (!setpriv_available()) GTEST_SKIP() << "no setpriv to run the swapper as a plain user";
    TempFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    // Root's private folder, which the links lead to: a file of the name the swapped folders
    // hold, and one whose name is a secret too.
    make_dirs(folder / "vault");
    write_text(folder / "vault/f", std::string(secret) + " content of root's file\n");
    write_text(folder / (std::string("vault/") + secret + "-name"), "x");
    ::chmod((folder / "vault").c_str(), 0700);
    make_dirs(folder / "tree/shared");
    write_text(folder / "tree/root_file", "root's own file in the tree\n");
    ASSERT_EQ(::chown((folder / "tree/shared").c_str(), plain_user, plain_user), 0);

    Swapper swapper(folder / "tree/shared", folder / "vault");
    ASSERT_TRUE(swapper.ready());
    const int rounds = rounds_asked();
    int holding_secret = 0, incomplete = 0;
    for (int round = 0; round < rounds; ++round) {
        const RunResult run = run_zarvo(folder.path(), {"-0", "arc", "tree"});
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.out << run.err;
        if (run.status == 1) ++incomplete;
        const std::string archive = read_text(folder / "arc.zarvo");
        if (archive.find(secret) != std::string::npos) {
            ++holding_secret;
            ADD_FAILURE() << "round " << round << ": the archive holds the secret\n" << run.err;
        }
        ASSERT_EQ(::unlink((folder / "arc.zarvo").c_str()), 0);
    }
    EXPECT_TRUE(swapper.running()) << "the swapper stopped: the race was not run";
    EXPECT_EQ(holding_secret, 0);
    std::printf("walk race: %d rounds, %d archives held the secret, %d runs ended with status 1\n", rounds,
                holding_secret, incomplete);
}

}  // namespace
}  // namespace zarvo::testing
