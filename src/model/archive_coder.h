// ArithmeticCoder: the coder of an archive's coded data, driven by the run's BitPredictor, which
// it owns. It codes at the level of the coding state it is given.
#pragma once

#include <cstdio>
#include <utility>

#include "coder/arithmetic_coder.h"
#include "model/bit_predictor.h"
#include "model/core/model_state.h"

namespace zarvo {

class ArithmeticCoder : public BasicArithmeticCoder<BitPredictor> {
public:
    // Further arguments go to the predictor: kernel set, message sink, trace file.
    template <typename... PredictorArgs>
    ArithmeticCoder(CoderMode mode, CodedInput archive, ModelState& state, PredictorArgs&&... predictor_args)
        : BasicArithmeticCoder<BitPredictor>(mode, archive, state.level, state,
                                             std::forward<PredictorArgs>(predictor_args)...) {}
};

}  // namespace zarvo
