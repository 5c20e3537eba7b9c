// A file of 3 GiB round-trips: archived in parts below the header's 2 GiB limit, across members,
// and written back whole. It needs some 3 GiB of disk for the archive and takes tens of seconds,
// so it is a program of its own, labelled "large": the Release pass runs it, the sanitizer pass
// leaves it out (ctest -LE large).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

constexpr int64_t gibibyte = int64_t{1} << 30;
constexpr int64_t file_size = 3 * gibibyte;
// Where a file is cut with --member-size 0: the largest size a list line holds.
constexpr int64_t part_size = (int64_t{1} << 31) - 1;

std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// Some bytes at `offset` of the file, so that a part put back at the wrong place shows.
void write_at(std::FILE* file, int64_t offset, const std::string& bytes) {
    ASSERT_EQ(fseeko(file, offset, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
}

TEST(LargeFile, ThreeGibibytesRoundTripInParts) {
    TempFolder folder;
    if (std::filesystem::space(folder.path()).available < static_cast<uintmax_t>(10 * gibibyte)) {
        GTEST_SKIP() << "needs 10 GiB of free disk for a 3 GiB archive and its checks";
    }
    // Sparse, with data where each part begins and ends and at the file's ends.
    const std::string source = folder / "big";
    {
        std::FILE* file = std::fopen(source.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        write_at(file, 0, "first bytes");
        // The one boundary between its two parts, and 2 GiB, one byte after it.
        write_at(file, part_size - 7, "before|");
        write_at(file, part_size, "|after 2 GiB");
        write_at(file, 5 * (gibibyte / 2), "2.5 GiB");
        write_at(file, file_size - 9, "last byte");
        ASSERT_EQ(std::fclose(file), 0);
    }
    ASSERT_EQ(std::filesystem::file_size(source), static_cast<uintmax_t>(file_size));

    const RunResult created = run_zarvo(folder.path(), {"-0", "--member-size", "0", "arc", "big"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.out.find("Creating archive arc.zarvo with 1 file(s) in 2 members...\n"), std::string::npos)
        << created.out;
    EXPECT_NE(created.out.find("\nbig (part 1 of 2) 2147483647 -> "), std::string::npos) << created.out;
    EXPECT_NE(created.out.find("\nbig (part 2 of 2) 1073741825 -> "), std::string::npos) << created.out;

    const RunResult list = run_zarvo(folder.path(), {"-l", "arc.zarvo"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("file   0644 ", 0), 0u) << list.out;
    EXPECT_NE(list.out.find(" 3221225472  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(", 2 members; integrity records intact\n"), std::string::npos) << list.out;

    const std::string zarvo = ZARVO_BINARY;
    const std::string restored =
        output_of("cd '" + folder.path() + "' && '" + zarvo + "' -q -d arc.zarvo - | sha256sum");
    const std::string original = output_of("sha256sum < '" + source + "'");
    ASSERT_EQ(original.size(), 64 + std::string("  -\n").size()) << original;
    EXPECT_EQ(restored, original);
}

}  // namespace
}  // namespace zarvo::testing
