#include "frontend/platform/member_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frontend/platform/system_resources.h"
#include "support/random_bytes.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using testing::contents;
using testing::File;
using testing::file_with;

// Bytes written before the release wait in memory; the release writes them to the target, and
// what comes after goes there directly, in order, while ftell counts them all.
TEST(HeldOutput, HoldsUntilReleasedThenWritesThrough) {
    const std::vector<uint8_t> bytes = testing::random_bytes(3 << 20, 7);
    File target(std::tmpfile());
    std::fputs("before ", target.get());
    platform::HeldOutput output;
    const size_t first = 2500000;
    std::fwrite(bytes.data(), 1, first, output.stream());
    std::fflush(output.stream());
    EXPECT_EQ(output.held(), static_cast<int64_t>(first));
    EXPECT_EQ(ftello(output.stream()), static_cast<off_t>(first));
    EXPECT_EQ(contents(target.get()).size(), 7u);
    std::fseek(target.get(), 0, SEEK_END);
    int error = 0;
    ASSERT_TRUE(output.release(target.get(), error));
    EXPECT_EQ(output.held(), 0);
    std::fwrite(bytes.data() + first, 1, bytes.size() - first, output.stream());
    std::fflush(output.stream());
    EXPECT_EQ(ftello(output.stream()), static_cast<off_t>(bytes.size()));
    std::vector<uint8_t> expected = {'b', 'e', 'f', 'o', 'r', 'e', ' '};
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(contents(target.get()), expected);
}

// The release may come while the member's thread is still writing: no byte is lost or moved.
TEST(HeldOutput, ReleasedWhileItsWriterWrites) {
    for (int round = 0; round < 20; ++round) {
        File target(std::tmpfile());
        platform::HeldOutput output;
        std::thread writer([&output] {
            for (int i = 0; i < 200000; ++i) std::fprintf(output.stream(), "%d,", i);
            std::fflush(output.stream());
        });
        std::this_thread::yield();
        int error = 0;
        EXPECT_TRUE(output.release(target.get(), error));
        writer.join();
        std::string expected;
        for (int i = 0; i < 200000; ++i) expected += std::to_string(i) + ",";
        const std::vector<uint8_t> written = contents(target.get());
        ASSERT_EQ(std::string(written.begin(), written.end()), expected) << round;
    }
}

// Readers of one open file, each with a position of its own, read side by side in threads.
TEST(MemberReader, ReadsFromItsOffsetWithAPositionOfItsOwn) {
    const std::vector<uint8_t> bytes = testing::random_bytes(1 << 20, 9);
    File file = file_with(bytes);
    std::fseek(file.get(), 12345, SEEK_SET);
    std::vector<std::thread> threads;
    std::vector<std::vector<uint8_t>> read(4);
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            int error = 0;
            FileHandle reader = platform::reader_of(file.get(), k * 250000, error);
            ASSERT_NE(reader, nullptr);
            for (int i = 0; i < 250000; ++i) read[k].push_back(static_cast<uint8_t>(std::getc(reader.get())));
            // Moved back, it reads the same bytes again.
            ASSERT_EQ(fseeko(reader.get(), k * 250000, SEEK_SET), 0);
            EXPECT_EQ(std::getc(reader.get()), bytes[static_cast<size_t>(k) * 250000]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(read[k], std::vector<uint8_t>(bytes.begin() + k * 250000, bytes.begin() + (k + 1) * 250000)) << k;
    }
    // Nothing moved the file's own position.
    EXPECT_EQ(std::ftell(file.get()), 12345);
}

TEST(SystemResources, MemoryAvailableAndGroupLimits) {
    EXPECT_EQ(platform::available_from_meminfo("MemTotal:       24000000 kB\nMemFree:         1000 kB\n"
                                               "MemAvailable:   19258704 kB\nBuffers: 4 kB\n"),
              int64_t{19258704} * 1024);
    EXPECT_EQ(platform::available_from_meminfo("MemTotal: 5 kB\n"), -1);
    EXPECT_EQ(platform::available_from_meminfo("XMemAvailable: 5 kB\n"), -1);
    // v2 writes "max" for none, v1 a number near 2^63.
    EXPECT_EQ(platform::left_below_limit("max\n", "123\n"), -1);
    EXPECT_EQ(platform::left_below_limit("9223372036854771712\n", "66461696\n"), -1);
    EXPECT_EQ(platform::left_below_limit("8589934592\n", "1073741824\n"), int64_t{7} << 30);
    EXPECT_EQ(platform::left_below_limit("1000\n", "5000\n"), 0);
    EXPECT_EQ(platform::left_below_limit("1000\n", ""), 1000);
    // This machine: some memory, some cores.
    EXPECT_GT(platform::available_memory(), 0);
    EXPECT_GE(platform::usable_cores(), 1);
}

}  // namespace
}  // namespace zarvo
