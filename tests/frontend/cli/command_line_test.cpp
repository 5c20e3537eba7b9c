/*
 * Checks how argument lists become a CommandLine, and what is then derived from it: the warning
 * about an ignored level, the archive's name and the output folder. Most tests are tables: a row's
 * strings are copied into an Arguments, which lends them to the parser as a char** array, and the
 * result is compared with the rest of the row. The lists hold no program name, so the first string
 * is already the first argument. Only OptionsWithValues passes an option table of its own; its
 * handler reports through the shared value_seen, which has to be reset before each parse.
 */
#include "frontend/cli/command_line.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// Owns the strings and the array of pointers into them that stands in for argv. A copy's pointers
// would still lead to the strings of the original, so it is built in place and handed on by
// reference.
struct Arguments {
    explicit Arguments(std::vector<std::string> list) : strings(std::move(list)) {
        // Pointers are taken from the member, after the move, and the vector must not grow
        // afterwards: a short string may keep its characters inside the string object, so
        // relocating it would leave its pointer dangling.
        for (std::string& s : strings) pointers.push_back(s.data());
    }
    int count() { return static_cast<int>(pointers.size()); }
    char** data() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Parses with the program's own option table. The non-const reference refuses a temporary, so the
// strings cannot vanish while the returned line is still in use.
CommandLine parse(Arguments& arguments) { return parse_command_line(arguments.count(), arguments.data()); }

// Copies the names into strings so that EXPECT_EQ compares their text and order, not their
// addresses. A count of zero gives an empty vector.
std::vector<std::string> names_of(const CommandLine& line) {
    return std::vector<std::string>(line.names, line.names + line.name_count);
}

// The first five fields are spelt out in each row; the others default to what a line without the
// matching options gives. Rows are filled by position, so setting a late field means repeating
// those before it: the "./-x", "-q" row writes false, true, false, false only to reach quiet.
struct ParseCase {
    std::vector<std::string> arguments;
    bool usage;
    // Expected true for -d, for -t and for a first name with the archive extension, but false
    // under -l even when the name is a.zarvo.
    bool extract;
    // 5 where the line gives no level.
    int level;
    std::vector<std::string> names;
    bool test = false;
    bool record = true;
    bool list = false;
    // True where arguments were given but no name is among them, as with "-7" alone. The wholly
    // empty line shows the usage too, yet counts as no mistake.
    bool missing = false;
    bool quiet = false;
};

// An option's place does not matter: -0 before, between or after arc, f1 and f2 gives level 0 and
// the same three names in the same order. Repeating -d is accepted, and a later level replaces an
// earlier one, so "-1 arc -9 f" ends at 9.
TEST(CommandLine, OptionsAnywhereAmongTheNames) {
    // clang-format off
    const ParseCase cases[] = {
        {{}, true, false, 5, {}},
        {{"-7"}, true, false, 7, {}, false, true, false, true},
        {{"-d"}, true, true, 5, {}, false, true, false, true},
        {{"-q"}, true, false, 5, {}, false, true, false, true, true},
        {{"--"}, true, false, 5, {}, false, true, false, true},
        {{"book"}, false, false, 5, {"book"}},
        {{"book.zarvo"}, false, true, 5, {"book.zarvo"}},
        {{"A.ZARVO"}, false, true, 5, {"A.ZARVO"}},
        {{"-3", "a.zarvo"}, false, true, 3, {"a.zarvo"}},
        {{"-0", "arc", "f1", "f2"}, false, false, 0, {"arc", "f1", "f2"}},
        {{"arc", "-0", "f1", "f2"}, false, false, 0, {"arc", "f1", "f2"}},
        {{"arc", "f1", "f2", "-0"}, false, false, 0, {"arc", "f1", "f2"}},
        {{"-1", "arc", "-9", "f"}, false, false, 9, {"arc", "f"}},  // the last level counts
        {{"x.zarvo", "out", "chosen"}, false, true, 5, {"x.zarvo", "out", "chosen"}},
        {{"archive", "-d", "dir"}, false, true, 5, {"archive", "dir"}},
        {{"-d", "-d", "archive"}, false, true, 5, {"archive"}},
        // A lone dash is a name; after "--" every argument is one.
        {{"-"}, false, false, 5, {"-"}},
        {{"-d", "a.zarvo", "-", "f"}, false, true, 5, {"a.zarvo", "-", "f"}},
        {{"-1", "--", "-x", "--", "-d"}, false, false, 1, {"-x", "--", "-d"}},
        {{"--", "-old.zarvo"}, false, true, 5, {"-old.zarvo"}},
        {{"./-x", "-q"}, false, false, 5, {"./-x"}, false, true, false, false, true},
        {{"-t"}, true, true, 5, {}, true, true, false, true},
        {{"a.zarvo", "-t", "plain"}, false, true, 5, {"a.zarvo", "plain"}, true},
        {{"-l", "a.zarvo"}, false, false, 5, {"a.zarvo"}, false, true, true},
        {{"--no-record"}, true, false, 5, {}, false, false, false, true},
        {{"-1", "arc", "--no-record", "f"}, false, false, 1, {"arc", "f"}, false, false},
        {{"-q", "-d", "a.zarvo", "-"}, false, true, 5, {"a.zarvo", "-"}, false, true, false, false, true},
    };
    // clang-format on
    for (const ParseCase& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse(arguments);
        // Adds the arguments to each failure reported in the rest of this round, since the line
        // number alone would not tell which row failed.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Stays empty for the rows without a name as well: a missing operand is reported by its
        // own flag and not by a message.
        EXPECT_EQ(line.usage_error, "");
        EXPECT_EQ(line.show_usage, c.usage);
        EXPECT_EQ(line.missing_operand, c.missing);
        EXPECT_EQ(line.extract, c.extract);
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(names_of(line), c.names);
        EXPECT_EQ(line.test, c.test);
        EXPECT_EQ(line.list, c.list);
        EXPECT_EQ(line.quiet, c.quiet);
        EXPECT_EQ(line.write_record, c.record);
    }
}

// Every argument that starts with a dash and is not an option, up to "--", is a mistake named
// in the message; nothing after it is read.
TEST(CommandLine, UnknownAndMisusedOptionsAreUsageErrors) {
    // clang-format off
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-10"}, "unknown option -10"},
        {{"-5x", "f"}, "unknown option -5x"},
        {{"-x"}, "unknown option -x"},
        {{"-dq", "a.zarvo"}, "unknown option -dq"},  // one option to an argument
        {{"-old.zarvo"}, "unknown option -old.zarvo"},
        {{"f", "--hlep"}, "unknown option --hlep"},
        {{"--HELP"}, "unknown option --HELP"},
        {{"-help"}, "unknown option -help"},
        {{"--no-records", "f"}, "unknown option --no-records"},
        {{"---"}, "unknown option ---"},
        {{"--hlep", "--help"}, "unknown option --hlep"},
        {{"-\x1b[2J"}, "unknown option -\\x1b[2J"},  // shown as every name is
        {{"--help=yes"}, "option --help takes no value"},
        {{"--no-record=", "f"}, "option --no-record takes no value"},
        {{"-d", "-t", "a.zarvo"}, "-t: cannot be combined with another of -d, -t and -l"},
        {{"-l", "a.zarvo", "-d"}, "-d: cannot be combined with another of -d, -t and -l"},
    };
    // clang-format on
    for (const auto& [list, message] : cases) {
        Arguments arguments(list);
        const CommandLine line = parse(arguments);
        // The whole message is compared, so it also shows which mistake was met first: "--hlep
        // --help" must complain about --hlep, and the help after it is not reached.
        EXPECT_EQ(line.usage_error, message) << ::testing::PrintToString(list);
        // A mistake takes the place of the usage text. "-10" has no name either, but unlike "-7"
        // alone it must not ask for the usage.
        EXPECT_FALSE(line.show_usage);
    }
}

