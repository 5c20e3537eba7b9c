// X86CodeModel: x86 machine code, whose instruction boundaries the data does not mark. It assumes
// in turn that each of the last twelve bytes is an opcode and forms one context per assumption
// from that byte, the prefix bytes before it and the addressing byte after it.
#pragma once

#include <array>
#include <cstdint>

#include "base/block_format.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class X86CodeModel {
public:
    static constexpr int context_count = 12;
    static constexpr int input_count = 6 * context_count;
    static constexpr BlockType runs_only_in = BlockType::X86;
    // Assumed opcodes this far back or further also carry the byte just completed.
    static constexpr int first_with_last_byte = 5;

    explicit X86CodeModel(ModelContext& context);

    // Its steps, as a ByteStepModel (model/specialised/specialised_model.h) has them: the byte
    // boundary's work, then once per coded bit the inputs; both only inside x86 blocks.
    void begin_byte();
    void contribute(NeuralMixer& mixer) {
        contexts_model_.contribute(mixer, state_.partial_byte, state_.bit_pos, state_.back(1), state_.bit);
    }

    // 0x0F (two-byte opcode escape) 1, 0x66 (operand size) 2, 0x67 (address size) 3, else 0.
    static uint32_t prefix_code(uint32_t x);
    // The context for the assumption that the byte i + 1 back is an opcode: the prefix codes of
    // the two bytes before it, the opcode, the addressing byte after it without its middle three
    // bits (none for i = 0), and `extra` from bit 20 up.
    static uint32_t opcode_context(const ModelState& state, int i, uint32_t extra);

    // The context values given at the latest byte boundary.
    const std::array<uint32_t, context_count>& contexts() const { return contexts_; }

private:
    const ModelState& state_;
    ContextHashModel contexts_model_;
    std::array<uint32_t, context_count> contexts_{};
};

}  // namespace zarvo
