// The one part of the fuzz support that needs the whole program: running a command line through
// the driver. Kept apart so that a target of a lower layer links only that layer.
#include "frontend/cli/driver.h"
#include "fuzz_support.h"

namespace zarvo::fuzzing {

int run_zarvo(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run_command_line(static_cast<int>(copies.size()), argv.data());
}

}  // namespace zarvo::fuzzing
