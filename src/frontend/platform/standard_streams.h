// The process's standard streams as the run finds them at start-up.
#pragma once

#include <cstdio>

namespace zarvo::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the run
// opens later (an archive, say) takes one of their numbers and receives the messages meant for the
// terminal. False when that cannot be done.
bool open_missing_standard_streams();

// Whether a person watches standard output, where the report lines go.
bool standard_output_is_terminal();

// A stream on what standard output was, for data; from then on, whatever the process prints to
// standard output goes to standard error instead (nowhere while it is silenced). Null with errno
// in `error` when it cannot be.
std::FILE* take_standard_output_for_data(int& error);

// For quiet runs: while it lasts, whatever the process prints to standard output goes nowhere,
// but take_standard_output_for_data still hands out what standard output was, so data written
// there are not lost with the report lines. One at a time.
class SilencedStandardOutput {
public:
    SilencedStandardOutput() = default;
    ~SilencedStandardOutput();  // standard output goes where it went before
    SilencedStandardOutput(const SilencedStandardOutput&) = delete;
    SilencedStandardOutput& operator=(const SilencedStandardOutput&) = delete;

    // False, with errno in `error`, when /dev/null cannot take standard output's place.
    bool silence(int& error);

private:
    int saved_ = -1;  // what standard output was
};

}  // namespace zarvo::platform
