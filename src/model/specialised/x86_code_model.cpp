/*
 * For each assumed opcode position, the surrounding bytes are packed into one integer, and the
 * whole set is handed to the hashed context model at every byte boundary.
 */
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

// opcode_context() for every assumption, with each of the bytes they share read once.
void X86CodeModel::begin_byte() {
    constexpr int bytes_read = context_count + 3;
    std::array<uint32_t, bytes_read + 1> byte{};  // [k]: the byte k back
    std::array<uint32_t, bytes_read + 1> prefix{};
    for (int k = 1; k <= bytes_read; ++k) {
        byte[static_cast<size_t>(k)] = state_.back(static_cast<uint32_t>(k));
        prefix[static_cast<size_t>(k)] = prefix_code(byte[static_cast<size_t>(k)]);
    }
    const uint32_t c1 = byte[1];
    for (size_t i = 0; i < context_count; ++i) {
        // For i = 0 the addressing byte is still to be coded. Elsewhere the mask clears bits 3 to
        // 5, so 0xC1 and 0xC9 count as the same.
        const uint32_t addressing = i == 0 ? 0 : byte[i] & 0xC7u;
        const uint32_t extra = i < first_with_last_byte ? 0 : c1;
        // For the bytes 66 0F AF C1 and i = 1, the prefixes give 1 | 2 << 2 = 9, the opcode 0xAF0
        // and the addressing byte 0xC1000, together 0xC1AF9.
        contexts_[i] = prefix[i + 2] | (prefix[i + 3] << 2) | (byte[i + 1] << 4) | (addressing << 12) | (extra << 20);
    }
    contexts_model_.add_contexts(contexts_);
}

}  // namespace zarvo
