// Which kernel set a run codes with. Normally the best one for this processor; a developer's
// hook, silent unless asked for, lets a benchmark force another one: ZARVO_KERNELS names it
// (scalar, sse2, avx2, avx512). Every set codes the same archives, so the choice changes only the speed.
#pragma once

#include "model/core/kernel_set.h"

namespace zarvo {

// The set ZARVO_KERNELS names, or the best one when it is unset or empty. A name that is not a
// set, or a set this processor lacks, is fatal: a benchmark must not measure another set than
// the one it asked for.
const KernelSet& chosen_kernel_set();

}  // namespace zarvo
