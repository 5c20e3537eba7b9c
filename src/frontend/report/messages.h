// Messages on standard error, report lines on standard output, and the one form in which any
// message shows a name. Standard output is flushed before a warning, so that on a console a
// warning appears after the part of a report line it interrupts. A thread that has a report
// bound to it (held_report.h) writes both there instead.
#pragma once

#include <cstddef>

#include "base/fatal.h"
#include "base/text.h"

namespace zarvo {

// `name` as every message prints it: valid UTF-8 as it is, but control characters (C0, DEL and
// C1) and bytes that are not part of valid UTF-8 spelt out as \t, \r, \n or \xNN, so that a
// name can neither drive the terminal nor break a report line.
Text printable_name(const char* name);

// printf-style line on standard error.
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

// printf-style text of a report line, on standard output.
[[gnu::format(printf, 1, 2)]] void print_report(const char* format, ...);
// `length` bytes of report text (a model's message), on standard output.
void write_report(const char* text, size_t length);
// Whether report text written now reaches standard output at once: not while it is held.
bool report_is_live();

// "name: reason" for the errno value `error` (perror with a saved errno), the name printable.
void report_error(const char* name, int error);

// A failed write or close of `name`; `error` is the errno seen, 0 when none was left.
void report_write_error(const char* name, int error);

// The reader of standard output, or of the data written there, has gone away (a closed pipe, as
// after `| head`). Nothing is said: the driver ends the run as a process ended by SIGPIPE.
class ReaderGone : public FatalError {};

// Ends the run for a write to standard output, or to the data taken from it, that failed with
// `error` (0 when none was left): quietly (ReaderGone) for EPIPE, otherwise reported, through
// fatal().
[[noreturn]] void end_for_standard_output_error(int error);

// Writes out what standard output holds. A write there that failed, now or since the last call
// (a closed pipe, a full disk), ends the run: the messages go nowhere.
void flush_standard_output();

}  // namespace zarvo
