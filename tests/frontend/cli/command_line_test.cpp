#include "frontend/cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal.h"

namespace zarvo {
namespace {

struct Arguments {
    explicit Arguments(std::vector<std::string> list) : strings(std::move(list)) {
        for (std::string& s : strings) pointers.push_back(s.data());
    }
    int count() { return static_cast<int>(pointers.size()); }
    char** data() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

struct ParseCase {
    std::vector<std::string> arguments;
    bool pause;
    bool usage;
    bool extract;
    int level;
    int names;  // names left after the option
    bool test = false;
    bool record = true;
};

TEST(CommandLine, OptionsModeAndPause) {
    const ParseCase cases[] = {
        {{}, true, true, false, 5, 0},
        {{"-7"}, false, true, false, 7, 0},
        {{"-d"}, false, true, true, 5, 0},
        {{"book"}, true, false, false, 5, 1},
        {{"book.zarvo"}, true, false, true, 5, 1},
        {{"A.ZARVO"}, true, false, true, 5, 1},
        {{"-3", "a.zarvo"}, false, false, true, 3, 1},
        {{"-0", "arc", "f1", "f2"}, false, false, false, 0, 3},
        {{"book1", "book2"}, false, false, false, 5, 2},
        {{"x.zarvo", "out", "ignored"}, false, false, true, 5, 3},
        {{"-d", "archive", "dir"}, false, false, true, 5, 2},
        // A lone dash, a longer dash word and a second option are names.
        {{"-"}, true, false, false, 5, 1},
        {{"-dd"}, true, false, false, 5, 1},
        {{"-9", "-d"}, false, false, false, 9, 1},
        {{"-t"}, false, true, true, 5, 0, true},
        {{"-t", "a.zarvo"}, false, false, true, 5, 1, true},
        {{"-t", "plain", "b.zarvo"}, false, false, true, 5, 2, true},
        {{"-tt"}, true, false, false, 5, 1},
        // Only the exact whole argument first is the long option; it may come before an option.
        {{"--no-record"}, false, true, false, 5, 0, false, false},
        {{"--no-record", "book"}, false, false, false, 5, 1, false, false},
        {{"--no-record", "-1", "arc", "f"}, false, false, false, 1, 2, false, false},
        {{"--no-record", "--no-record"}, false, false, false, 5, 1, false, false},
        {{"--no-records"}, true, false, false, 5, 1},
        {{"-5", "--no-record"}, false, false, false, 5, 1},
        {{"--No-Record", "x"}, false, false, false, 5, 2},
        {{"-10"}, true, false, false, 5, 1},
        {{"-5x", "f"}, false, false, false, 5, 2},
        {{"-old.zarvo"}, true, false, true, 5, 1},
    };
    for (const ParseCase& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data());
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments[0]);
        EXPECT_EQ(line.pause_at_end, c.pause);
        EXPECT_EQ(line.show_usage, c.usage);
        EXPECT_EQ(line.extract, c.extract);
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.name_count, c.names);
        EXPECT_EQ(line.test, c.test);
        EXPECT_EQ(line.write_record, c.record);
    }
}

// Only the exact words, and only in first place.
TEST(CommandLine, LongOptions) {
    struct Case {
        std::vector<std::string> arguments;
        bool usage;
        bool version;
        int names;
    };
    // clang-format off
    const Case cases[] = {
        {{"--help"}, true, false, 0},
        {{"--version"}, false, true, 0},
        {{"--help", "file"}, true, false, 0},
        {{"--version", "-d", "x.zarvo"}, false, true, 0},
        {{"--helpx"}, false, false, 1},
        {{"--HELP"}, false, false, 1},
        {{"-help"}, false, false, 1},
        {{"file", "--help"}, false, false, 2},
        {{"-5", "--version"}, false, false, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data());
        SCOPED_TRACE(c.arguments[0]);
        EXPECT_EQ(line.show_usage, c.usage);
        EXPECT_EQ(line.show_version, c.version);
        EXPECT_EQ(line.name_count, c.names);
        EXPECT_FALSE(line.pause_at_end && (c.usage || c.version));
    }
}

TEST(CommandLine, InvalidOptionIsFatalWithItsMessage) {
    Arguments arguments({"-x", "file"});
    try {
        parse_command_line(arguments.count(), arguments.data());
        FAIL() << "no error";
    } catch (const FatalError& error) {
        ASSERT_TRUE(error.message().has_value());
        EXPECT_EQ(*error.message(), "Valid options are -0 through -9, -d, -l or -t\n");
    }
}

TEST(CommandLine, ArchiveExtension) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"a.zarvo", true}, {"A.ZARVO", true}, {"dir/x.ZaRvO", true}, {".zarvo", false},
        {"azarvo", false}, {"a_zarvo", false}, {"a.zarv", false}, {"a.zarvo2", false}, {"", false},
    };
    // clang-format on
    for (const auto& [name, expected] : cases) EXPECT_EQ(has_archive_extension(name), expected) << name;
}

TEST(CommandLine, EqualNocaseFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equal_nocase("ZaRvO", "zarvo"));
    EXPECT_TRUE(equal_nocase("", ""));
    EXPECT_FALSE(equal_nocase("zarvo", "zarv"));
    EXPECT_FALSE(equal_nocase("\xC9", "\xE9"));  // not a letter in ASCII
    EXPECT_FALSE(equal_nocase("[", "{"));
}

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
    EXPECT_FALSE(platform::has_drive_letters);
    for (const Case& c : cases) {
        Arguments arguments(c.arguments);
        const CommandLine line = parse_command_line(arguments.count(), arguments.data());
        EXPECT_STREQ(c_str(output_dir_for(line)), c.without_drives.c_str()) << c.arguments.back();
        EXPECT_STREQ(c_str(output_dir_for(line, true)), c.with_drives.c_str()) << c.arguments.back();
    }
}

}  // namespace
}  // namespace zarvo
