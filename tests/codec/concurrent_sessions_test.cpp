// Sessions hold all the state they code with: the model tables, the coding state, the transform
// decoders, the messages. Two runs in two threads at once must give exactly the coded data and
// the messages that each gives alone, and decode back in two threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/memory_accounting.h"
#include "codec_runs.h"
#include "support/image_files.h"
#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::Bytes;

struct Inputs {
    int level;
    std::vector<Bytes> files;
};

TEST(ConcurrentSessions, TwoRunsInTwoThreadsGiveTheBytesEachGivesAlone) {
    const Inputs runs[2] = {
        {1, {testing::text_like_bytes(40000, 1), testing::x86_like_bytes(20000), testing::bmp_file(64, 40)}},
        {5,
         {testing::tiff_file(40, 30, 3), testing::random_bytes(8000, 2), testing::x86_like_bytes(30000),
          testing::text_like_bytes(20000, 3)}},
    };
    testing::FileCodingRun alone[2];
    for (int i = 0; i < 2; ++i) alone[i] = testing::code_files(runs[i].files, runs[i].level);
    // Each run models its own images, and only its own.
    EXPECT_EQ(alone[0].messages, "BMP 64x40 ");
    EXPECT_EQ(alone[1].messages, "TIFF 40x30x3 ");

    const int64_t used_before = memory_used();
    testing::FileCodingRun together[2];
    std::vector<Bytes> decoded[2];
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] { together[i] = testing::code_files(runs[i].files, runs[i].level); });
        }
        for (std::thread& thread : threads) thread.join();
    }
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                decoded[i] =
                    testing::decode_files(together[i].archive, testing::sizes_of(runs[i].files), runs[i].level);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(memory_used(), used_before);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("level " + std::to_string(runs[i].level));
        EXPECT_EQ(together[i].archive, alone[i].archive);
        EXPECT_EQ(together[i].messages, alone[i].messages);
        EXPECT_EQ(decoded[i], runs[i].files);
    }
}

}  // namespace
}  // namespace zarvo
