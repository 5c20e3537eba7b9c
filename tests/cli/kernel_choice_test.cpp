// Whole-program runs with the kernel set forced through ZARVO_KERNELS: every set this processor
// has writes the same archive as the default choice, and a name that is not to be had stops the
// run before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "model/core/kernel_set.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// Sets the variable for the runs of one test (each test is a process of its own).
class ForcedKernels {
public:
    explicit ForcedKernels(const char* value) { setenv("ZARVO_KERNELS", value, 1); }
    ~ForcedKernels() { unsetenv("ZARVO_KERNELS"); }
};

std::string some_text() {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7 % 31) + " of some words, again\n";
    return text;
}

TEST(KernelChoice, EverySetWritesTheDefaultArchive) {
    TempFolder folder;
    write_text(folder / "book", some_text());
    ASSERT_EQ(run_zarvo(folder.path(), {"-5", "default", "book"}).status, 0);
    std::vector<const KernelSet*> sets{&scalar_kernel_set(), sse2_kernel_set(), avx2_kernel_set(), avx512_kernel_set()};
    for (const KernelSet* set : sets) {
        if (set == nullptr) continue;
        SCOPED_TRACE(set->name);
        ForcedKernels forced(set->name);
        const std::string archive = std::string("forced_") + set->name;
        const RunResult run = run_zarvo(folder.path(), {"-5", archive, "book"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(read_text(folder / (archive + ".zarvo")), read_text(folder / "default.zarvo"));
        EXPECT_EQ(run_zarvo(folder.path(), {"-t", archive + ".zarvo"}).status, 0);
    }
}

TEST(KernelChoice, EmptyValueIsTheDefault) {
    TempFolder folder;
    write_text(folder / "book", some_text());
    ForcedKernels forced("");
    const RunResult run = run_zarvo(folder.path(), {"-1", "book"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("ZARVO_KERNELS"), std::string::npos);
}

TEST(KernelChoice, UnknownSetStopsTheRunAndLeavesNoArchive) {
    TempFolder folder;
    write_text(folder / "book", some_text());
    ForcedKernels forced("mmx");
    const RunResult run = run_zarvo(folder.path(), {"-1", "book"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ZARVO_KERNELS: no kernel set named mmx (scalar, sse2, avx2, avx512)\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "book.zarvo"));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "book") << "left behind: " << entry.path();
}

}  // namespace
}  // namespace zarvo::testing