// Help and version answer at once, wherever they stand, whatever else the line holds.
TEST(CommandLine, HelpAndVersionAnswerAlone) {
    struct Case {
        std::vector<std::string> arguments;
        bool usage;
        bool version;
    };
    // clang-format off
    const Case cases[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"--version"}, false, true},
        {{"--help", "file"}, true, false},
        {{"file", "--help"}, true, false},
        {{"-5", "--version"}, false, true},
        {{"--version", "-d", "x.zarvo"}, false, true},
        {{"--help", "--hlep"}, true, false},
        {{"--", "--help"}, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse(arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(line.show_usage, c.usage);
        EXPECT_EQ(line.show_version, c.version);
        // "--help" and "--version" alone have no name, and that must not be taken for a forgotten
        // one.
        EXPECT_FALSE(line.missing_operand);
        // In "--help --hlep" the misspelt option comes after the answer is settled, so it goes
        // unreported; the reverse order is an error in the test above.
        EXPECT_EQ(line.usage_error, "");
    }
}

// Options that take a value, which none of zarvo's does yet, in each of their forms.
std::string value_seen;

// Handler for an option that requires a value. Null accepts the value; any other result is the
// reason that the parser puts after the option and the value, as in "-j x: not a number". The
// value is stored before it is judged, so refused ones are seen too. An empty value holds no
// character but digits and passes. The value must not be null, since it is assigned to a string.
const char* take_count(CommandLine&, const Option&, const char* value) {
    value_seen = value;
    return value_seen.find_first_not_of("0123456789") == std::string::npos ? nullptr : "not a number";
}

