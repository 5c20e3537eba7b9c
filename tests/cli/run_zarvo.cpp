#include "cli/run_zarvo.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace zarvo::testing {

namespace {

constexpr int exec_failed = 127;

const passwd* unprivileged_user() { return ::getpwnam("nobody"); }

[[noreturn]] void exec_child(const std::string& folder, const std::vector<std::string>& arguments,
                             const RunOptions& options, const std::string& in_path, const std::string& out_path,
                             const std::string& err_path) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(exec_failed);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.file_size_limit >= 0) {
        // Ignored, the signal lets the write fail with EFBIG instead of killing the program.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.unprivileged && ::geteuid() == 0) {
        const passwd* user = unprivileged_user();
        if (user == nullptr || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0) ::_exit(exec_failed);
    }
    std::vector<char*> argv;
    std::string binary = ZARVO_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(exec_failed);
}

}  // namespace

RunResult run_zarvo(const std::string& folder, const std::vector<std::string>& arguments, const RunOptions& options) {
    // The captured streams live beside the folder, so they never show up among its files.
    const std::string base = folder + ".run";
    const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
    write_text(in_path, options.input);
    const pid_t child = ::fork();
    if (child == 0) exec_child(folder, arguments, options, in_path, out_path, err_path);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = exists(out_path) ? read_text(out_path) : "";
    result.err = exists(err_path) ? read_text(err_path) : "";
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

void give_to_unprivileged_user(const std::string& folder) {
    const passwd* user = unprivileged_user();
    if (::geteuid() != 0 || user == nullptr) return;
    if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return;
    }
}

bool can_run_unprivileged(const std::string& folder) {
    if (::geteuid() != 0) return true;
    if (unprivileged_user() == nullptr) return false;
    give_to_unprivileged_user(folder);
    RunOptions options;
    options.unprivileged = true;
    return run_zarvo(folder, {"-7"}, options).status == 0;
}

}  // namespace zarvo::testing
