// How a run codes, as the person or benchmark running it chose: the kernel set, the models'
// messages on standard output, and a developer's probability trace. Normally the best kernel
// set for this processor; a developer's hook, silent unless asked for, lets a benchmark force
// another one: ZARVO_KERNELS names it (scalar, sse2, avx2, avx512). Every set codes the same
// archives, so the choice changes only the speed. With ZARVO_PROBABILITY_TRACE naming a file,
// the probability of every coded bit is written to it (little-endian 16-bit values).
#pragma once

#include <cstdio>
#include <string_view>

#include "codec/coding_session.h"
#include "frontend/platform/file_handle.h"
#include "frontend/report/messages.h"
#include "model/core/kernel_set.h"

namespace zarvo {

// The set ZARVO_KERNELS names, or the best one when it is unset or empty. A name that is not a
// set, or a set this processor lacks, is fatal: a benchmark must not measure another set than
// the one it asked for.
const KernelSet& chosen_kernel_set();

// The image models' messages belong to the report line of the file being coded.
class StandardOutputSink final : public MessageSink {
public:
    void message(std::string_view text) override { write_report(text.data(), text.size()); }
};

// The setup of a run's coding sessions; owns the trace file, if one was asked for.
class RunCodingSetup {
public:
    RunCodingSetup();
    CodingSetup setup() { return CodingSetup{&kernels_, &messages_, trace_.get()}; }

private:
    const KernelSet& kernels_;
    StandardOutputSink messages_;
    FileHandle trace_;
};

}  // namespace zarvo
