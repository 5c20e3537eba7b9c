// What the processor offers the vector kernels, detected once on first use. Kernels compiled for
// an instruction set beyond the baseline may only run after this says so, which keeps a single
// binary correct on every x86-64 machine.
#pragma once

namespace zarvo {

struct CpuFeatures {
    bool sse2 = false;
    // AVX2 instructions and an operating system that saves the YMM registers on a context switch.
    bool avx2 = false;
    // AVX-512 F and BW, and an operating system that saves the ZMM and mask registers.
    bool avx512 = false;
};

const CpuFeatures& cpu_features();

}  // namespace zarvo
