// Installing the build puts the program and its manual page where a user's system finds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// What `command` prints on standard output, and its exit status.
std::pair<std::string, int> output_of(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    std::string out;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    return {out, ::pclose(pipe)};
}

TEST(Install, InstallsTheProgramAndItsManualPage) {
    TempFolder folder;
    const std::string prefix = folder / "prefix";
    const auto [log, status] = output_of(std::string("'") + ZARVO_CMAKE + "' --install '" + ZARVO_BUILD_DIR +
                                         "' --prefix '" + prefix + "' 2>&1");
    ASSERT_EQ(status, 0) << log;
    const auto [installed, installed_status] = output_of("'" + prefix + "/bin/zarvo' --version");
    const auto [built, built_status] = output_of(std::string("'") + ZARVO_BINARY + "' --version");
    EXPECT_EQ(installed_status, 0);
    EXPECT_EQ(installed, built);
    EXPECT_EQ(installed.rfind("zarvo ", 0), 0u) << installed;
    ASSERT_TRUE(exists(prefix + "/share/man/man1/zarvo.1")) << log;
    EXPECT_EQ(read_bytes(prefix + "/share/man/man1/zarvo.1"), read_bytes(ZARVO_MAN_PAGE));
}

}  // namespace
}  // namespace zarvo::testing
