/*
 * Runs two checks of stored names over tables of names and expected answers: whether a name stays
 * inside the output folder, and whether it can name a file.
 */
#include "frontend/extract/extraction.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

// Only a whole ".." component is refused, so "..a" and "a/..b/c" pass, but "a/../b" fails even
// though it would resolve to "b" inside the folder.
TEST(Extraction, StoredNamesThatStayInsideTheOutputFolder) {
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

// The last component decides: "./a" ends in "a" and passes, while "d/" ends in nothing and "d/."
// in a folder.
TEST(Extraction, StoredNamesThatNameAFile) {
    const std::pair<const char*, bool> cases[] = {
        {"a", true},    {"d/a", true},  {"./a", true}, {"a./", false}, {"d/", false},
        {"d//", false}, {"d/.", false}, {".", false},  {"..a", true},  {".a", true},
    };
    for (const auto& [name, is_file] : cases) EXPECT_EQ(names_a_file(name), is_file) << '"' << name << '"';
}

}  // namespace
}  // namespace zarvo