// Handler for an option without a value: it does not look at the value argument, and it has no way
// to fail.
const char* take_flag(CommandLine& command_line, const Option&, const char*) {
    command_line.write_record = false;
    return nullptr;
}

TEST(CommandLine, OptionsWithValues) {
    // A null word makes -q an option with a letter only. It is in the table to show that "-j -q"
    // takes "-q" as the value of -j, and that "-qj4" is not split into -q and -j4.
    const Option options[] = {
        {'j', "jobs", OptionValue::Required, take_count},
        {'q', nullptr, OptionValue::None, take_flag},
    };
    struct Case {
        std::vector<std::string> arguments;
        // What the handler was given, or "(none)" where it must not be called at all.
        std::string value;
        // Empty in the rows with an error, even where a name came first: "a -j" yields no names.
        std::vector<std::string> names;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {{"-j4", "a"}, "4", {"a"}, ""},
        {{"a", "-j", "4", "b"}, "4", {"a", "b"}, ""},
        {{"--jobs=12", "a"}, "12", {"a"}, ""},
        {{"--jobs", "12", "a"}, "12", {"a"}, ""},
        {{"--jobs=", "a"}, "", {"a"}, ""},
        {{"-j", "-q", "a"}, "-q", {}, "-j -q: not a number"},  // the next argument, whatever it is
        {{"-j", "x"}, "x", {}, "-j x: not a number"},
        {{"--jobs=x"}, "x", {}, "--jobs x: not a number"},
        {{"a", "-j"}, "(none)", {}, "option -j needs a value"},
        {{"--jobs"}, "(none)", {}, "option --jobs needs a value"},
        {{"--", "-j4"}, "(none)", {"-j4"}, ""},
        {{"-qj4"}, "(none)", {}, "unknown option -qj4"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Without this reset a row whose handler is not called would see the value of the row
        // before: "a -j" would find the "x" left by "--jobs=x".
        value_seen = "(none)";
        Arguments arguments(c.arguments);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data(), options);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(line.usage_error, c.error);
        EXPECT_EQ(value_seen, c.value);
        EXPECT_EQ(names_of(line), c.names);
    }
}

