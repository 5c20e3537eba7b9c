// What every model is built from: the coding state it reads, the kernel set for any mixer of
// its own, where its messages go, and the run's one random generator.
#pragma once

#include <string>
#include <string_view>

#include "model/core/kernel_set.h"
#include "model/core/model_state.h"
#include "model/core/pseudo_random.h"

namespace zarvo {

// Image models announce what they recognise ("BMP 8x4 ") in the middle of a report line; the
// model layer hands the text on and leaves printing to the caller.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void message(std::string_view text) = 0;
};

class DiscardingSink final : public MessageSink {
public:
    void message(std::string_view) override {}
};

class CollectingSink final : public MessageSink {
public:
    void message(std::string_view text) override { collected.append(text); }
    std::string collected;
};

// One per run, owned by the ensemble and handed to every model it creates.
struct ModelContext {
    ModelContext(const ModelState& s, const KernelSet& k, MessageSink& m) : state(s), kernels(k), messages(m) {}
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    const ModelState& state;
    const KernelSet& kernels;
    MessageSink& messages;
    // The run's one generator: every hashed context model draws from it, in call order.
    PseudoRandom random;
};

}  // namespace zarvo
