/*
 * Checks the judging of stored names by a table of safe and unsafe ones, and the making of a
 * file's parent directories by what is printed and what exists afterwards.
 */
#include "frontend/extraction.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

// A component of exactly two dots is refused wherever it stands, even in a/../b, which would end
// inside the folder; dots within a longer name, as in ..a, pass.
TEST(Extraction, StoredNamesThatStayInsideTheOutputFolder) {
    const std::pair<const char*, bool> cases[] = {
        {"a.txt", true},        {"dir/sub/a.txt", true}, {"..a", true},   {"a..", true},
        {"a/..b/c", true},      {"./a", true},           {"a\\..\\b", true},  // one name on this system
        {"", false},            {"/tmp/x", false},       {"../x", false}, {"..", false},
        {"a/../../x", false},   {"a/..", false},         {"a/../b", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_stored_name(name), safe) << '"' << name << '"';
}

TEST(Extraction, CreatesEachMissingDirectoryOnceAndNeverTheLastComponent) {
    testing::TempFolder folder;
    testing::make_dirs(folder / "dir");
    ::testing::internal::CaptureStdout();
    make_directories((folder / "dir/sub/deeper/file").c_str());
    // The second call finds everything in place and must print nothing.
    make_directories((folder / "dir/sub/deeper/file").c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Created directory " + (folder / "dir/sub") + "\nCreated directory " + (folder / "dir/sub/deeper") + "\n");
    EXPECT_FALSE(testing::exists(folder / "dir/sub/deeper/file"));
}

}  // namespace
}  // namespace zarvo
