/*
 * Runs the command line and exits with its result.
 */
#include "frontend/cli/driver.h"

// The program name, argv[0], is left out.
int main(int argc, char** argv) { return zarvo::run_command_line(argc - 1, argv + 1); }
