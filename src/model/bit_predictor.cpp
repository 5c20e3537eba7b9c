#include "model/bit_predictor.h"

#include "model/core/estimators.h"
#include "model/core/probability.h"
#include "model/model_ensemble.h"

namespace zarvo {

// The ensemble and the final chain of four secondary estimators, which correct the mixer's
// output under the partial byte and hashes of the last one to three bytes.
class PredictionChain {
public:
    PredictionChain(const ModelState& state, const MixerKernels& kernels)
        : state_(state), order0_refiner_(256), order1_refiner_(65536), order2_refiner_(65536),
          order3_refiner_(65536), ensemble_(state, kernels) {}

    int next_probability() {
        const int p0 = ensemble_.combined_context_model();
        const int bit = state_.bit;
        const int partial = state_.partial_byte;
        const uint32_t c1 = state_.back(1);
        const uint32_t c2 = state_.back(2);
        const uint32_t c3 = state_.back(3);
        const int a1 = order0_refiner_.refine(p0, partial, bit);
        const int p = (3 * a1 + p0) >> 2;
        const int a2 = order1_refiner_.refine(p, partial + 256 * static_cast<int>(c1), bit);
        const int a3 = order2_refiner_.refine(p, static_cast<int>((hash_mix(c1, c2) & 0xFFFF) ^ static_cast<uint32_t>(partial)), bit);
        const int a4 = order3_refiner_.refine(p, static_cast<int>((hash_mix(c1, c2, c3) & 0xFFFF) ^ static_cast<uint32_t>(partial)), bit);
        return (a2 + 2 * a3 + a4 + 2) >> 2;
    }

private:
    const ModelState& state_;
    SecondaryEstimator order0_refiner_;
    SecondaryEstimator order1_refiner_;
    SecondaryEstimator order2_refiner_;
    SecondaryEstimator order3_refiner_;
    ModelEnsemble ensemble_;
};

BitPredictor::BitPredictor(ModelState& state, const MixerKernels& kernels) : state_(state), kernels_(kernels) {}

BitPredictor::~BitPredictor() = default;

void BitPredictor::learn() {
    state_.advance();
    if (!chain_) chain_ = std::make_unique<PredictionChain>(state_, kernels_);
    probability_ = chain_->next_probability();
}

}  // namespace zarvo
