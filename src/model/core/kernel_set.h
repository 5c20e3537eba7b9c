// The model's vector kernels: the neural mixer's two hot loops over 16-bit lanes (a dot product
// with a per-pair shift and a saturating weight update), and the arithmetic that turns each hashed
// context's bit history and run record into its six mixer inputs. A plain scalar reference plus
// SSE2, AVX2 and AVX-512 versions, bit-exact with it, one set of which is chosen once at start-up
// from what the processor offers. This is what the mixer and the hashed contexts call; the kernels
// themselves and their dispatch live in kernels/.
#pragma once

#include <cstdint>

namespace zarvo {

class PseudoRandom;

// Per-context arrays of the kernels below hold n rounded up to this many entries: a kernel may
// read the entries past n (whole vectors), but never writes them.
inline constexpr int context_array_padding = 16;
constexpr int padded_context_count(int n) { return (n + context_array_padding - 1) & ~(context_array_padding - 1); }

// One bit's input arithmetic for the n contexts of a hashed context model. Context i trains its
// state estimator (256 16-bit entries at estimator_tables + 256 i, followed after the last
// context's by two spare entries; the entry its previous call used at estimator_contexts[i]) on
// `bit`, reads the entry of states[i], and writes six inputs at
// inputs + 6 i: the run input from run_counts[i] and run_bytes[i], then five from the estimate.
// estimator_values[i] holds the value of entry estimator_contexts[i] on entry, and does again on
// return: a kernel may take the value to train from there instead of reading the table.
// The constant tables come from the caller, so that no kernel compiled for a wider instruction
// set carries a copy of library code.
struct ContextInputBatch {
    int n;
    int bit;
    int bit_pos;
    int partial_byte;
    const uint8_t* states;
    const uint8_t* run_counts;
    const uint8_t* run_bytes;
    int32_t* estimator_contexts;
    uint16_t* estimator_tables;
    int32_t* estimator_values;
    int16_t* inputs;
    const int16_t* logit_table;        // 4096 entries and a spare one
    const uint8_t* scaled_log2_table;  // at least 260 entries
    const uint8_t* bit_history;        // 256 entries of 4 bytes: next on 0, next on 1, zeros, ones
};

// A bit between a hashed context model's lookups (bit positions 1, 3, 4, 6 and 7), whole: each
// context first advances the history byte its previous bit used (history_offsets[i], a byte
// offset into `table`, at least 3, or -1 for none) on `bit`, then takes this bit's history byte
// within the
// slot its latest lookup found (slot_offsets[i] + history_byte), or none when `needs_run` is set
// and its run count is 0; history_offsets[i] becomes that byte's offset. Then the input
// arithmetic of `inputs` with the states of these bytes (0 for none), which a kernel may keep in
// `states`, the array that inputs.states reads.
//
// An advance into the states above 203 draws from the run's generator, in context order. The
// caller guarantees what makes the contexts' steps independent of their order but for that:
// this bit's history bytes are neither the previous bit's nor run records, so no advance changes
// what another context reads; contexts may share a previous byte, which is then advanced once
// per context, in context order.
struct ContextStep {
    ContextInputBatch inputs;
    uint8_t* table;
    int32_t* history_offsets;
    const int32_t* slot_offsets;
    uint8_t* states;
    int history_byte;
    bool needs_run;
    PseudoRandom* random;
    // The same generator's ring and index, on which a kernel built for a wider instruction set
    // draws with next_lagged, so that it calls no inline library code.
    uint32_t* random_words;
    uint32_t* random_index;
};

// A two-layer mixer's prediction, once the bit's inputs are in: for each of the first layer's
// `set_count` (1 to 8) selected weight sets, outputs[k] = logistic(weighted_sum(inputs, sets[k],
// input_count) >> 5); the second layer's 8 inputs then are logit(outputs[k]), zeros past
// set_count. The second layer (8 lanes) is first trained on its previous inputs with layer2_err,
// as train_then_sum8 does, then takes those next inputs; the result is weighted_sum of them.
struct MixerPrediction {
    const int16_t* inputs;
    int16_t* const* sets;
    int set_count;
    int input_count;
    int32_t* outputs;
    int16_t* layer2_inputs;
    int16_t* layer2_weights;
    int layer2_err;
    const int16_t* logistic_table;  // logistic_values: entry d + 2048 for d in -2048..2048, a spare
    const int16_t* logit_table;     // logit_values, 4096 entries and a spare
};

// One implementation of every kernel, for one instruction set: the mixer's and the context inputs'.
struct KernelSet {
    // x and w are 16-byte aligned and hold n rounded up to a multiple of 8 elements (n >= 1).
    int32_t (*weighted_sum)(const int16_t* x, const int16_t* w, int n);
    void (*adjust_weights)(const int16_t* x, int16_t* w, int n, int err);
    // The same for several weight sets that share the inputs, in one pass over them: sums[k] is
    // weighted_sum(x, w[k], n), and set k is adjusted with errs[k], in the order of k (a set named
    // twice is trained twice).
    void (*weighted_sums)(const int16_t* x, int16_t* const* w, int sets, int n, int32_t* sums);
    void (*adjust_weight_sets)(const int16_t* x, int16_t* const* w, int sets, int n, const int* errs);
    // A second layer's bit, on 8 lanes: w is adjusted on x with err, x then takes the 8 values
    // of next, and the result is weighted_sum(x, w, 8).
    int32_t (*train_then_sum8)(int16_t* x, int16_t* w, int err, const int16_t* next);
    // The first layer's sums, outputs and the second layer's bit in one call.
    int32_t (*predict_two_layers)(const MixerPrediction& m);
    // Returns how many of the contexts have a state other than 0.
    int (*context_inputs)(const ContextInputBatch& batch);
    // The same, for a whole bit between lookups.
    int (*context_step)(const ContextStep& step);
    // After a lookup: counts[i] and bytes[i] of the n contexts from the run records at
    // table + run_offsets[i] (count, then byte), each followed by two more bytes of the table
    // that a kernel may read. counts and bytes hold n rounded up to a multiple of 8 entries; a
    // kernel may store those past n again, unchanged.
    void (*read_runs)(const uint8_t* table, const int32_t* run_offsets, int n, uint8_t* counts, uint8_t* bytes);
    const char* name;
};

const KernelSet& scalar_kernel_set();
// Null where the processor (or the build) lacks the instruction set.
const KernelSet* sse2_kernel_set();
const KernelSet* avx2_kernel_set();
// AVX-512 F and BW.
const KernelSet* avx512_kernel_set();
// The fastest kernels for this processor as measured (AVX2, else SSE2, else scalar), detected once.
const KernelSet& best_kernel_set();

}  // namespace zarvo
