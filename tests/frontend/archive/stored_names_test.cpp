#include "frontend/archive/stored_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarvo {
namespace {

TEST(StoredNames, ThoseThatStayInsideTheOutputFolder) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"a.txt", true},        {"dir/sub/a.txt", true}, {"..a", true},   {"a..", true},
        {"a/..b/c", true},      {"./a", true},           {"a\\..\\b", true},  // one name on this system
        {"", false},            {"/tmp/x", false},       {"../x", false}, {"..", false},
        {"a/../../x", false},   {"a/..", false},         {"a/../b", false},
    };
    // clang-format on
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_stored_name(name), safe) << '"' << name << '"';
}

TEST(StoredNames, ThoseThatNameAFile) {
    const std::pair<const char*, bool> cases[] = {
        {"a", true},    {"d/a", true},  {"./a", true}, {"a./", false}, {"d/", false},
        {"d//", false}, {"d/.", false}, {".", false},  {"..a", true},  {".a", true},
    };
    for (const auto& [name, is_file] : cases) EXPECT_EQ(names_a_file(name), is_file) << '"' << name << '"';
}

std::string levels(int count) {
    std::string name = "d";
    for (int k = 1; k < count; ++k) name += "/d";
    return name;
}

// Every name extraction refuses, and why, for an entry and for a folder of the record; the
// limits are 4095 bytes and 1024 levels, neither counted in folders but in bytes and slashes.
TEST(StoredNames, WhatExtractionRefusesToMake) {
    const std::string longest(4095, 'x');
    const std::string deepest = levels(1024);
    struct Case {
        std::string name;
        std::string entry;   // the message's opening for an entry, "" when it may be made
        std::string folder;  // the same for a folder of the record; "-" for beyond a limit
    };
    const std::vector<Case> cases = {
        {"a/b", "", ""},
        {"../x", "Unsafe stored name \"../x\"", "Unsafe stored name \"../x\""},
        {"/etc/x", "Unsafe stored name \"/etc/x\"", "Unsafe stored name \"/etc/x\""},
        {"d/", "Stored name \"d/\" names a folder, not a file", "Unsafe stored name \"d/\""},
        {"tab\tx", "", "Unsafe stored name \"tab\\tx\""},
        {longest, "", ""},
        {deepest, "", ""},
        {deepest + "/", "-", "Unsafe stored name \"" + deepest + "/\""},  // a trailing slash counts
        {longest + "y", "-", "-"},
        {levels(1025), "-", "-"},
    };
    for (const Case& c : cases) {
        for (const StoredNameUse use : {StoredNameUse::Entry, StoredNameUse::Folder}) {
            std::string expected = use == StoredNameUse::Entry ? c.entry : c.folder;
            if (expected == "-") {
                expected = "Stored name \"" + c.name + "\" is " +
                           (c.name.size() > 4095 ? "longer than 4095 bytes" : "more than 1024 levels deep");
            }
            Text why;
            EXPECT_EQ(refuses_stored_name(c.name.c_str(), use, why), !expected.empty()) << c.name.substr(0, 20);
            if (!expected.empty()) {
                EXPECT_EQ(std::string(c_str(why)), expected) << c.name.substr(0, 20);
            }
        }
    }
    EXPECT_EQ(beyond_stored_name_limits(longest.c_str()), nullptr);
    EXPECT_EQ(beyond_stored_name_limits(deepest.c_str()), nullptr);
    EXPECT_STREQ(beyond_stored_name_limits((longest + "y").c_str()), "stored name longer than 4095 bytes");
    EXPECT_STREQ(beyond_stored_name_limits(levels(1025).c_str()), "stored name more than 1024 levels deep");
}

TEST(StoredNames, PlaceOnExtraction) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "f"},    {"./f", "f"},       {"a//b/./c", "a/b/c"}, {"./", ""},       {".", ""},
        {"a/./", "a"}, {".a/b.", ".a/b."}, {"..a", "..a"},        {"a\\b", "a\\b"},
    };
    for (const auto& [name, place] : cases) EXPECT_STREQ(c_str(place_of_stored_name(name)), place) << name;
}

}  // namespace
}  // namespace zarvo
