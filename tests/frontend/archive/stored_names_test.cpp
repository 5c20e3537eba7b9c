#include "frontend/archive/stored_names.h"

#include <gtest/gtest.h>

#include <utility>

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

TEST(StoredNames, PlaceOnExtraction) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "f"},    {"./f", "f"},       {"a//b/./c", "a/b/c"}, {"./", ""},       {".", ""},
        {"a/./", "a"}, {".a/b.", ".a/b."}, {"..a", "..a"},        {"a\\b", "a\\b"},
    };
    for (const auto& [name, place] : cases) EXPECT_STREQ(c_str(place_of_stored_name(name)), place) << name;
}

}  // namespace
}  // namespace zarvo
