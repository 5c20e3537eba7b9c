// The progress of a run on the report line of each file. The line's prefix ("Extracting out/a
// 5 -> ") is written out as soon as the work on the file begins, so that a log or a pipe shows
// what is under way. When a person watches (standard output is a terminal), the line then shows
// how far the file and the whole run are, and the speed, each time overwritten in place, until
// the word that closes the line. Anywhere else nothing comes between the prefix and that word, so
// a log holds one plain line per file.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarvo {

inline constexpr int64_t progress_interval = 16384;  // bytes between looks at the clock

class Progress {
public:
    // `run_bytes` is the size of every file of the run together.
    Progress(int64_t run_bytes, bool on_terminal);
    // A line left open by an error that ends the run, or its archive's part of it, is wiped and,
    // off a terminal, ended: the error's message goes to standard error, and a log would
    // otherwise run the next line into this one.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // After the prefix of a file's line is printed; ends the run when standard output fails.
    void begin_file(int64_t size);
    // Called with the count of the file's bytes done so far, before each byte.
    void show(int64_t done) {
        if (on_terminal_ && done > 0 && done % progress_interval == 0) update(done);
    }
    // Before the word that closes the line (a difference found in a compared file closes it early):
    // what was shown is wiped, and nothing more is shown for the file.
    void end_file();

private:
    using Clock = std::chrono::steady_clock;

    void update(int64_t done);

    int64_t run_bytes_;
    bool on_terminal_;
    Clock::time_point started_;
    int64_t done_before_ = 0;  // the files before this one
    int64_t file_size_ = 0;
    bool line_open_ = false;
    bool shown_ = false;  // on this line
    Clock::time_point last_shown_;
};

}  // namespace zarvo
