#include "frontend/cli/command_line.h"

#include <cstring>

#include "frontend/archive/stored_names.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

constexpr char archive_extension[] = ".zarvo";
constexpr size_t extension_length = sizeof(archive_extension) - 1;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

const char* set_level(CommandLine& command_line, const Option& option, const char*) {
    command_line.level = option.letter - '0';
    command_line.level_given = true;
    return nullptr;
}

// -d, -t and -l each choose what the run does: only one of them may.
const char* set_mode(CommandLine& command_line, const Option& option, const char*) {
    if (command_line.mode_option != '\0' && command_line.mode_option != option.letter) {
        return "cannot be combined with another of -d, -t and -l";
    }
    command_line.mode_option = option.letter;
    command_line.extract = option.letter != 'l';
    command_line.test = option.letter == 't';
    command_line.list = option.letter == 'l';
    return nullptr;
}

const char* set_quiet(CommandLine& command_line, const Option&, const char*) {
    command_line.quiet = true;
    return nullptr;
}

const char* set_no_record(CommandLine& command_line, const Option&, const char*) {
    command_line.write_record = false;
    return nullptr;
}

// The decimal number at the start of `text`, which `end` is left after; past `most` it stays at
// most + 1, so that no number overflows.
int64_t leading_number(const char* text, int64_t most, const char*& end) {
    int64_t number = 0;
    for (end = text; *end >= '0' && *end <= '9'; ++end) {
        number = number > most ? most + 1 : number * 10 + (*end - '0');
    }
    return number > most ? most + 1 : number;
}

// -j N: at most max_threads; 0 leaves the choice to the run.
const char* set_threads(CommandLine& command_line, const Option&, const char* value) {
    const char* c = nullptr;
    const int64_t count = leading_number(value, max_threads, c);
    if (c == value || *c != '\0') return "not a number of threads";
    if (count > max_threads) return "more threads than zarvo runs (1024)";
    command_line.threads = static_cast<int>(count);
    return nullptr;
}

// Bytes, or K, M or G of them (1024, 1024^2, 1024^3); 0 for a single member.
const char* set_member_size(CommandLine& command_line, const Option&, const char* value) {
    constexpr int64_t most = int64_t{1} << 50;  // far beyond any input, and no overflow below
    const char* c = nullptr;
    int64_t size = leading_number(value, most, c);
    if (c == value) return "not a size (bytes, or a number followed by K, M or G)";
    int shift = 0;
    switch (*c) {
        case '\0': break;
        case 'k':
        case 'K': shift = 10; break;
        case 'm':
        case 'M': shift = 20; break;
        case 'g':
        case 'G': shift = 30; break;
        default: return "not a size (bytes, or a number followed by K, M or G)";
    }
    if (shift != 0 && c[1] != '\0') return "not a size (bytes, or a number followed by K, M or G)";
    if (size > most >> shift) return "larger than any member can be";
    size <<= shift;
    if (size != 0 && size < min_member_size) return "smaller than the smallest member, 4K (0 makes one member)";
    command_line.member_size = size;
    return nullptr;
}

const char* set_filter(CommandLine& command_line, const Option&, const char*) {
    command_line.filter = true;
    return nullptr;
}

// Held to the rules of every stored name, so that extraction would create it.
const char* set_stdin_name(CommandLine& command_line, const Option&, const char* value) {
    Text why;
    if (refuses_stored_name(value, StoredNameUse::Entry, why)) return "not a name an archive can store";
    command_line.stdin_name = value;
    return nullptr;
}

const char* set_hard_dereference(CommandLine& command_line, const Option&, const char*) {
    command_line.hard_links = false;
    return nullptr;
}

const char* set_no_xattrs(CommandLine& command_line, const Option&, const char*) {
    command_line.xattrs = false;
    return nullptr;
}

const char* set_numeric_owner(CommandLine& command_line, const Option&, const char*) {
    command_line.numeric_owner = true;
    return nullptr;
}

const char* ask_help(CommandLine& command_line, const Option&, const char*) {
    command_line.show_usage = true;
    return nullptr;
}

const char* ask_version(CommandLine& command_line, const Option&, const char*) {
    command_line.show_version = true;
    return nullptr;
}

