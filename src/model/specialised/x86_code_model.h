// X86CodeModel: x86 machine code, whose instruction boundaries the data does not mark. It assumes
// in turn that each of the last twelve bytes is an opcode and forms one context per assumption
// from that byte, the prefix bytes before it and the addressing byte after it.
#pragma once

#include <array>
#include <cstdint>

#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class X86CodeModel {
public:
    static constexpr int context_count = 12;
    static constexpr int input_count = 6 * context_count;
    // Assumed opcodes this far back or further also carry the byte just completed.
    static constexpr int first_with_last_byte = 5;

    explicit X86CodeModel(ModelContext& context);

    // The work of a byte boundary: takes in the byte just completed and gives the hashed contexts
    // their values for the next byte. contribute() does it at bit position 0 unless it was called
    // before, earlier in that call of the ensemble, so that the buckets are fetched meanwhile.
    void begin_byte();

    // Once per coded bit inside x86 blocks, after the coding state has advanced. Returns how many
    // of its contexts have a history for this bit.
    int contribute(NeuralMixer& mixer);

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
    bool byte_begun_ = false;
};

}  // namespace zarvo
