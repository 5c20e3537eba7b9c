#include "frontend/cli/command_line.h"

#include <cstring>

#include "base/fatal.h"

namespace zarvo {

namespace {

constexpr char archive_extension[] = ".zarvo";
constexpr size_t extension_length = sizeof(archive_extension) - 1;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Help and version are asked for by name: neither waits for a person, and the rest of the line
// is not read.
CommandLine answered_alone(CommandLine command_line) {
    command_line.pause_at_end = false;
    command_line.name_count = 0;
    return command_line;
}

}  // namespace

const LongOptionName* find_long_option(const char* argument) {
    for (const LongOptionName& entry : long_options) {
        if (std::strcmp(argument, entry.name) == 0) return &entry;
    }
    return nullptr;
}

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine result;
    result.pause_at_end = argc <= 1;
    result.name_count = argc;
    result.names = argv;
    if (const LongOptionName* long_option = argc >= 1 ? find_long_option(argv[0]) : nullptr) {
        switch (long_option->option) {
            case LongOption::Help: result.show_usage = true; return answered_alone(result);
            case LongOption::Version: result.show_version = true; return answered_alone(result);
            case LongOption::NoRecord:
                result.write_record = false;
                result.pause_at_end = false;
                --result.name_count;
                ++result.names;
                break;
        }
    }
    // The one-character option is read from the first argument left, so that a long option
    // that only sets something may come before it.
    const char* first = result.name_count >= 1 ? result.names[0] : nullptr;
    if (first != nullptr && first[0] == '-' && first[1] != '\0' && first[2] == '\0') {
        const char option = first[1];
        if (option >= '0' && option <= '9') {
            result.level = option - '0';
        } else if (option == 'd') {
            result.extract = true;
        } else if (option == 't') {
            result.extract = true;
            result.test = true;
        } else if (option == 'l') {
            result.list = true;
        } else {
            fatal("Valid options are -0 through -9, -d, -l or -t\n");
        }
        result.pause_at_end = false;
        --result.name_count;
        ++result.names;
    }
    result.show_usage = result.name_count == 0;
    // Only a bare command line asks for the usage text; an option that is left without its
    // names is a mistake, which a script must be able to tell.
    result.missing_operand = result.show_usage && argc > 0;
    if (!result.show_usage && !result.list && has_archive_extension(result.names[0])) result.extract = true;
    return result;
}

bool equal_nocase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower_ascii(*a) != lower_ascii(*b)) return false;
    }
    return *a == *b;
}

bool has_archive_extension(const char* name) {
    const size_t length = std::strlen(name);
    if (length <= extension_length) return false;
    const char* tail = name + length - extension_length;
    return tail[0] == '.' && equal_nocase(tail + 1, archive_extension + 1);
}

Text archive_name_for(const CommandLine& command_line) {
    Text name = make_text();
    append_text(name, command_line.names[0]);
    if (!command_line.extract) append_text(name, archive_extension);
    return name;
}

Text output_dir_for(const CommandLine& command_line, bool drive_letters) {
    Text dir = make_text();
    if (command_line.name_count >= 2) {
        append_text(dir, command_line.names[1]);
    } else {
        const char* archive = command_line.names[0];
        const size_t length = std::strlen(archive);
        size_t keep = 1;
        bool found = false;
        for (size_t i = length; i-- > 0;) {
            if (is_separator(archive[i])) {
                // An archive in the root folder extracts there, not into the current folder.
                keep = i == 0 && archive[0] == '/' ? 1 : i;
                found = true;
                break;
            }
            if (drive_letters && i == 1 && archive[1] == ':') {
                keep = 2;
                found = true;
                break;
            }
        }
        if (found) {
            append_text(dir, archive, keep);
        } else {
            append_text(dir, ".");
        }
    }
    const char* text = c_str(dir);
    const size_t length = std::strlen(text);
    const bool is_drive = drive_letters && length == 2 && text[1] == ':';
    const bool is_root = command_line.name_count < 2 && length == 1 && text[0] == '/';
    if (length > 0 && !is_drive && !is_root) append_text(dir, "/");
    return dir;
}

}  // namespace zarvo