// One line per option.
// clang-format off
constexpr Option zarvo_options[] = {
    {'0', nullptr, OptionValue::None, set_level},
    {'1', nullptr, OptionValue::None, set_level},
    {'2', nullptr, OptionValue::None, set_level},
    {'3', nullptr, OptionValue::None, set_level},
    {'4', nullptr, OptionValue::None, set_level},
    {'5', nullptr, OptionValue::None, set_level},
    {'6', nullptr, OptionValue::None, set_level},
    {'7', nullptr, OptionValue::None, set_level},
    {'8', nullptr, OptionValue::None, set_level},
    {'9', nullptr, OptionValue::None, set_level},
    {'d', nullptr, OptionValue::None, set_mode},
    {'t', nullptr, OptionValue::None, set_mode},
    {'l', nullptr, OptionValue::None, set_mode},
    {'q', nullptr, OptionValue::None, set_quiet},
    {'c', "stdout", OptionValue::None, set_filter},
    {'\0', "stdin-name", OptionValue::Required, set_stdin_name},
    {'\0', "no-record", OptionValue::None, set_no_record},
    {'j', "jobs", OptionValue::Required, set_threads},
    {'\0', "member-size", OptionValue::Required, set_member_size},
    {'\0', "hard-dereference", OptionValue::None, set_hard_dereference},
    {'\0', "no-xattrs", OptionValue::None, set_no_xattrs},
    {'\0', "numeric-owner", OptionValue::None, set_numeric_owner},
    {'h', "help", OptionValue::None, ask_help},
    {'\0', "version", OptionValue::None, ask_version},
};
// clang-format on

const Option* find_letter(std::span<const Option> options, char letter) {
    for (const Option& option : options) {
        if (option.letter != '\0' && option.letter == letter) return &option;
    }
    return nullptr;
}

const Option* find_word(std::span<const Option> options, const char* word, size_t length) {
    for (const Option& option : options) {
        if (option.word != nullptr && std::strlen(option.word) == length &&
            std::strncmp(option.word, word, length) == 0) {
            return &option;
        }
    }
    return nullptr;
}

// Standard input and output, for -c: the names as the run without -c takes them.
char dash_name[] = "-";
char* filter_names[3] = {dash_name, dash_name, nullptr};

// -c: `zarvo -c` archives standard input to standard output, `zarvo -c -d` writes what the
// archive on standard input holds to standard output; with names, the archive of the names, or
// what the named archive holds, goes there. Quiet: on success a filter says nothing.
void apply_filter(CommandLine& result, char** argv) {
    result.quiet = true;
    // -t and -l take the archives named, standard input when none is.
    if (result.list || result.test) {
        if (result.name_count == 0) {
            result.names = filter_names;
            result.name_count = 1;
        }
        return;
    }
    if (result.extract) {
        filter_names[0] = result.name_count > 0 ? result.names[0] : dash_name;
        result.names = filter_names;
        result.name_count = 2;
        return;
    }
    if (result.name_count == 0) {
        result.names = filter_names;
        result.name_count = 2;
        return;
    }
    // The archive's name goes before the names: argv has the room, as the option took a place.
    for (int i = result.name_count; i > 0; --i) argv[i] = argv[i - 1];
    argv[0] = dash_name;
    result.names = argv;
    ++result.name_count;
}

std::string shown(const char* text) { return printable_name(text).data(); }

// Reads the arguments in their order, options and names apart, moving the names to the front of
// argv. Stops at the first mistake, and at a request that answers alone (--help, --version).
class ArgumentReader {
public:
    ArgumentReader(std::span<const Option> options, int argc, char** argv, CommandLine& result)
        : options_(options), argc_(argc), argv_(argv), result_(result) {}

    // The number of names.
    int read() {
        int names = 0;
        bool options_ended = false;
        for (next_ = 0; next_ < argc_;) {
            char* argument = argv_[next_++];
            if (options_ended || argument[0] != '-' || argument[1] == '\0') {
                argv_[names++] = argument;  // never past the argument being read
                continue;
            }
            if (std::strcmp(argument, "--") == 0) {
                options_ended = true;
                continue;
            }
            const bool accepted = argument[1] == '-' ? read_word(argument) : read_letter(argument);
            if (!accepted || result_.show_usage || result_.show_version) return 0;
        }
        return names;
    }

private:
    // --word, --word=value or --word value.
    bool read_word(const char* argument) {
        const char* word = argument + 2;
        const char* equals = std::strchr(word, '=');
        const size_t length = equals != nullptr ? static_cast<size_t>(equals - word) : std::strlen(word);
        const Option* option = find_word(options_, word, length);
        if (option == nullptr) return refuse(std::string("unknown option ").append(shown(argument)));
        const std::string name = "--" + std::string(option->word);
        if (option->value == OptionValue::None) {
            if (equals != nullptr) return refuse("option " + name + " takes no value");
            return apply(*option, name, nullptr);
        }
        return apply(*option, name, equals != nullptr ? equals + 1 : following_value());
    }

