/*
 * Runs the program under test as a child process in a chosen folder and hands back its output,
 * exit status and ending signal. run_zarvo sets up the streams, forks, and collects the results;
 * in the child, exec_child applies the options and then becomes the program. StalledRun instead
 * gives the program a nearly full pipe as standard output, so that it blocks in a write until the
 * test signals it, drains the pipe or closes it. A stalled run is reaped once: child_ turns to -1
 * then, and the destructor kills and reaps a child that is still there.
 */
#include "cli/run_zarvo.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/temp_folder.h"

namespace zarvo::testing {

namespace {

// The status a shell gives for a command it can't find. A child whose setup fails ends with it
// too, so 127 in a result points to the harness before the program.
constexpr int exec_failed = 127;

// Null if the system has no such user, which callers must check. The entry is in static storage
// that a later lookup may overwrite.
const passwd* unprivileged_user() { return ::getpwnam("nobody"); }

// The program starts as from a shell: every signal has its default action and none is blocked,
// whatever the test runner inherited.
void reset_signals() {
    // Ignored signals and the blocked mask survive an exec, so they have to be undone before it.
    // The two signals left out can't be changed.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

constexpr char setpriv_path[] = "/usr/bin/setpriv";
// Numeric ids need no entry in the user database, unlike unprivileged_user. Supplementary groups
// are dropped as well, since they could still grant access.
const char* const setpriv_arguments[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// Returns in no case: either execv replaces the process or _exit ends it. _exit skips the exit
// handlers and buffered output that the child copied from the test runner. With setpriv, the
// command is its path, its three options, the program, then the arguments.
[[noreturn]] void exec_zarvo(const std::vector<std::string>& arguments, bool through_setpriv = false) {
    std::vector<std::string> command;
    if (through_setpriv) {
        command.push_back(setpriv_path);
        command.insert(command.end(), std::begin(setpriv_arguments), std::end(setpriv_arguments));
    }
    command.push_back(ZARVO_BINARY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `command`, which must not change from here on. execv
    // needs the null pointer at the end.
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(exec_failed);
}

// `out` is where standard output goes, or -1 for the file at `out_path`.
[[noreturn]] void exec_child(const std::string& folder, const std::vector<std::string>& arguments,
                             const RunOptions& options, int in, int out, const std::string& out_path,
                             const std::string& err_path) {
    // The capture files are opened before the folder, user, umask and size limit change: relative
    // paths still mean the runner's folder, and the runner's rights apply.
    if (out < 0) out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || ::chdir(folder.c_str()) != 0) ::_exit(exec_failed);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The originals are closed along with their duplicates, so the program starts without standard
    // streams and files it opens may get descriptors 0, 1 and 2.
    if (options.standard_streams_closed) {
        for (const int fd : {0, 1, 2, in, out, err}) ::close(fd);
    }
    // The reset comes first, as it would undo the ignored signals set after it.
    reset_signals();
    for (const int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    // A negative value means no limit. The limit covers every regular file the program writes,
    // captured output included.
    if (options.file_size_limit >= 0) {
        // Ignored, the signal lets the write fail with EFBIG instead of killing the program.
        if (options.ignore_file_size_signal) ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The group has to change first: once setuid has given up root, setgid would be refused. A
    // runner that isn't root keeps its own user.
    if (options.unprivileged && ::geteuid() == 0) {
        const passwd* user = unprivileged_user();
        if (user == nullptr || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0) ::_exit(exec_failed);
    }
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    // Tested again because the user may have changed above; setpriv can switch ids only while the
    // process is still root.
    exec_zarvo(arguments, options.through_setpriv && ::geteuid() == 0);
}

// A pseudo-terminal: the program gets the far end (the slave), the test the master.
struct Terminal {
    int master = -1;
    int slave = -1;
};

// With `typed` already typed on it, for standard input.
Terminal open_terminal(const std::string& typed) {
    Terminal terminal;
    // O_NOCTTY keeps the terminal from becoming the runner's controlling terminal. The far end can
    // be opened only after grantpt and unlockpt.
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal.master < 0 || ::grantpt(terminal.master) != 0 || ::unlockpt(terminal.master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    terminal.slave = ::open(::ptsname(terminal.master), O_RDWR | O_NOCTTY);
    if (terminal.slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    // The text waits in the terminal until the program reads it. Empty text writes 0 bytes and
    // passes, which open_output_terminal relies on.
    if (::write(terminal.master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
        throw std::runtime_error("cannot type on the pseudo-terminal");
    }
    return terminal;
}

// For standard output: what the program writes arrives at the master unchanged.
Terminal open_output_terminal() {
    Terminal terminal = open_terminal("");
    // Raw mode turns off output processing, which would otherwise turn each "\n" into "\r\n".
    termios mode{};
    if (::tcgetattr(terminal.slave, &mode) != 0) throw std::runtime_error("not a terminal");
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal.slave, TCSANOW, &mode);
    return terminal;
}

// Everything written to the terminal until the program's end closes its far end.
std::string read_until_closed(int master) {
    // The caller must have closed its own copy of the far end, or the last read would wait
    // forever.
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;  // EIO: no one holds the far end any more
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

}  // namespace

RunResult run_zarvo(const std::string& folder, const std::vector<std::string>& arguments, const RunOptions& options) {
    // The captured streams live beside the folder, so they never show up among its files.
    const std::string base = options.capture_base.empty() ? folder + ".run" : options.capture_base;
    // A folder "d" gives d.run.in, d.run.out and d.run.err, so two runs with the same base must
    // not overlap.
    const std::string in_path = base + ".in", out_path = base + ".out", err_path = base + ".err";
    Terminal terminal;
    int in = -1;
    pid_t writer = -1;
    // The first input option that is set wins: terminal, then path, then pipe, and otherwise a
    // file holding `input`.
    if (options.terminal_input) {
        terminal = open_terminal(options.input);
        in = terminal.slave;
    } else if (!options.input_path.empty()) {
        in = ::open((folder + "/" + options.input_path).c_str(), O_RDONLY);
    } else if (options.input_through_pipe) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
        // A process of its own feeds the pipe. Input larger than the pipe holds would block the
        // runner before it had started the program to read it.
        writer = ::fork();
        if (writer == 0) {
            ::close(pipe_ends[0]);
            ::signal(SIGPIPE, SIG_DFL);
            size_t written = 0;
            while (written < options.input.size()) {
                // A write to a pipe may take only part of the data, so the loop goes on from what
                // was written.
                const ssize_t n = ::write(pipe_ends[1], options.input.data() + written, options.input.size() - written);
                if (n <= 0) ::_exit(1);
                written += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::close(pipe_ends[1]);
        in = pipe_ends[0];
    } else {
        write_text(in_path, options.input);
        in = ::open(in_path.c_str(), O_RDONLY);
    }
    // Stays -1 for OutputTo::File, which tells exec_child to open the capture file itself.
    int out = -1;
    Terminal output_terminal;
    // With the read end closed before the program starts, its first write to standard output meets
    // a broken pipe.
    if (options.output == OutputTo::ClosedPipe) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
        ::close(pipe_ends[0]);
        out = pipe_ends[1];
    } else if (options.output == OutputTo::Terminal) {
        output_terminal = open_output_terminal();
        out = output_terminal.slave;
    }
    const pid_t child = ::fork();
    if (child == 0) exec_child(folder, arguments, options, in, out, out_path, err_path);
    ::close(in);
    // While the runner holds the far end of the terminal, read_until_closed can't see the end of
    // the output.
    if (out >= 0) ::close(out);
    RunResult result;
    // Read before waiting: a program that fills the terminal's buffer would block, and waitpid
    // would then not return.
    if (options.output == OutputTo::Terminal) {
        result.out = read_until_closed(output_terminal.master);
        ::close(output_terminal.master);
    }
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    if (writer > 0) ::waitpid(writer, nullptr, 0);
    // Kept open until the program has ended, because closing the master hangs up the terminal it
    // reads from.
    if (options.terminal_input) ::close(terminal.master);
    // Only one of the two tells how the run ended: exit code 2 gives status 2 and signal 0, while
    // death by SIGINT gives status -1 and signal 2.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    // The file may be absent if the child failed before opening it. For a closed pipe `out` stays
    // empty.
    if (options.output == OutputTo::File) result.out = exists(out_path) ? read_text(out_path) : "";
    result.err = exists(err_path) ? read_text(err_path) : "";
    std::filesystem::remove(in_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

StalledRun::StalledRun(const std::string& folder, const std::vector<std::string>& arguments,
                       const std::vector<int>& ignored, size_t room)
    : err_path_(folder + ".run.err") {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    // The kernel may round the size asked for, so the real capacity is read back.
    const size_t capacity = static_cast<size_t>(::fcntl(pipe_ends[1], F_GETPIPE_SZ));
    // Keeps the subtraction below from wrapping around and leaves at least one byte of filler.
    // With a capacity of 4096 and a room of 100, the filler is 3996 bytes.
    if (room >= capacity) throw std::runtime_error("more room asked for than the pipe holds");
    // Filled but for `room`: a write that does not fit waits for all of its bytes at once.
    const std::string filler(capacity - room, '.');
    if (::write(pipe_ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        throw std::runtime_error("cannot fill the pipe");
    }
    // finish() cuts this many bytes from the front of what it reads.
    filler_ = filler.size();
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
        for (const int signal : ignored) ::signal(signal, SIG_IGN);
        // Signals that dump core would leave a core file among the files under test.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        exec_zarvo(arguments);
    }
    ::close(pipe_ends[1]);
}

StalledRun::~StalledRun() {
    // The check matters: kill takes -1 to mean every process the caller may signal.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    std::filesystem::remove(err_path_);
}

bool StalledRun::wait_until_stalled() {
    // The system call the program is in, and its first argument: a write to descriptor 1.
    const std::string syscall_path = "/proc/" + std::to_string(child_) + "/syscall";
    // The file gives the call number in decimal and the arguments in hexadecimal. The space at the
    // end keeps 0x1 from matching 0x10 and the like.
    const std::string writing_to_stdout = std::to_string(SYS_write) + " 0x1 ";
    // Generous: the wait ends as soon as the program waits, which takes a fraction of a second.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < give_up) {
        // rfind from position 0 tests only whether the text starts with this.
        if (exists(syscall_path) && read_text(syscall_path).rfind(writing_to_stdout, 0) == 0) return true;
        int status = 0;
        // The program ended without stalling. It is reaped by this call, so child_ is cleared;
        // after a timeout, which also returns false, it is still set.
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Call this only while child_ is set, for the reason given at the destructor's check.
void StalledRun::send(int signal) const { ::kill(child_, signal); }

// Waits for the end of the program, so the signal must be one that ends it. Returns the signal it
// died of, or 0 if it exited by itself.
int StalledRun::interrupt(int signal) {
    ::kill(child_, signal);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Draining the pipe lets the blocked write go on. The read ends once the program is gone, as the
// constructor closed the runner's write end.
RunResult StalledRun::finish() {
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    // substr throws if it starts beyond the end, hence the smaller of the two sizes.
    return wait_for_end(out.substr(std::min(filler_, out.size())));
}

// Without a reader the blocked write fails, by SIGPIPE or, if that is ignored, with EPIPE.
RunResult StalledRun::close_output() {
    ::close(output_);
    output_ = -1;
    return wait_for_end("");
}

RunResult StalledRun::wait_for_end(std::string out) {
    RunResult result;
    result.out = std::move(out);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Read after the wait, when the program can add nothing more.
    result.err = exists(err_path_) ? read_text(err_path_) : "";
    return result;
}

// Does nothing unless the runner is root, and stops quietly at the first failure. lchown changes a
// symbolic link itself, not its target.
void give_to_unprivileged_user(const std::string& folder) {
    const passwd* user = unprivileged_user();
    if (::geteuid() != 0 || user == nullptr) return;
    if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return;
    }
}

bool setpriv_available() { return ::access(setpriv_path, X_OK) == 0; }

// Tries a real run, since the user may exist and still be unable to reach the program: execv then
// fails and the status is 127. As root, this also changes the owner of `folder`.
bool can_run_unprivileged(const std::string& folder) {
    if (::geteuid() != 0) return true;
    if (unprivileged_user() == nullptr) return false;
    give_to_unprivileged_user(folder);
    RunOptions options;
    options.unprivileged = true;
    return run_zarvo(folder, {"--version"}, options).status == 0;
}

std::vector<int> signals_that_end_a_run() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2,   SIGALRM,
                                SIGTERM, SIGXCPU, SIGPOLL, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR};
    // The bounds of the real-time signals are known only at run time, so they can't stand in the
    // list above. Their default action ends the process too.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

// Gives the rest of the first line that starts with `prefix`; matches inside a line are skipped.
// "Testing a 1 -> ok" with the prefix "Testing a 1 -> " gives "ok".
std::string report_of(const std::string& out, const std::string& prefix) {
    size_t at = 0;
    while ((at = out.find(prefix, at)) != std::string::npos && at != 0 && out[at - 1] != '\n') ++at;
    if (at == std::string::npos) return "(no line)";
    const size_t begin = at + prefix.size();
    // If the last line has no line end, the count becomes huge and substr stops at the end of the
    // text.
    return out.substr(begin, out.find('\n', begin) - begin);
}

}  // namespace zarvo::testing
