/*
 * Returns 2 for every command line, without looking at its arguments.
 */
#include "frontend/driver.h"

namespace zarvo {

int run_command_line(int, char**) { return 2; }

}  // namespace zarvo
