// The kinds of run: creating an archive from the named inputs, extracting (or comparing) what an
// archive holds, and listing it.
#pragma once

#include "frontend/cli/command_line.h"

namespace zarvo {

enum class ExitStatus : int {
    Success = 0,     // everything asked was done
    Incomplete = 1,  // the run finished, but a file differed, or was left out, skipped or not extracted
    Failed = 2,      // the run ended through an error, or the command line asked for nothing it can do
};

// Each returns Success or Incomplete, after closing the archive; unrecoverable errors end them
// through fatal().
ExitStatus run_compression(const CommandLine& command_line);
ExitStatus run_extraction(const CommandLine& command_line);
ExitStatus run_listing(const CommandLine& command_line);

}  // namespace zarvo
