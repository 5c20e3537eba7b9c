#include "frontend/report/messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

enum class Ending { None, ReaderGone, Reported };

// What flush_standard_output() makes of standard output on `descriptor` after `write` (SIGPIPE
// ignored, as the driver has it), and what it said on standard error.
template <typename Write>
Ending flush_after(int descriptor, Write write, std::string& said) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(descriptor, STDOUT_FILENO);
    void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
    ::testing::internal::CaptureStderr();
    Ending ending = Ending::None;
    write();
    try {
        flush_standard_output();
    } catch (const ReaderGone&) {
        ending = Ending::ReaderGone;
    } catch (const FatalError&) {
        ending = Ending::Reported;
    }
    said = ::testing::internal::GetCapturedStderr();
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::signal(SIGPIPE, previous);
    return ending;
}

// A reader that went away ends the run without a word, also when the stream dropped the bytes
// of a write that failed earlier and the flush itself finds nothing to write and no error. Any
// other failure is reported.
TEST(Messages, FailedStandardOutput) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const std::string big(1 << 17, 'x');
    std::string said;
    EXPECT_EQ(flush_after(
                  ends[1], [] { std::printf("a line\n"); }, said),
              Ending::ReaderGone);
    EXPECT_EQ(said, "");
    EXPECT_EQ(flush_after(
                  ends[1], [&] { std::fwrite(big.data(), 1, big.size(), stdout); }, said),
              Ending::ReaderGone);
    EXPECT_EQ(said, "");
    ::close(ends[1]);

    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(flush_after(
                  full, [] { std::printf("a line\n"); }, said),
              Ending::Reported);
    EXPECT_EQ(said, "standard output: write error: No space left on device\n");
    ::close(full);
}

}  // namespace
}  // namespace zarvo
