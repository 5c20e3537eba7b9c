// The scalar reference for the per-context input arithmetic of the hashed context model, the bits
// between its lookups and its run reads: one context at a time, in the order of the rules. The AVX2
// and AVX-512 versions are tested against it and hand it the few contexts left after their whole
// groups; the scalar and SSE2 sets run it throughout (SSE2 has no gather).
#include "model/core/bit_history.h"
#include "model/core/estimators.h"
#include "model/core/kernels/kernel_functions.h"

namespace zarvo::kernels {

int context_inputs_scalar(const ContextInputBatch& b) { return context_inputs_from(b, 0); }

namespace {

// Context i of a batch: returns whether its state is not 0.
[[gnu::always_inline]] inline bool context_inputs_of(const ContextInputBatch& b, int i) {
    int16_t* in = b.inputs + 6 * i;
    const int rc = b.run_counts[i];
    const int rb = b.run_bytes[i];
    int run_input = 0;
    if (((rb + 256) >> (8 - b.bit_pos)) == b.partial_byte) {
        const int e = (rb >> (7 - b.bit_pos)) & 1;
        // An even count (always the same byte) weighs twice as much as an odd one.
        run_input = (2 * e - 1) * (b.scaled_log2_table[rc + 1] << ((rc & 1) ? 2 : 3));
    }

    // The estimator first learns the bit on the entry it used last, then reads the new one.
    const int s = b.states[i];
    uint16_t* table = b.estimator_tables + 256 * i;
    int32_t& previous = b.estimator_contexts[i];
    table[previous] = trained_estimate(table[previous], b.bit);
    previous = s;
    const int p = table[s];
    b.estimator_values[i] = p;

    const bool no_zeros = b.bit_history[4 * s + 2] == 0;
    const bool no_ones = b.bit_history[4 * s + 3] == 0;
    const int st = b.logit_table[p >> 4] >> 2;
    const int q = p >> 8;
    in[0] = static_cast<int16_t>(run_input);
    in[1] = static_cast<int16_t>(st);
    in[2] = static_cast<int16_t>(2 * q - 255);
    in[3] = static_cast<int16_t>(st * (int(no_zeros) - int(no_ones)));
    in[4] = static_cast<int16_t>((no_zeros ? q : 0) - (no_ones ? 255 - q : 0));
    in[5] = static_cast<int16_t>((no_ones ? q : 0) - (no_zeros ? 255 - q : 0));
    return s > 0;
}

}  // namespace

int context_inputs_from(const ContextInputBatch& b, int first) {
    // A vector kernel's rest is often one context, which is cheaper without the loop's set-up.
    if (b.n - first == 1) return context_inputs_of(b, first) ? 1 : 0;
    int known = 0;
    for (int i = first; i < b.n; ++i) {
        if (context_inputs_of(b, i)) ++known;
    }
    return known;
}

int context_step_scalar(const ContextStep& step) { return context_step_from(step, 0); }

// Context after context, each step in place: advance, choose, read; then the arithmetic.
int context_step_from(const ContextStep& step, int first) {
    const ContextInputBatch& b = step.inputs;
    for (int i = first; i < b.n; ++i) {
        const int32_t previous = step.history_offsets[i];
        if (previous >= 0) {
            uint8_t& byte = step.table[previous];
            byte = static_cast<uint8_t>(advance_state(byte, b.bit, *step.random));
        }
        const bool has_history = !step.needs_run || b.run_counts[i] != 0;
        const int32_t offset = has_history ? step.slot_offsets[i] + step.history_byte : -1;
        step.history_offsets[i] = offset;
        step.states[i] = offset >= 0 ? step.table[offset] : 0;
    }
    return context_inputs_from(b, first);
}

void read_runs_scalar(const uint8_t* table, const int32_t* run_offsets, int n, uint8_t* counts, uint8_t* bytes) {
    for (int i = 0; i < n; ++i) {
        const uint8_t* run = table + run_offsets[i];
        counts[i] = run[0];
        bytes[i] = run[1];
    }
}

void advance_in_order(const ContextStep& step, const int32_t* previous, int count) {
    for (int k = 0; k < count; ++k) {
        if (previous[k] < 0) continue;
        uint8_t& byte = step.table[previous[k]];
        byte = static_cast<uint8_t>(advance_state(byte, step.inputs.bit, *step.random));
    }
}

}  // namespace zarvo::kernels
