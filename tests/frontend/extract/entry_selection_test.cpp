#include "frontend/extract/entry_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarvo {
namespace {

// A name chooses the entry of that stored name and what lies under it, byte for byte: a trailing
// '/' of the name does not count, and a name is never a prefix of a longer component.
TEST(EntrySelection, ChoosesTheNamedEntriesAndWhatLiesUnderThem) {
    char a_b[] = "a/b", c_slashes[] = "c//", dot[] = "./e";
    char* names[] = {a_b, c_slashes, dot};
    EntrySelection selection(names, 3);
    const std::pair<const char*, bool> cases[] = {
        {"a/b", true}, {"a/b/x", true}, {"a/b/x/y", true}, {"a/bc", false}, {"a", false}, {"a/", false},    {"c", true},
        {"c/d", true}, {"cd", false},   {"C", false},      {"./e", true},   {"e", false}, {"x/a/b", false},
    };
    for (const auto& [stored_name, chosen] : cases) EXPECT_EQ(selection.chooses(stored_name), chosen) << stored_name;
}

TEST(EntrySelection, WithoutNamesChoosesEverything) {
    EntrySelection everything(nullptr, 0);
    EXPECT_TRUE(everything.chooses_everything());
    for (const char* name : {"a", "a/b", ""}) EXPECT_TRUE(everything.chooses(name)) << name;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(everything.report_unmatched(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// "/" alone would lie above every stored name, which none may: it chooses nothing.
TEST(EntrySelection, ReportsEveryNameThatChoseNothing) {
    char a[] = "a", root[] = "/", missing[] = "no\x1b[2Jthing";
    char* names[] = {a, root, missing};
    EntrySelection selection(names, 3);
    EXPECT_TRUE(selection.chooses("a/f"));
    EXPECT_FALSE(selection.chooses("b"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(selection.report_unmatched(), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/: not in the archive\nno\\x1b[2Jthing: not in the archive\n");
}

}  // namespace
}  // namespace zarvo
