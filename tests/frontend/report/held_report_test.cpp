#include "frontend/report/held_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {
namespace {

// Standard output and standard error into one file while it lives, so that the order of what
// both streams got can be seen.
class BothStreams {
public:
    BothStreams() : file_(std::tmpfile()) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = ::dup(STDOUT_FILENO);
        saved_err_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~BothStreams() {
        restore();
        std::fclose(file_);
    }
    // What both got so far.
    std::string text() {
        std::fflush(stdout);
        std::fflush(stderr);
        std::string all;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) all += static_cast<char>(c);
        std::fseek(file_, 0, SEEK_END);
        return all;
    }

private:
    void restore() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
    }

    std::FILE* file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// Lines, models' messages and warnings are held in the order they came until the report is
// released; then they come out in that order, and what follows passes at once.
TEST(HeldReport, HoldsInOrderUntilReleasedThenPassesThrough) {
    BothStreams streams;
    HeldReport report;
    std::thread([&report] {
        const ReportBinding bound(report);
        EXPECT_FALSE(report_is_live());
        print_report("a.txt %d -> ", 5);
        write_report("BMP 4x4 ", 8);
        warn("Transform fails at %d\n", 3);
        print_report("%d\n", 7);
    }).join();
    EXPECT_EQ(streams.text(), "");
    // The thread that writes without a binding writes at once, as it always did.
    EXPECT_TRUE(report_is_live());
    print_report("run line\n");
    EXPECT_EQ(streams.text(), "run line\n");
    report.release();
    EXPECT_EQ(streams.text(), "run line\na.txt 5 -> BMP 4x4 Transform fails at 3\n7\n");
    std::thread([&report] {
        const ReportBinding bound(report);
        EXPECT_TRUE(report_is_live());
        print_report("after\n");
    }).join();
    EXPECT_EQ(streams.text(), "run line\na.txt 5 -> BMP 4x4 Transform fails at 3\n7\nafter\n");
}

// Reports written side by side come out in the order they are released, whatever the threads did.
TEST(HeldReport, ReportsComeOutInTheOrderReleased) {
    BothStreams streams;
    HeldReport first;
    HeldReport second;
    std::thread one([&first] {
        const ReportBinding bound(first);
        for (int i = 0; i < 200; ++i) print_report("first %d\n", i);
    });
    std::thread two([&second] {
        const ReportBinding bound(second);
        for (int i = 0; i < 200; ++i) print_report("second %d\n", i);
        // Longer than a line's usual room.
        print_report("%s\n", std::string(2000, 'x').c_str());
    });
    one.join();
    two.join();
    first.release();
    second.release();
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "first " + std::to_string(i) + "\n";
    for (int i = 0; i < 200; ++i) expected += "second " + std::to_string(i) + "\n";
    expected += std::string(2000, 'x') + "\n";
    EXPECT_EQ(streams.text(), expected);
}

// A held line shows no progress on a terminal: it is not on the screen yet. Its bytes count in the
// run's share all the same, which the line shown then reports.
TEST(HeldReport, HeldLineShowsNoProgressButCountsInTheRun) {
    BothStreams streams;
    RunProgress run(200000, true);
    HeldReport report;
    std::thread([&] {
        const ReportBinding bound(report);
        Progress progress(run);
        print_report("held 100000 -> ");
        progress.begin_file(100000);
        for (int64_t i = 0; i < 100000; ++i) progress.show(i);
        progress.end_file();
        print_report("done\n");
    }).join();
    Progress shown(run);
    print_report("shown 100000 -> ");
    shown.begin_file(100000);
    for (int64_t i = 0; i <= 16384; ++i) shown.show(i);
    shown.end_file();
    print_report("done\n");
    report.release();
    const std::string out = streams.text();
    EXPECT_EQ(out.rfind("held 100000 -> done\n"), out.size() - 20) << out;
    EXPECT_NE(out.find("shown 100000 ->  16% of file,  58% of run, "), std::string::npos) << out;
}

// Work told to stop stops at its next look at the progress.
TEST(HeldReport, StoppedRunEndsTheWorkAtItsNextLook) {
    RunProgress run(100000, false);
    Progress progress(run);
    progress.begin_file(100000);
    for (int64_t i = 0; i < 20000; ++i) progress.show(i);
    run.stop();
    int64_t reached = 0;
    try {
        for (reached = 20000; reached < 100000; ++reached) progress.show(reached);
    } catch (const RunStopped&) {}
    EXPECT_EQ(reached, 32768);
    progress.end_file();
}

}  // namespace
}  // namespace zarvo
