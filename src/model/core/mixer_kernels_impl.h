// The per-instruction-set kernels behind mixer_kernels.h. Each set lives in its own file, compiled
// with its own target flags; only the dispatch in mixer_kernels.cpp (built for the baseline) may
// reach them, and only after cpu_features() has vouched for the processor.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ZARVO_X86_KERNELS 1
#endif

namespace zarvo::kernels {

int32_t weighted_sum_scalar(const int16_t* x, const int16_t* w, int n);
void adjust_weights_scalar(const int16_t* x, int16_t* w, int n, int err);

#ifdef ZARVO_X86_KERNELS
int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n);
void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err);
int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n);
void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err);
#endif

// Every kernel works on whole groups of eight lanes: the arrays are padded to that length.
constexpr int kLaneGroup = 8;
constexpr int padded_length(int n) { return (n + kLaneGroup - 1) & ~(kLaneGroup - 1); }

}  // namespace zarvo::kernels
