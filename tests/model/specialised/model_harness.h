// Drives one specialised model on its own, bit by bit, the way the ensemble calls it: the coding
// state advances by each bit, then the model does its byte step at a byte boundary and adds its
// inputs to a mixer that is cleared again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "codec/lockstep.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"
#include "model/model_test_support.h"
#include "model/specialised/specialised_model.h"

namespace zarvo::testing {

template <typename Model>
class ModelHarness {
public:
    explicit ModelHarness(int level = 5)
        : state_(state_for_level(level)),
          context_(state_, scalar_kernel_set(), sink_),
          mixer_(512, 1, 1, 0, scalar_kernel_set()) {}

    // Codes one bit and calls the model for the next; returns the number of inputs it added.
    int feed_bit(int bit) {
        state_.bit = bit;
        state_.advance();
        if (!model_) model_ = std::make_unique<Model>(context_);
        if constexpr (ByteStepModel<Model>) {
            if (state_.bit_pos == 0) model_->begin_byte();
        }
        model_->contribute(mixer_);
        const int added = mixer_.input_count();
        mixer_.learn(bit);
        return added;
    }

    void feed(const std::vector<uint8_t>& bytes) {
        for (uint8_t c : bytes) feed_byte(c);
    }
    void feed_byte(uint8_t c) {
        for (int k = 7; k >= 0; --k) feed_bit((c >> k) & 1);
    }

    // Built by the first bit fed.
    const Model& model() const { return *model_; }
    const ModelState& state() const { return state_; }

private:
    ModelState state_;
    DiscardingSink sink_;
    ModelContext context_;
    NeuralMixer mixer_;
    std::unique_ptr<Model> model_;
};

inline std::vector<uint8_t> bytes_of(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<uint8_t>(*p));
    return out;
}

// Bytes of the archive that `data` codes into at `level`.
inline long coded_size(const std::vector<uint8_t>& data, int level) {
    File archive(std::tmpfile());
    return encode(data, level, archive.get()).coded_size;
}

}  // namespace zarvo::testing
