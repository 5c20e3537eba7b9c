/*
 * Each byte boundary turns the last eight bytes into byte pairs and single bytes, and each set
 * goes to a hash model of its own.
 */
#include "model/specialised/gapped_context_model.h"

namespace zarvo {

// A single byte has 256 values against 65536 for a pair, and its model is given a quarter of the
// size.
GappedContextModel::GappedContextModel(ModelContext& context)
    : state_(context.state),
      pairs_(int64_t{4} * context.state.mem_unit(), pair_context_count, context.random, context.kernels),
      singles_(context.state.mem_unit(), single_context_count, context.random, context.kernels) {}

// With last_bytes 0x11223344 the first pair is 0x00220044.
void GappedContextModel::begin_byte() {
    const ModelState& s = state_;
    auto back = [&s](int k) { return static_cast<uint32_t>(s.back(k)); };
    // The first pairs keep the bytes where last_bytes holds them (back(3) in bits 16-23).
    pair_contexts_ = {
        s.last_bytes & 0x00FF00FFu, s.last_bytes & 0xFF0000FFu, back(1) | (back(5) << 8), back(1) | (back(6) << 8),
        s.last_bytes & 0x00FFFF00u, s.last_bytes & 0xFF00FF00u, back(3) | (back(6) << 8), back(4) | (back(8) << 8),
    };
    for (int k = 1; k <= single_context_count; ++k) single_contexts_[static_cast<size_t>(k - 1)] = back(k);
    pairs_.add_contexts(pair_contexts_);
    singles_.add_contexts(single_contexts_);
}

}  // namespace zarvo
