/*
 * Picks the mixer kernels for a run: a name in the environment variable ZARVO_KERNELS forces a
 * set, and without one the best set is taken.
 */
#include "frontend/kernel_choice.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fatal.h"

namespace zarvo {

const MixerKernels& chosen_kernels() {
    const char* wanted = std::getenv("ZARVO_KERNELS");
    if (wanted == nullptr || *wanted == '\0') return best_mixer_kernels();
    const std::string_view name(wanted);
    struct Candidate {
        const char* name;
        const MixerKernels* kernels;
    };
    const Candidate candidates[] = {
        {"scalar", &scalar_mixer_kernels()},
        {"sse2", sse2_mixer_kernels()},
        {"avx2", avx2_mixer_kernels()},
    };
    // Gathers the names passed over; when none matches, it holds "scalar, sse2, avx2" for the
    // message.
    std::string known;
    for (const Candidate& c : candidates) {
        if (name != c.name) {
            known += known.empty() ? "" : ", ";
            known += c.name;
            continue;
        }
        // A null pointer marks a set this processor lacks.
        if (c.kernels == nullptr) fatal(("ZARVO_KERNELS: this processor has no " + std::string(name)).c_str());
        return *c.kernels;
    }
    fatal(("ZARVO_KERNELS: no kernel set named " + std::string(name) + " (" + known + ")").c_str());
}

}  // namespace zarvo
