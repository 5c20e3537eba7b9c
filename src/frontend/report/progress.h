// The progress of a run on the report line of each file. The line's prefix ("Extracting out/a
// 5 -> ") is written out as soon as the work on the file begins, so that a log or a pipe shows
// what is under way. When a person watches (standard output is a terminal), the line then shows
// how far the file and the whole run are, the speed and the time left, each time overwritten in
// place, until the word that closes the line. Anywhere else nothing comes between the prefix and
// that word, so a log holds one plain line per file.
//
// The members of an archive, coded or decoded side by side, each have a Progress of their own
// over one RunProgress: the run's share and speed count the bytes of every member, and only the
// member whose report is shown (held_report.h) shows them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zarvo {

inline constexpr int64_t progress_interval = 16384;  // bytes between looks at the clock
static_assert((progress_interval & (progress_interval - 1)) == 0);

// Work the run has been told to give up (another member's failure ended it): thrown from the
// progress of a file, in the thread that does the work.
class RunStopped {};

// What the files of a whole run share: its size, how far it is, and whether it is to stop.
class RunProgress {
public:
    using Clock = std::chrono::steady_clock;

    RunProgress(int64_t run_bytes, bool on_terminal)
        : run_bytes_(run_bytes), on_terminal_(on_terminal), started_(Clock::now()) {}

    int64_t run_bytes() const { return run_bytes_; }
    bool on_terminal() const { return on_terminal_; }
    Clock::time_point started() const { return started_; }
    int64_t done() const { return done_.load(std::memory_order_relaxed); }
    void add_done(int64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

    // Work under way stops at its next look at the progress.
    void stop() { stopping_.store(true, std::memory_order_relaxed); }
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

private:
    int64_t run_bytes_;
    bool on_terminal_;
    Clock::time_point started_;
    std::atomic<int64_t> done_{0};
    std::atomic<bool> stopping_{false};
};

class Progress {
public:
    // `run_bytes` is the size of every file of the run together.
    Progress(int64_t run_bytes, bool on_terminal);
    // One of the progresses of a run shared with others.
    explicit Progress(RunProgress& run);
    // A line left open by an error that ends the run, or its archive's part of it, is wiped and,
    // off a terminal, ended: the error's message goes to standard error, and a log would
    // otherwise run the next line into this one.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // After the prefix of a file's line is printed; ends the run when standard output fails.
    void begin_file(int64_t size);
    // Called with the count of the file's bytes done so far, before each byte. Throws
    // RunStopped once the run is to stop.
    void show(int64_t done) {
        if ((done & (progress_interval - 1)) == 0 && done > 0) look(done);
    }
    // Before the word that closes the line (a difference found in a compared file closes it early):
    // what was shown is wiped, and nothing more is shown for the file.
    void end_file();

private:
    using Clock = RunProgress::Clock;

    void look(int64_t done);
    void update(int64_t done);

    RunProgress own_;
    RunProgress& run_;
    int64_t file_size_ = 0;
    int64_t counted_ = 0;  // of this file, in the run's count
    bool line_open_ = false;
    bool shown_ = false;  // on this line
    Clock::time_point last_shown_;
};

}  // namespace zarvo
