// The command-line driver: the standard streams and signals taken over, the command line read,
// one run chosen (compression_run.cpp, extraction_run.cpp and listing_run.cpp hold the loops
// over the files), the end-of-run report, the pause and the exit status.
#pragma once

namespace zarvo {

// Runs one command line (arguments after the program name) and returns the exit status:
// 0 when everything asked was done, 1 when the run finished but a file differed or was
// skipped, 2 when it ended through an error or an option was given without its names.
int run_command_line(int argc, char** argv);

}  // namespace zarvo
