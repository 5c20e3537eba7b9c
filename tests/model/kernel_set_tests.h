// Tests that run once per kernel set. A set the processor lacks is skipped, and reported so,
// rather than replaced: comparing the scalar kernels with themselves would pass unseen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "model/core/kernel_set.h"

namespace zarvo::testing {

// Every set, then "best", the one chosen for this processor.
inline const std::string all_kernel_sets[] = {"scalar", "sse2", "avx2", "avx512", "best"};
// The sets that are tested against the scalar reference.
inline const std::string vector_kernel_sets[] = {"sse2", "avx2", "avx512", "best"};

// Null where the processor (or the build) lacks the set.
inline const KernelSet* kernel_set_named(const std::string& name) {
    if (name == "scalar") return &scalar_kernel_set();
    if (name == "sse2") return sse2_kernel_set();
    if (name == "avx2") return avx2_kernel_set();
    if (name == "avx512") return avx512_kernel_set();
    if (name == "best") return &best_kernel_set();
    ADD_FAILURE() << "no kernel set is named " << name;
    return nullptr;
}

// The fixture of such a test: kernels() is the set named by the test's parameter.
class PerKernelSet : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        kernels_ = kernel_set_named(GetParam());
        if (kernels_ == nullptr) GTEST_SKIP() << GetParam() << " is not available on this processor";
    }
    const KernelSet& kernels() const { return *kernels_; }

    const KernelSet* kernels_ = nullptr;
};

// Names the test after its set: Suite.Test/avx2.
inline std::string kernel_set_test_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace zarvo::testing
