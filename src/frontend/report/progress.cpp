#include "frontend/report/progress.h"

#include <algorithm>
#include <cstdio>

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

// Often enough to look alive, seldom enough that a fast run is not slowed by its terminal.
constexpr std::chrono::milliseconds refresh_interval{200};

// Fixed width, so that each text covers the one before it; the backspaces bring the cursor back
// to where it began.
constexpr int text_width = 38;
constexpr char backspaces[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
static_assert(sizeof(backspaces) - 1 == text_width);

int percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 100;
    return static_cast<int>(std::min(part, whole) * 100 / whole);
}

}  // namespace

Progress::Progress(int64_t run_bytes, bool on_terminal)
    : run_bytes_(run_bytes), on_terminal_(on_terminal), started_(Clock::now()) {}

Progress::~Progress() {
    if (!line_open_) return;
    end_file();
    if (!on_terminal_) std::printf("\n");
}

void Progress::begin_file(int64_t size) {
    file_size_ = size;
    line_open_ = true;
    shown_ = false;
    flush_standard_output();
}

void Progress::update(int64_t done) {
    if (!line_open_) return;
    const Clock::time_point now = Clock::now();
    // The first count of a line is shown at once; later ones only now and then.
    if (shown_ && now - last_shown_ < refresh_interval) return;
    const int64_t run_done = done_before_ + std::min(done, file_size_);
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes_per_second = seconds > 0 ? static_cast<double>(run_done) / seconds / 1e6 : 0;
    std::printf("%3d%% of file, %3d%% of run, %6.2f MB/s%s", percent(done, file_size_), percent(run_done, run_bytes_),
                std::min(megabytes_per_second, 999.99), backspaces);
    flush_standard_output();
    shown_ = true;
    last_shown_ = now;
}

void Progress::end_file() {
    if (!line_open_) return;
    if (shown_) std::printf("%*s%s", text_width, "", backspaces);
    line_open_ = false;
    done_before_ += file_size_;
}

}  // namespace zarvo
