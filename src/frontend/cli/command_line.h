// Reading the command line: the options, wherever they stand among the names, the run mode, the
// archive name and the folder an archive is extracted into.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/level.h"
#include "base/text.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

struct CommandLine {
    bool show_usage = false;           // -h or --help, or no name at all
    bool missing_operand = false;      // arguments were given, but no name: the usage text is an error
    bool show_version = false;         // --version
    bool extract = false;              // run mode Decompress
    bool test = false;                 // -t: decode and verify every archive named, write nothing
    bool list = false;                 // -l: list every archive named from its header and record
    bool quiet = false;                // -q: no report lines, no time and memory report
    bool write_record = true;          // --no-record: archives exactly as the format has them
    bool hard_links = true;            // --hard-dereference: every name of a file stored with its content
    bool xattrs = true;                // --no-xattrs: extended attributes not archived
    bool numeric_owner = false;        // --numeric-owner: owners restored and listed by number only
    bool level_given = false;          // one of -0 .. -9 was given (the last one counts)
    char mode_option = '\0';           // 'd', 't' or 'l' when that option chose the run
    int level = default_level;         // unless -0 .. -9 was given
    int threads = 0;                   // -j N: members coded or decoded at once; 0 chooses from cores and memory
    int64_t member_size = -1;          // --member-size: input bytes per member, 0 for one; -1 for the level's
    bool filter = false;               // -c: standard input or the names to standard output, and back
    const char* stdin_name = "stdin";  // --stdin-name: the stored name of standard input as an entry
    int name_count = 0;                // the arguments that are not options
    char** names = nullptr;            // those arguments, in their order
    std::string usage_error;           // why the line cannot be run ("unknown option -x"); empty when it can
};

// What follows an option's letter or word.
enum class OptionValue {
    None,      // -d, --no-record
    Required,  // -xVALUE, -x VALUE, --word=VALUE, --word VALUE
};

// One option; the parser knows no other. `apply` records it in the command line and returns
// null, or why `value` (null for options without one) is refused.
struct Option {
    char letter;       // as -x; '\0' when it has no short form
    const char* word;  // as --word, without the dashes; null when it has no long form
    OptionValue value;
    const char* (*apply)(CommandLine& command_line, const Option& option, const char* value);
};

// The most threads -j takes.
inline constexpr int max_threads = 1024;
// The smallest member size --member-size takes, other than 0 (one member): a member costs its
// header and its record, and each its own start of the models.
inline constexpr int64_t min_member_size = 4096;

// The name that stands for standard input or standard output: as the archive, the input
// archived, or the output folder.
inline constexpr char standard_stream_name[] = "-";
bool is_standard_stream(const char* name);

// Every option zarvo takes.
std::span<const Option> command_line_options();

// Options may stand anywhere among the names until "--", after which every argument is a name;
// a lone "-" is a name too. An option is a whole argument: "-10" and "-dq" are unknown options,
// not two. The names are moved to the front of `argv`, in their order, and `names` points there.
// An unknown or misused option sets `usage_error` and stops the reading; so do --help and
// --version, which answer at once, whatever follows them.
CommandLine parse_command_line(int argc, char** argv, std::span<const Option> options = command_line_options());

// A level was given, but the first name is an archive, which is extracted instead: the warning
// that says so and shows how to do either. Empty when nothing of the kind happened.
std::string ignored_level_warning(const CommandLine& command_line);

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
