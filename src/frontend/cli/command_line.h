// Reading the command line: the one option, the run mode, the archive name and the folder an
// archive is extracted into.
#pragma once

#include <cstdint>

#include "base/level.h"
#include "base/text.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

// The whole arguments that mean something of their own in first place. Only these exact
// words: every other argument that starts with a dash keeps its usual meaning ("-10", "-5x"
// and "-old.zarvo" are names). --no-record may be followed by the usual arguments.
enum class LongOption { Help, Version, NoRecord };

struct LongOptionName {
    const char* name;
    LongOption option;
};

inline constexpr LongOptionName long_options[] = {
    {"--help", LongOption::Help},
    {"--version", LongOption::Version},
    {"--no-record", LongOption::NoRecord},
};

// The long option `argument` is, or null.
const LongOptionName* find_long_option(const char* argument);

struct CommandLine {
    bool pause_at_end = false;     // started with at most one argument, and no option given
    bool show_usage = false;       // no name left after the option, or --help
    bool missing_operand = false;  // an option was given, but no name after it: the usage text is an error
    bool show_version = false;     // --version
    bool extract = false;          // run mode Decompress
    bool test = false;             // -t: decode and verify every archive named, write nothing
    bool list = false;             // -l: list every archive named from its header and record
    bool write_record = true;      // --no-record: archives exactly as the format has them
    int level = default_level;     // unless -0 .. -9 was given
    int name_count = 0;            // the arguments after the option
    char** names = nullptr;
};

// An invalid option ends the run through fatal(); the caller decides on the pause beforehand,
// since that error comes before the option could clear it.
CommandLine parse_command_line(int argc, char** argv);

// Same length and the same bytes once 'A'..'Z' are mapped onto 'a'..'z'.
bool equal_nocase(const char* a, const char* b);

// Longer than 6 characters, '.' sixth from the end, then "zarvo" in any letter case.
bool has_archive_extension(const char* name);

// The first name, plus the extension when compressing.
Text archive_name_for(const CommandLine& command_line);

// The folder that stored names are appended to: the second name when there is one, otherwise
// the folder part of the archive name; ends in '/' unless it is empty or, where there are
// drive letters, a drive such as "C:".
Text output_dir_for(const CommandLine& command_line, bool drive_letters = platform::has_drive_letters);

}  // namespace zarvo
