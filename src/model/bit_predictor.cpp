#include "model/bit_predictor.h"

#include "base/stream_bytes.h"
#include "model/core/estimators.h"
#include "model/core/probability.h"
#include "model/model_ensemble.h"

namespace zarvo {

// The ensemble and the final chain of four secondary estimators, which correct the mixer's
// output under the partial byte and hashes of the last one to three bytes.
class PredictionChain {
public:
    PredictionChain(const ModelState& state, const KernelSet& kernels, MessageSink* messages)
        : state_(state),
          order0_refiner_(256),
          order1_refiner_(65536),
          order2_refiner_(65536),
          order3_refiner_(65536),
          ensemble_(state, kernels, messages) {
        update_byte_contexts();
    }

    // Inline into the predictor's one call a bit.
    [[gnu::always_inline]] inline int next_probability() {
        if (state_.bit_pos == 0) update_byte_contexts();
        const int partial = state_.partial_byte;
        const int order1_context = partial + order1_base_;
        const int order2_context = order2_hash_ ^ partial;
        const int order3_context = order3_hash_ ^ partial;
        // The refiners' rows are scattered over megabytes; fetch them while the ensemble works.
        order1_refiner_.prefetch(order1_context);
        order2_refiner_.prefetch(order2_context);
        order3_refiner_.prefetch(order3_context);

        const int p0 = ensemble_.learn_and_predict();
        const int bit = state_.bit;
        const int a1 = order0_refiner_.refine(p0, partial, bit);
        const int p = (3 * a1 + p0) >> 2;
        // The three later stages refine the same probability.
        const int s = logit(p);
        const int a2 = order1_refiner_.refine_logit(s, order1_context, bit);
        const int a3 = order2_refiner_.refine_logit(s, order2_context, bit);
        const int a4 = order3_refiner_.refine_logit(s, order3_context, bit);
        return (a2 + 2 * a3 + a4 + 2) >> 2;
    }

private:
    // The refiners' byte contexts change only when a byte is complete.
    void update_byte_contexts() {
        const uint32_t c1 = state_.back(1);
        const uint32_t c2 = state_.back(2);
        const uint32_t c3 = state_.back(3);
        order1_base_ = 256 * static_cast<int>(c1);
        order2_hash_ = static_cast<int>(hash_mix(c1, c2) & 0xFFFF);
        order3_hash_ = static_cast<int>(hash_mix(c1, c2, c3) & 0xFFFF);
    }

    const ModelState& state_;
    int order1_base_ = 0;
    int order2_hash_ = 0;
    int order3_hash_ = 0;
    SecondaryEstimator order0_refiner_;
    SecondaryEstimator order1_refiner_;
    SecondaryEstimator order2_refiner_;
    SecondaryEstimator order3_refiner_;
    ModelEnsemble ensemble_;
};

BitPredictor::BitPredictor(ModelState& state, const KernelSet& kernels, MessageSink* messages, std::FILE* trace)
    : state_(state), kernels_(kernels), messages_(messages), trace_(trace) {}

BitPredictor::~BitPredictor() = default;

void BitPredictor::learn(int bit) {
    if (trace_ != nullptr) {
        write_byte(probability_ & 0xFF, trace_);
        write_byte(probability_ >> 8, trace_);
    }
    state_.bit = bit;
    state_.advance();
    if (!chain_) chain_ = std::make_unique<PredictionChain>(state_, kernels_, messages_);
    probability_ = chain_->next_probability();
}

}  // namespace zarvo
