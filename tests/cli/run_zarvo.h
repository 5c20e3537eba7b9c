// Runs the built zarvo binary in a folder and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace zarvo::testing {

struct RunResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // the signal that ended the program, 0 when it exited
    std::string out;
    std::string err;
};

// Where standard output goes.
enum class OutputTo {
    File,        // captured in a file
    ClosedPipe,  // a pipe nobody reads any more, as after `| head` has ended
    Terminal,    // a pseudo-terminal, read as a person would see it (no line-end translation)
};

struct RunOptions {
    std::string input;                // what standard input holds
    bool terminal_input = false;      // standard input is a terminal, with `input` typed on it
    bool input_through_pipe = false;  // standard input is a pipe that `input` is written into
    std::string input_path;           // standard input is this file (in the folder) instead of `input`
    long file_size_limit = -1;        // RLIMIT_FSIZE in bytes (writes beyond it fail), -1 for none
    bool unprivileged = false;        // when run as root, drop to the user "nobody" first
    std::string capture_base;         // where the captured streams are kept; beside the folder when empty
    OutputTo output = OutputTo::File;
    bool ignore_file_size_signal = true;   // with a file size limit: SIGXFSZ ignored, as zarvo itself does
    bool standard_streams_closed = false;  // descriptors 0, 1 and 2 closed: nothing is captured
    // When run as root, run through `setpriv` as user and group 65534 with no supplementary
    // groups, as a plain user would run it.
    bool through_setpriv = false;
    int umask = -1;                    // the creation mask the program starts with; -1 keeps the test's
    std::vector<int> ignored_signals;  // ignored when the program starts, as under nohup
};

inline RunOptions with_input(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
}

inline RunOptions piped_input(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    options.input_through_pipe = true;
    return options;
}

inline RunOptions with_file_size_limit(long bytes) {
    RunOptions options;
    options.file_size_limit = bytes;
    return options;
}

inline RunOptions output_to(OutputTo output) {
    RunOptions options;
    options.output = output;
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

// A run whose standard output is a pipe of the smallest size, full before the program starts:
// its first write of a report line waits there. That write comes when the work on the first file
// begins (its temporary file, or the archive's, is made by then), where the test can look at the
// files, change them, send a signal or close the pipe, and then let the run go on.
class StalledRun {
public:
    // `ignored` signals are ignored when the program starts, as under nohup. With `room`, that
    // many bytes are left free in the pipe: the first write that does not fit waits.
    StalledRun(const std::string& folder, const std::vector<std::string>& arguments,
               const std::vector<int>& ignored = {}, size_t room = 0);
    ~StalledRun();  // a run still going is killed
    StalledRun(const StalledRun&) = delete;
    StalledRun& operator=(const StalledRun&) = delete;

    // Waits until the program waits in a write to the pipe; false when it ended before that.
    bool wait_until_stalled();
    // Sends `signal` and lets the run go on.
    void send(int signal) const;
    // Sends `signal` and waits for the end; the number of the signal that ended the program,
    // or 0 when it exited.
    int interrupt(int signal);
    // Reads the rest of the output (what the program wrote) and waits for the end.
    RunResult finish();
    // Closes the pipe unread, as a reader that has gone away, and waits for the end.
    RunResult close_output();

private:
    RunResult wait_for_end(std::string out);

    int child_ = -1;
    int output_ = -1;
    size_t filler_ = 0;  // bytes the test put in the pipe
    std::string err_path_;
};

// Every signal whose default action ends a process and that may come from outside at any moment
// (the faults a bad instruction raises aside, and KILL and STOP, which cannot be caught).
std::vector<int> signals_that_end_a_run();

// The rest of the report line that starts with `prefix` (such as "Extracting out/a 5 -> "), up to
// its line end; "(no line)" when no line starts so.
std::string report_of(const std::string& out, const std::string& prefix);

// Whether runs with `unprivileged` really run without root's rights to every file (they do when
// the tests are not run as root, or when "nobody" can run the binary from this folder).
bool can_run_unprivileged(const std::string& folder);

// Hands the folder and everything in it to the user that unprivileged runs use.
void give_to_unprivileged_user(const std::string& folder);

// Whether `setpriv` can be run, for runs `through_setpriv`.
bool setpriv_available();

// Whether `setpriv` can be run, for runs `through_setpriv`.
bool setpriv_available();

}  // namespace zarvo::testing
