// The command-line driver: options, run mode, archive name, the per-file loop and the report.
#pragma once

namespace zarvo {

// Runs one command line (arguments after the program name) and returns the exit status:
// 0 when everything asked was done, 1 when the run finished but a file differed or was
// skipped, 2 when it ended through an error or an option was given without its names.
int run_command_line(int argc, char** argv);

}  // namespace zarvo
