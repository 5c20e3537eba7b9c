// ArithmeticCoder: the coder of an archive's coded data, driven by the run's BitPredictor, which
// it owns. Its arguments after the archive (or the coded data it decodes) go to the predictor:
// the coding state, the kernel set, the message sink and the trace file.
#pragma once

#include "coder/arithmetic_coder.h"
#include "model/bit_predictor.h"

namespace zarvo {

using ArithmeticCoder = BasicArithmeticCoder<BitPredictor>;

}  // namespace zarvo