    // -x, or -xvalue and -x value for an option that takes a value.
    bool read_letter(const char* argument) {
        const Option* option = find_letter(options_, argument[1]);
        const bool attached = argument[2] != '\0';
        if (option == nullptr || (attached && option->value == OptionValue::None)) {
            return refuse(std::string("unknown option ").append(shown(argument)));
        }
        const std::string name = {'-', option->letter};
        if (option->value == OptionValue::None) return apply(*option, name, nullptr);
        return apply(*option, name, attached ? argument + 2 : following_value());
    }

    // The next argument, whatever it looks like, as an option's value; null when there is none.
    const char* following_value() { return next_ < argc_ ? argv_[next_++] : nullptr; }

    bool apply(const Option& option, const std::string& name, const char* value) {
        if (option.value == OptionValue::Required && value == nullptr) {
            return refuse("option " + name + " needs a value");
        }
        const char* reason = option.apply(result_, option, value);
        if (reason == nullptr) return true;
        std::string message = name;
        if (value != nullptr) message.append(" ").append(shown(value));
        return refuse(message.append(": ").append(reason));
    }

    bool refuse(std::string reason) {
        result_.usage_error = std::move(reason);
        return false;
    }

    std::span<const Option> options_;
    int argc_;
    char** argv_;
    CommandLine& result_;
    int next_ = 0;
};

// The argument as a shell reads it back: as it is when it holds only characters the shell leaves
// alone, in single quotes otherwise.
std::string shell_word(const char* argument) {
    const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+,-./:=@_";
    const std::string text = shown(argument);
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The names as a command line goes on after its options: behind "--" when one of them would
// be taken for an option.
std::string names_after_options(const char* first, char* const* rest, int rest_count) {
    bool dashed = first[0] == '-' && first[1] != '\0';
    for (int i = 0; i < rest_count; ++i) dashed = dashed || (rest[i][0] == '-' && rest[i][1] != '\0');
    std::string words = dashed ? " -- " : " ";
    words += shell_word(first);
    for (int i = 0; i < rest_count; ++i) words.append(" ").append(shell_word(rest[i]));
    return words;
}

}  // namespace

std::span<const Option> command_line_options() { return zarvo_options; }

CommandLine parse_command_line(int argc, char** argv, std::span<const Option> options) {
    CommandLine result;
    result.names = argv;
    result.name_count = ArgumentReader(options, argc, argv, result).read();
    if (!result.usage_error.empty() || result.show_usage || result.show_version) return result;
    if (result.filter) apply_filter(result, argv);
    result.show_usage = result.name_count == 0;
    // Only a bare command line asks for the usage text; options left without their names are a
    // mistake, which a script must be able to tell.
    result.missing_operand = result.show_usage && argc > 0;
    if (!result.show_usage && !result.list && has_archive_extension(result.names[0])) result.extract = true;
    return result;
}

std::string ignored_level_warning(const CommandLine& command_line) {
    if (!command_line.level_given || command_line.mode_option != '\0' || !command_line.extract) return "";
    const char* archive = command_line.names[0];
    const std::string level = {'-', static_cast<char>('0' + command_line.level)};
    const std::string record = command_line.write_record ? "" : " --no-record";
    // With the archive alone, the new archive needs a name of its own before it.
    std::string create = "zarvo " + level + record;
    if (command_line.name_count >= 2) {
        const std::string stem(archive, std::strlen(archive) - extension_length);
        create += names_after_options(stem.c_str(), command_line.names + 1, command_line.name_count - 1);
    } else {
        create += names_after_options("ARCHIVE", command_line.names, 1);
    }
    const std::string extract =
        std::string("zarvo -d")
            .append(names_after_options(archive, command_line.names + 1, command_line.name_count - 1));
    return "zarvo: level " + level + " ignored: the first name, " + shown(archive) +
           ", is an archive, which is extracted\n  to create an archive instead: " + create +
           "\n  to extract it:                " + extract + "\n";
}

bool is_standard_stream(const char* name) { return std::strcmp(name, standard_stream_name) == 0; }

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
    if (!command_line.extract && !is_standard_stream(command_line.names[0])) append_text(name, archive_extension);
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
