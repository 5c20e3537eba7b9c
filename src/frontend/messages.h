// Messages on standard error. Standard output is flushed first, so that on a console a warning
// appears after the part of a report line it interrupts.
#pragma once

namespace zarvo {

// printf-style line on standard error.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

// "name: reason" for the errno value `error` (perror with a saved errno).
void report_error(const char* name, int error);

// A failed write or close of `name`; `error` is the errno seen, 0 when none was left.
void report_write_error(const char* name, int error);

}  // namespace zarvo
