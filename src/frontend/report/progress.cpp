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
constexpr int text_width = 53;
constexpr char backspaces[] =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
static_assert(sizeof(backspaces) - 1 == text_width);

constexpr int64_t most_seconds_shown = 99 * 3600 + 59 * 60 + 59;

int percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 100;
    return static_cast<int>(std::min(part, whole) * 100 / whole);
}

// "1:05" or "12:01:05", at most 8 characters.
void format_duration(double seconds, char (&text)[16]) {
    const int64_t whole = std::min(static_cast<int64_t>(seconds + 0.5), most_seconds_shown);
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60), static_cast<int>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(whole / 3600),
                      static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    }
}

}  // namespace

Progress::Progress(int64_t run_bytes, bool on_terminal) : own_(run_bytes, on_terminal), run_(own_) {}

Progress::Progress(RunProgress& run) : own_(0, false), run_(run) {}

Progress::~Progress() {
    if (!line_open_) return;
    end_file();
    if (!run_.on_terminal()) print_report("\n");
}

void Progress::begin_file(int64_t size) {
    file_size_ = size;
    counted_ = 0;
    line_open_ = true;
    shown_ = false;
    // Held, the line waits for its turn; nothing to write out yet.
    if (report_is_live()) flush_standard_output();
}

void Progress::look(int64_t done) {
    if (run_.stopping()) throw RunStopped();
    if (run_.on_terminal()) update(done);
}

void Progress::update(int64_t done) {
    if (!line_open_) return;
    const int64_t counted = std::min(done, file_size_);
    run_.add_done(counted - counted_);
    counted_ = counted;
    const Clock::time_point now = Clock::now();
    // The first count of a line is shown at once; later ones only now and then. A line whose
    // report is held shows nothing: it is not on the screen yet.
    if ((shown_ && now - last_shown_ < refresh_interval) || !report_is_live()) return;
    const int64_t run_done = run_.done();
    const double seconds = std::chrono::duration<double>(now - run_.started()).count();
    const double bytes_per_second = seconds > 0 ? static_cast<double>(run_done) / seconds : 0;
    char left[16] = "?";
    if (bytes_per_second > 0) {
        format_duration(static_cast<double>(std::max<int64_t>(run_.run_bytes() - run_done, 0)) / bytes_per_second,
                        left);
    }
    print_report("%3d%% of file, %3d%% of run, %6.2f MB/s, %8s left%s", percent(done, file_size_),
                 percent(run_done, run_.run_bytes()), std::min(bytes_per_second / 1e6, 999.99), left, backspaces);
    flush_standard_output();
    shown_ = true;
    last_shown_ = now;
}

void Progress::end_file() {
    if (!line_open_) return;
    if (shown_) print_report("%*s%s", text_width, "", backspaces);
    line_open_ = false;
    run_.add_done(file_size_ - counted_);
    counted_ = file_size_;
}

}  // namespace zarvo
