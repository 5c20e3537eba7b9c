#include "model/specialised/x86_code_model.h"

namespace zarvo {

X86CodeModel::X86CodeModel(ModelContext& context)
    : state_(context.state),
      contexts_model_(int64_t{2} * context.state.mem_unit(), context_count, context.random, context.kernels) {}

uint32_t X86CodeModel::prefix_code(uint32_t x) {
    switch (x) {
        case 0x0F: return 1;
        case 0x66: return 2;
        case 0x67: return 3;
        default: return 0;
    }
}

uint32_t X86CodeModel::opcode_context(const ModelState& state, int i, uint32_t extra) {
    const uint32_t addressing = i == 0 ? 0 : state.back(i) & 0xC7u;
    return prefix_code(state.back(i + 2)) | (prefix_code(state.back(i + 3)) << 2) | (uint32_t{state.back(i + 1)} << 4) |
           (addressing << 12) | (extra << 20);
}

void X86CodeModel::begin_byte() {
    const uint32_t c1 = state_.back(1);
    for (int i = 0; i < context_count; ++i) {
        contexts_[static_cast<size_t>(i)] = opcode_context(state_, i, i < first_with_last_byte ? 0 : c1);
        contexts_model_.add_context(contexts_[static_cast<size_t>(i)]);
    }
}

void X86CodeModel::contribute(NeuralMixer& mixer) {
    contexts_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
}

}  // namespace zarvo
