/*
 * Writes printf-style messages to standard error; both report functions go through warn, which
 * flushes standard output first.
 */
#include "frontend/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zarvo {

void warn(const char* format, ...) {
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void report_error(const char* name, int error) { warn("%s: %s\n", name, std::strerror(error)); }

void report_write_error(const char* name, int error) {
    // With 0 there is no reason to add, and strerror(0) would name a success.
    if (error != 0) {
        warn("%s: write error: %s\n", name, std::strerror(error));
    } else {
        warn("%s: write error\n", name);
    }
}

}  // namespace zarvo
