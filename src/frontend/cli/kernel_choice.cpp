/*
 * Turns two environment variables into a run's coding setup: the constructor binds the kernel set
 * that the lookup returns, then opens the trace file that setup() hands on.
 */
#include "frontend/cli/kernel_choice.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fatal.h"

namespace zarvo {

const KernelSet& chosen_kernel_set() {
    const char* wanted = std::getenv("ZARVO_KERNELS");
    if (wanted == nullptr || *wanted == '\0') return best_kernel_set();
    const std::string_view name(wanted);
    struct Candidate {
        const char* name;
        const KernelSet* kernels;
    };
    const Candidate candidates[] = {
        {"scalar", &scalar_kernel_set()},
        {"sse2", sse2_kernel_set()},
        {"avx2", avx2_kernel_set()},
        {"avx512", avx512_kernel_set()},
    };
    std::string known;
    // Names passed over gather in `known`, so a request matching none, such as "AVX2" (case
    // counts), ends with all four listed.
    for (const Candidate& c : candidates) {
        if (name != c.name) {
            known += known.empty() ? "" : ", ";
            known += c.name;
            continue;
        }
        // Null matters only for the set asked for; fatal must not return, since the pointer is
        // dereferenced next.
        if (c.kernels == nullptr) fatal(("ZARVO_KERNELS: this processor has no " + std::string(name)).c_str());
        return *c.kernels;
    }
    fatal(("ZARVO_KERNELS: no kernel set named " + std::string(name) + " (" + known + ")").c_str());
}

RunCodingSetup::RunCodingSetup() : kernels_(chosen_kernel_set()) {
    const char* path = std::getenv("ZARVO_PROBABILITY_TRACE");
    if (path != nullptr && *path != '\0') trace_.reset(std::fopen(path, "wb"));
}

}  // namespace zarvo
