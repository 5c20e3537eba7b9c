#include "frontend/platform/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/platform/temporary_file.h"
#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::entries_of;
using zarvo::testing::TempFolder;

// A child process that takes over the signals, runs `body` (which writes one byte to `ready`
// once its files are there and then never returns) and is sent `signal` then. Returns how it
// ended: its wait status, or -1 when it did not end within a few seconds.
template <typename Body>
int status_after_signal(int signal, Body body) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        take_over_signals();
        body(ready[1]);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) ::kill(child, signal);
    int status = 0;
    for (int wait = 0; wait < 500; ++wait) {
        if (::waitpid(child, &status, WNOHANG) == child) return started ? status : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

Directory open_folder(const std::string& path) {
    Directory folder;
    int error = 0;
    EXPECT_EQ(Directory::open_path(path.c_str(), folder, error), Lookup::Found);
    return folder;
}

[[noreturn]] void say_ready_and_wait(int ready) {
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(2);
    for (;;) ::pause();
}

// More temporary files than a table of a fixed few would hold: a signal removes every one, and
// the process still ends by that signal.
TEST(Signals, RemoveEveryTemporaryFileBeforeTheyEndTheProcess) {
    constexpr int file_count = 40;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        TempFolder folder;
        const int status = status_after_signal(signal, [&folder](int ready) {
            const Directory directory = open_folder(folder.path());
            std::vector<std::unique_ptr<TemporaryFile>> files;
            for (int i = 0; i < file_count; ++i) {
                int error = 0;
                files.push_back(std::make_unique<TemporaryFile>());
                if (!files.back()->create(directory, ("file" + std::to_string(i)).c_str(), 0666, error)) ::_exit(3);
            }
            if (entries_of(folder.path()).size() != file_count) ::_exit(4);
            say_ready_and_wait(ready);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal << ", status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{}) << "signal " << signal;
    }
}

// Threads that keep making temporary files, removing some and renaming others onto their names,
// when the signal comes and is handled on one of them: no temporary file may be left behind, only
// the renamed ones. Repeated, since the signal meets them at a different moment each time.
TEST(Signals, RemoveTheTemporaryFilesOfEveryThread) {
    constexpr int thread_count = 4;
    constexpr int held_per_thread = 5;
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        TempFolder folder;
        const int status = status_after_signal(SIGTERM, [&folder](int ready) {
            const Directory directory = open_folder(folder.path());
            std::atomic<int> holding{0};
            for (int t = 0; t < thread_count; ++t) {
                std::thread([&directory, &holding, t] {
                    std::vector<std::unique_ptr<TemporaryFile>> held;
                    for (int i = 0;; ++i) {
                        int error = 0;
                        auto file = std::make_unique<TemporaryFile>();
                        const std::string name = "kept-" + std::to_string(t) + "-" + std::to_string(i);
                        if (!file->create(directory, name.c_str(), 0666, error)) continue;
                        held.push_back(std::move(file));
                        if (held.size() == held_per_thread) holding.fetch_add(1);
                        if (held.size() <= held_per_thread) continue;
                        // Oldest first: every other one renamed, the rest removed.
                        if (i % 2 == 0 && held.front()->close(false, error)) held.front()->replace_name(error);
                        held.erase(held.begin());
                    }
                }).detach();
            }
            while (holding.load() < thread_count) std::this_thread::yield();
            // So that the signal is handled on one of the busy threads.
            const EndingSignalsBlocked not_here;
            say_ready_and_wait(ready);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ", status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        for (const std::string& entry : entries_of(folder.path())) {
            EXPECT_EQ(entry.rfind("kept-", 0), 0u) << "round " << round << ": " << entry;
        }
    }
}

}  // namespace
}  // namespace zarvo::platform
