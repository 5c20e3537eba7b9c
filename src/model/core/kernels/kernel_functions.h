// The per-instruction-set kernels behind kernel_set.h. Each set lives in its own file, compiled
// with its own target flags (the file name's _sse2, _avx2 or _avx512 chooses them); only the
// dispatch in kernel_set.cpp (built for the baseline) may reach them, and only after
// cpu_features() has vouched for the processor.
#pragma once

#include <cstdint>

#include "model/core/kernel_set.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZARVO_X86_KERNELS 1
#endif

namespace zarvo::kernels {

int32_t weighted_sum_scalar(const int16_t* x, const int16_t* w, int n);
void adjust_weights_scalar(const int16_t* x, int16_t* w, int n, int err);
void weighted_sums_scalar(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
void adjust_weight_sets_scalar(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
int32_t train_then_sum8_scalar(int16_t* x, int16_t* w, int err, const int16_t* next);
int32_t predict_two_layers_scalar(const MixerPrediction& m);
int context_inputs_scalar(const ContextInputBatch& batch);
int context_step_scalar(const ContextStep& step);
void read_runs_scalar(const uint8_t* table, const int32_t* run_offsets, int n, uint8_t* counts, uint8_t* bytes);

// For the vector kernels, built for the baseline like the reference: the reference on the
// contexts from `first` on of a batch or a step, which a kernel leaves to it; and the advances of
// one group of contexts in their order, where they share a previous byte (offsets -1 advance
// nothing).
int context_inputs_from(const ContextInputBatch& batch, int first);
int context_step_from(const ContextStep& step, int first);
void advance_in_order(const ContextStep& step, const int32_t* previous, int count);

#ifdef ZARVO_X86_KERNELS
int32_t weighted_sum_sse2(const int16_t* x, const int16_t* w, int n);
void adjust_weights_sse2(const int16_t* x, int16_t* w, int n, int err);
void weighted_sums_sse2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
void adjust_weight_sets_sse2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
int32_t train_then_sum8_sse2(int16_t* x, int16_t* w, int err, const int16_t* next);
int32_t predict_two_layers_sse2(const MixerPrediction& m);
int32_t weighted_sum_avx2(const int16_t* x, const int16_t* w, int n);
void adjust_weights_avx2(const int16_t* x, int16_t* w, int n, int err);
void weighted_sums_avx2(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
void adjust_weight_sets_avx2(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
int32_t train_then_sum8_avx2(int16_t* x, int16_t* w, int err, const int16_t* next);
int32_t predict_two_layers_avx2(const MixerPrediction& m);
int context_inputs_avx2(const ContextInputBatch& batch);
int context_step_avx2(const ContextStep& step);
void read_runs_avx2(const uint8_t* table, const int32_t* run_offsets, int n, uint8_t* counts, uint8_t* bytes);
int32_t weighted_sum_avx512(const int16_t* x, const int16_t* w, int n);
void adjust_weights_avx512(const int16_t* x, int16_t* w, int n, int err);
void weighted_sums_avx512(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
void adjust_weight_sets_avx512(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
int32_t predict_two_layers_avx512(const MixerPrediction& m);
int context_inputs_avx512(const ContextInputBatch& batch);
int context_step_avx512(const ContextStep& step);
#endif

// The fused kernels take up to this many sets in one pass; more are done in further passes.
constexpr int kFusedSets = 4;

// Every kernel works on whole groups of eight lanes: the arrays are padded to that length.
constexpr int kLaneGroup = 8;
constexpr int padded_length(int n) { return (n + kLaneGroup - 1) & ~(kLaneGroup - 1); }

}  // namespace zarvo::kernels