// -j takes a count of threads, --member-size a size in bytes or K, M or G of them.
TEST(CommandLine, ThreadsAndMemberSize) {
    struct Case {
        std::vector<std::string> arguments;
        // 0 both when -j is absent and when it is given as 0.
        int threads;
        // -1 means that no size was given, which differs from an explicit 0. Sizes need 64 bits:
        // 3G is 3 * 2^30 = 3221225472, beyond a 32-bit int. A suffix counts in powers of 1024, in
        // either case, so 256K is 262144 and 64m is 67108864.
        int64_t member_size;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {{"a", "b"}, 0, -1, ""},
        {{"-j", "15", "a", "b"}, 15, -1, ""},
        {{"-j1", "a"}, 1, -1, ""},
        {{"--jobs=0", "a"}, 0, -1, ""},
        {{"--member-size=256K", "a"}, 0, 262144, ""},
        {{"a", "--member-size", "64m", "-j", "2"}, 2, 64 << 20, ""},
        {{"--member-size=3G", "a"}, 0, int64_t{3} << 30, ""},
        {{"--member-size", "4096", "a"}, 0, 4096, ""},
        {{"--member-size=0", "a"}, 0, 0, ""},
        {{"-j", "1025", "a"}, 0, -1, "-j 1025: more threads than zarvo runs (1024)"},
        {{"-j", "99999999999999999999", "a"}, 0, -1, "-j 99999999999999999999: more threads than zarvo runs (1024)"},
        {{"-j", "-3", "a"}, 0, -1, "-j -3: not a number of threads"},
        {{"-j", "2x", "a"}, 0, -1, "-j 2x: not a number of threads"},
        {{"--member-size=4095", "a"}, 0, -1,
         "--member-size 4095: smaller than the smallest member, 4K (0 makes one member)"},
        {{"--member-size=1KB", "a"}, 0, -1, "--member-size 1KB: not a size (bytes, or a number followed by K, M or G)"},
        {{"--member-size=K", "a"}, 0, -1, "--member-size K: not a size (bytes, or a number followed by K, M or G)"},
        {{"--member-size=2T", "a"}, 0, -1, "--member-size 2T: not a size (bytes, or a number followed by K, M or G)"},
        {{"--member-size=9999999G", "a"}, 0, -1, "--member-size 9999999G: larger than any member can be"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse(arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The message joins option and value with a space however they were written:
        // "--member-size=4095" is reported as "--member-size 4095".
        EXPECT_EQ(line.usage_error, c.error);
        // After an error the numbers are not compared, so the 0 and -1 in those rows only fill the
        // columns.
        if (!c.error.empty()) continue;
        EXPECT_EQ(line.threads, c.threads);
        EXPECT_EQ(line.member_size, c.member_size);
    }
}

// No two options share a letter or a word: the first in the table would hide the other.
TEST(CommandLine, OptionTableHasNoTwoOptionsSpeltAlike) {
    const std::span<const Option> options = command_line_options();
    for (size_t i = 0; i < options.size(); ++i) {
        // A '\0' letter or a null word marks the form an option lacks; with neither it could not
        // be written at all.
        EXPECT_TRUE(options[i].letter != '\0' || options[i].word != nullptr) << i;
        // A letter '-' would be written "--", which already ends the options.
        EXPECT_NE(options[i].letter, '-') << i;
        // Starting after i compares each pair once and no option with itself.
        for (size_t j = i + 1; j < options.size(); ++j) {
            // Two options without a letter both hold '\0' and would otherwise count as a clash.
            if (options[i].letter != '\0') {
                EXPECT_NE(options[i].letter, options[j].letter) << i << " " << j;
            }
            // EXPECT_STRNE takes two null pointers as equal, so two options without a word would
            // fail here unless skipped.
            if (options[i].word != nullptr && options[j].word != nullptr) {
                EXPECT_STRNE(options[i].word, options[j].word) << i << " " << j;
            }
        }
    }
}

// A level before an archive's name changes nothing but is said, with the two commands the user
// may have meant; a name that a shell or the parser would read otherwise is quoted or put
// after "--".
TEST(CommandLine, IgnoredLevelWarning) {
    // clang-format off
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-5", "backup.zarvo", "dir"},
         "zarvo: level -5 ignored: the first name, backup.zarvo, is an archive, which is extracted\n"
         "  to create an archive instead: zarvo -5 backup dir\n"
         "  to extract it:                zarvo -d backup.zarvo dir\n"},
        {{"backup.ZARVO", "-1", "--no-record", "my dir", "a'b"},
         "zarvo: level -1 ignored: the first name, backup.ZARVO, is an archive, which is extracted\n"
         "  to create an archive instead: zarvo -1 --no-record backup 'my dir' 'a'\\''b'\n"
         "  to extract it:                zarvo -d backup.ZARVO 'my dir' 'a'\\''b'\n"},
        {{"-9", "old.zarvo"},
         "zarvo: level -9 ignored: the first name, old.zarvo, is an archive, which is extracted\n"
         "  to create an archive instead: zarvo -9 ARCHIVE old.zarvo\n"
         "  to extract it:                zarvo -d old.zarvo\n"},
        {{"-2", "--", "-x.zarvo", "-"},
         "zarvo: level -2 ignored: the first name, -x.zarvo, is an archive, which is extracted\n"
         "  to create an archive instead: zarvo -2 -- -x -\n"
         "  to extract it:                zarvo -d -- -x.zarvo -\n"},
        {{"-3", "a\tb.zarvo", "out"},
         "zarvo: level -3 ignored: the first name, a\\tb.zarvo, is an archive, which is extracted\n"
         "  to create an archive instead: zarvo -3 'a\\tb' out\n"
         "  to extract it:                zarvo -d 'a\\tb.zarvo' out\n"},
        // Nothing to say: no level, an explicit mode, or a name that is not an archive's.
        {{"backup.zarvo", "dir"}, ""},
        {{"-5", "-d", "backup.zarvo", "dir"}, ""},
        {{"-5", "-t", "backup.zarvo"}, ""},
        {{"-5", "-l", "backup.zarvo"}, ""},
        {{"-5", "backup", "dir"}, ""},
    };
    // clang-format on
    for (const auto& [list, warning] : cases) {
        Arguments arguments(list);
        // The command for creating keeps the level and --no-record and drops the extension from
        // the first name; the one for extracting has -d in their place and the name unchanged.
        // With a single name, as in "-9 old.zarvo", that name becomes the file to pack and ARCHIVE
        // stands where a name has to be chosen. An empty result means no warning.
        EXPECT_EQ(ignored_level_warning(parse(arguments)), warning) << ::testing::PrintToString(list);
    }
}

