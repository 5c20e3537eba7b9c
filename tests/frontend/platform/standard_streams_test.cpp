#include "frontend/platform/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/temp_folder.h"

namespace zarvo::platform {
namespace {

using zarvo::testing::TempFolder;
using zarvo::testing::read_text;

// Standard output on the file `path` while it lasts.
class StandardOutputToFile {
public:
    explicit StandardOutputToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
        ::close(file);
    }
    ~StandardOutputToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StandardOutputToFile(const StandardOutputToFile&) = delete;
    StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

private:
    int saved_ = -1;
};

// A quiet run that writes data to standard output: the report lines go nowhere, before and
// after the data are taken, and the data reach what standard output was; once the run is over,
// standard output is back.
TEST(SilencedStandardOutput, SilencesReportsButNotTheDataTaken) {
    TempFolder folder;
    const std::string path = folder / "out";
    {
        StandardOutputToFile redirected(path);
        {
            SilencedStandardOutput silenced;
            int error = 0;
            ASSERT_TRUE(silenced.silence(error)) << error;
            std::printf("report before\n");
            std::FILE* data = take_standard_output_for_data(error);
            ASSERT_NE(data, nullptr) << error;
            std::printf("report after\n");
            std::fputs("data\n", data);
            EXPECT_EQ(std::fclose(data), 0);
            std::printf("report at the end\n");
        }
        std::printf("next run\n");
    }
    EXPECT_EQ(read_text(path), "data\nnext run\n");
}

}  // namespace
}  // namespace zarvo::platform
