#include "frontend/report/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

TEST(Messages, PrintableNames) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"tab\there", "tab\\there"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {"eof\x1a", "eof\\x1a"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"back\b", "back\\x08"},
        {"del\x7f", "del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        // Valid UTF-8 of two, three and four bytes prints as it is.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        // C1 controls, though valid UTF-8, are controls.
        {"\xc2\x80\xc2\x9b\xc2\x9f", "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
        // Not UTF-8: lone continuation and lead bytes, cut sequences, overlong forms,
        // surrogates, beyond U+10FFFF, bytes that never occur.
        {"\x9b" "2J", "\\x9b2J"},
        {"\xc3", "\\xc3"},
        {"\xe2\x82" "x", "\\xe2\\x82x"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"", ""},
    };
    // clang-format on
    for (const auto& [name, shown] : cases) EXPECT_STREQ(c_str(printable_name(name.c_str())), shown.c_str()) << shown;
}

}  // namespace
}  // namespace zarvo
