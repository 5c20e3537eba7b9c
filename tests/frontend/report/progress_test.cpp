#include "frontend/report/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

std::string shown(bool on_terminal, int64_t run_bytes, int64_t first_size, int64_t second_size) {
    ::testing::internal::CaptureStdout();
    Progress progress(run_bytes, on_terminal);
    progress.begin_file(first_size);
    for (int64_t i = 0; i < first_size; ++i) progress.show(i);
    progress.end_file();
    std::printf("done\n");
    progress.begin_file(second_size);
    for (int64_t i = 0; i < second_size; ++i) progress.show(i);
    progress.end_file();
    std::printf("done\n");
    return ::testing::internal::GetCapturedStdout();
}

constexpr size_t width = 53;
const std::string back(width, '\b');

// On a terminal the first count of a line shows at once, the later ones only now and then (this
// loop is far quicker than that); each is as wide as the next and backed over, and the line is
// wiped before its closing word. The run's share counts the files before; the time left follows
// the speed.
TEST(Progress, OnATerminalShowsTheFileTheRunTheSpeedAndTheTimeLeft) {
    const std::string out = shown(true, 400000, 100000, 300000);
    const size_t first = out.find(" 16% of file,   4% of run, ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.substr(first + 33, 7), " MB/s, ") << out;
    EXPECT_EQ(out.substr(first + 48, 10), " left" + back.substr(0, 5)) << out;
    const std::string left = out.substr(first + 40, 8);
    EXPECT_NE(left.find(':'), std::string::npos) << left;
    const std::string wipe = std::string(width, ' ') + back;
    EXPECT_EQ(out.substr(first + width, back.size() + wipe.size() + 5), back + wipe + "done\n");
    const size_t second = out.find("  5% of file,  29% of run, ");
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("% of file", second + 12), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - wipe.size() - 5), wipe + "done\n");
}

// Elsewhere nothing at all comes between the prefix and the closing word; and a file too small
// for a count shows none on a terminal either.
TEST(Progress, ElsewhereShowsNothing) {
    EXPECT_EQ(shown(false, 400000, 100000, 300000), "done\ndone\n");
    EXPECT_EQ(shown(true, 32768, 16384, 16384), "done\ndone\n");
}

// A line that an error cut short: off a terminal it is ended, so that a log does not run the next
// archive's lines into it; on a terminal what was shown is wiped, and the error's message on
// standard error ends the line. A line closed as usual gets nothing more.
TEST(Progress, LineLeftOpenByAnErrorIsEnded) {
    for (const bool on_terminal : {false, true}) {
        ::testing::internal::CaptureStdout();
        {
            Progress progress(100000, on_terminal);
            std::printf("a 100000 -> ");
            progress.begin_file(100000);
            for (int64_t i = 0; i < 50000; ++i) progress.show(i);
        }
        {
            Progress closed(5, on_terminal);
            closed.begin_file(5);
            closed.end_file();
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (on_terminal) {
            EXPECT_EQ(out.substr(out.size() - 2 * back.size()), std::string(width, ' ') + back);
        } else {
            EXPECT_EQ(out, "a 100000 -> \n");
        }
    }
}

}  // namespace
}  // namespace zarvo
