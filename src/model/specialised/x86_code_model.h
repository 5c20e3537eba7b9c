// X86CodeModel: x86 machine code: assumes in turn that each of the last twelve bytes is an opcode and
// forms one context per assumption from it, its prefixes and its addressing byte.
#pragma once

#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

class X86CodeModel {
public:
    // Inputs added on every call (the model is not built yet: it adds none).
    static constexpr int input_count = 0;

    explicit X86CodeModel(ModelContext& context);

    // Once per coded bit, after the coding state has advanced.
    void contribute(NeuralMixer& mixer);

private:
    [[maybe_unused]] ModelContext& context_;
};

}  // namespace zarvo
