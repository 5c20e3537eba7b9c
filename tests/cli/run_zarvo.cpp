#include "cli/run_zarvo.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/temp_folder.h"

namespace zarvo::testing {

namespace {

constexpr int exec_failed = 127;

const passwd* unprivileged_user() { return ::getpwnam("nobody"); }

// The program starts as from a shell: the signals a person can send end it unless it says
// otherwise, whatever the test runner inherited.
void reset_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&signals, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

[[noreturn]] void exec_zarvo(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string binary = ZARVO_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(exec_failed);
}

[[noreturn]] void exec_child(const std::string& folder, const std::vector<std::string>& arguments,
                             const RunOptions& options, int in, const std::string& out_path,
                             const std::string& err_path) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(exec_failed);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    reset_signals();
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
    exec_zarvo(arguments);
}

// A pseudo-terminal whose far end is standard input, with `typed` already typed on it.
struct Terminal {
    int master = -1;
    int slave = -1;
};

Terminal open_terminal(const std::string& typed) {
    Terminal terminal;
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 || ::unlockpt(terminal.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    terminal.slave = ::open(::ptsname(terminal.master), O_RDWR | O_NOCTTY);
    if (terminal.slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    if (::write(terminal.master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        throw std::runtime_error("cannot type on the pseudo-terminal");
    }
    return terminal;
}

}  // namespace

RunResult run_zarvo(const std::string& folder, const std::vector<std::string>& arguments, const RunOptions& options) {
    // The captured streams live beside the folder, so they never show up among its files.
    const std::string base = folder + ".run";
    const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
    Terminal terminal;
    int in = -1;
    if (options.terminal_input) {
        terminal = open_terminal(options.input);
        in = terminal.slave;
    } else {
        write_text(in_path, options.input);
        in = ::open(in_path.c_str(), O_RDONLY);
    }
    const pid_t child = ::fork();
    if (child == 0) exec_child(folder, arguments, options, in, out_path, err_path);
    ::close(in);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    if (options.terminal_input) ::close(terminal.master);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = exists(out_path) ? read_text(out_path) : "";
    result.err = exists(err_path) ? read_text(err_path) : "";
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

StalledRun::StalledRun(const std::string& folder, const std::vector<std::string>& arguments)
    : err_path_(folder + ".run.err") {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    output_ = pipe_ends[0];
    child_ = ::fork();
    if (child_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(exec_failed);
        ::dup2(in, 0);
        ::dup2(pipe_ends[1], 1);
        ::dup2(err, 2);
        ::close(pipe_ends[0]);
        reset_signals();
        exec_zarvo(arguments);
    }
    ::close(pipe_ends[1]);
}

StalledRun::~StalledRun() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    std::filesystem::remove(err_path_);
}

bool StalledRun::wait_until_stalled() {
    const int capacity = ::fcntl(output_, F_GETPIPE_SZ);
    // Generous: the wait ends as soon as the pipe is full, which takes a fraction of a second.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < give_up) {
        int waiting = 0;
        // Full but for less than a progress count (24 bytes): the next count waits.
        if (::ioctl(output_, FIONREAD, &waiting) == 0 && waiting > capacity - 24) return true;
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int StalledRun::interrupt(int signal) {
    ::kill(child_, signal);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

RunResult StalledRun::finish() {
    RunResult result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        result.out.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = exists(err_path_) ? read_text(err_path_) : "";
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

std::string report_of(const std::string& out, const std::string& prefix) {
    // Counts left on a line after a difference was reported run into the next file's line.
    std::string text = out;
    for (size_t b; (b = text.find(std::string(12, '\b'))) != std::string::npos && b >= 12;) text.erase(b - 12, 24);
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos && at != 0 && text[at - 1] != '\n') ++at;
    if (at == std::string::npos) return "(no line)";
    const size_t begin = at + prefix.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace zarvo::testing