// The extension counts in any mix of cases, but it needs its dot and something before it: ".zarvo"
// alone is no archive name.
TEST(CommandLine, ArchiveExtension) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"a.zarvo", true}, {"A.ZARVO", true}, {"dir/x.ZaRvO", true}, {".zarvo", false},
        {"azarvo", false}, {"a_zarvo", false}, {"a.zarv", false}, {"a.zarvo2", false}, {"", false},
    };
    // clang-format on
    for (const auto& [name, expected] : cases) EXPECT_EQ(has_archive_extension(name), expected) << name;
}

// Each of the last two pairs differs just in bit 0x20, as 'A' and 'a' do ('[' is 0x5B, '{' is
// 0x7B), so folding by that bit without checking for a letter would wrongly match them.
TEST(CommandLine, EqualNocaseFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equal_nocase("ZaRvO", "zarvo"));
    EXPECT_TRUE(equal_nocase("", ""));
    EXPECT_FALSE(equal_nocase("zarvo", "zarv"));
    EXPECT_FALSE(equal_nocase("\xC9", "\xE9"));  // not a letter in ASCII
    EXPECT_FALSE(equal_nocase("[", "{"));
}

// When compressing, the extension is added unless the name already has it in any case; ".zarvo"
// does not count as having it and becomes ".zarvo.zarvo". With -d or -t the name is used as it
// stands.
TEST(CommandLine, ArchiveName) {
    // clang-format off
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"book"}, "book.zarvo"},
        {{".zarvo"}, ".zarvo.zarvo"},
        {{"dir/"}, "dir/.zarvo"},
        {{"dir\\sub"}, "dir\\sub.zarvo"},  // no separator conversion
        {{"A.ZARVO"}, "A.ZARVO"},
        {{"-d", "plain"}, "plain"},
        {{"-t", "plain"}, "plain"},
        {{"--no-record", "-2", "book"}, "book.zarvo"},
    };
    // clang-format on
    for (const auto& [list, expected] : cases) {
        Arguments arguments(list);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data());
        EXPECT_STREQ(c_str(archive_name_for(line)), expected.c_str());
    }
}

// The folder is the second name if there is one, otherwise the part of the first before its last
// slash or backslash, or "." if it has none. A slash is then added without looking for one, hence
// "out//", while an empty name stays empty. With drive letters a bare "C:" gets no slash, and
// "C:x.zarvo" belongs to "C:" and not to ".".
TEST(CommandLine, OutputFolder) {
    struct Case {
        std::vector<std::string> arguments;
        std::string without_drives;  // here
        std::string with_drives;     // where "C:" names a drive
    };
    const Case cases[] = {
        {{"data/x.zarvo"}, "data/", "data/"},
        {{"x.zarvo"}, "./", "./"},
        {{"C:x.zarvo"}, "./", "C:"},
        {{"C:\\x.zarvo"}, "C:/", "C:"},
        {{"a\\b\\x.zarvo"}, "a\\b/", "a\\b/"},
        {{"d1/d2/x.zarvo"}, "d1/d2/", "d1/d2/"},
        {{"/x.zarvo"}, "/", "/"},
        {{"x.zarvo", "out"}, "out/", "out/"},
        {{"x.zarvo", "out/"}, "out//", "out//"},
        {{"x.zarvo", "D:"}, "D:/", "D:"},
        {{"x.zarvo", ""}, "", ""},
        {{"-d", "a/b", "target"}, "target/", "target/"},
        {{"-d", "a/b"}, "a/", "a/"},
    };
    // The calls with one argument below are compared with the results for a platform without drive
    // letters, so that has to hold first.
    EXPECT_FALSE(platform::has_drive_letters);
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data());
        EXPECT_STREQ(c_str(output_dir_for(line)), c.without_drives.c_str()) << c.arguments.back();
        // Passing true asks for the drive letter rules, so both columns are checked on the same
        // platform.
        EXPECT_STREQ(c_str(output_dir_for(line, true)), c.with_drives.c_str()) << c.arguments.back();
    }
}

}  // namespace
}  // namespace zarvo
