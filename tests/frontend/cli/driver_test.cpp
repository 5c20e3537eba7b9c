/*
 * Runs the command line's entry point repeatedly in one process, packing a small folder and
 * unpacking it again at three levels, then compares the files byte for byte. Each run's exit
 * status is asserted first, since the next step needs its output.
 */
#include "frontend/cli/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

// Takes the list by value because the entry point wants writable char pointers; they stay valid as
// the vector is not changed afterwards.
int run(std::vector<std::string> arguments) {
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    ::testing::internal::CaptureStdout();
    const int status = run_command_line(static_cast<int>(pointers.size()), pointers.data());
    ::testing::internal::GetCapturedStdout();
    return status;
}

// Every run owns its coding state, so runs at different levels, compressing and extracting,
// follow each other in one process.
TEST(Driver, CompressionsAndExtractionsInOneProcess) {
    testing::TempFolder folder;
    testing::make_dirs(folder / "data");
    const testing::Bytes text = testing::text_like_bytes(50000, 1);
    const testing::Bytes noise = testing::random_bytes(20000, 2);
    testing::write_bytes(folder / "data/text", text);
    testing::write_bytes(folder / "data/noise", noise);
    for (const char* level : {"-0", "-2", "-1"}) {
        const std::string archive = folder / (std::string("arc") + level);
        const std::string out = folder / (std::string("out") + level);
        ASSERT_EQ(run({level, archive, folder / "data"}), 0);
        // The archive was named without an extension, so "arc-0" was written as "arc-0.zarvo".
        ASSERT_EQ(run({"-d", archive + ".zarvo", out}), 0);
        EXPECT_EQ(testing::read_bytes(out + "/data/text"), text) << level;
        EXPECT_EQ(testing::read_bytes(out + "/data/noise"), noise) << level;
    }
}

}  // namespace
}  // namespace zarvo
