// Runs the built zarvo binary in a folder and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace zarvo::testing {

struct RunResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;            // what standard input holds
    bool terminal_input = false;  // standard input is a terminal, with `input` typed on it
    long file_size_limit = -1;    // RLIMIT_FSIZE in bytes (writes beyond it fail), -1 for none
    bool unprivileged = false;    // when run as root, drop to the user "nobody" first
};

inline RunOptions with_input(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
}

inline RunOptions with_file_size_limit(long bytes) {
    RunOptions options;
    options.file_size_limit = bytes;
    return options;
}

inline RunOptions typed_on_terminal(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    options.terminal_input = true;
    return options;
}

inline RunOptions unprivileged(std::string input = "") {
    RunOptions options;
    options.input = std::move(input);
    options.unprivileged = true;
    return options;
}

// `folder` is the working directory; it also holds the captured output while the run lasts.
RunResult run_zarvo(const std::string& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options = {});

// A run whose standard output is a pipe of the smallest size that the test does not read until
// it chooses to: once the pipe is full the program waits in its next write, in the middle of
// its work, where the test can look at the files or send it a signal.
class StalledRun {
public:
    StalledRun(const std::string& folder, const std::vector<std::string>& arguments);
    ~StalledRun();  // a run still going is killed
    StalledRun(const StalledRun&) = delete;
    StalledRun& operator=(const StalledRun&) = delete;

    // Waits until the output pipe is full; false when the program ended before that.
    bool wait_until_stalled();
    // Sends `signal` and waits for the end; the number of the signal that ended the program,
    // or 0 when it exited.
    int interrupt(int signal);
    // Reads the rest of the output and waits for the end.
    RunResult finish();

private:
    int child_ = -1;
    int output_ = -1;
    std::string err_path_;
};

// The rest of the report line that starts with `prefix` (such as "Extracting out/a 5 -> "), up to
// its line end, with the progress counts (a number in twelve columns, then twelve backspaces)
// left out; "(no line)" when no line starts so.
std::string report_of(const std::string& out, const std::string& prefix);

// Whether runs with `unprivileged` really run without root's rights to every file (they do when
// the tests are not run as root, or when "nobody" can run the binary from this folder).
bool can_run_unprivileged(const std::string& folder);

// Hands the folder and everything in it to the user that unprivileged runs use.
void give_to_unprivileged_user(const std::string& folder);

}  // namespace zarvo::testing
