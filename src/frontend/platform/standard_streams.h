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
// standard output goes to standard error instead. Null with errno in `error` when it cannot be.
std::FILE* take_standard_output_for_data(int& error);

}  // namespace zarvo::platform
