/*
 * Keeps the context and leaves the mixer untouched, always returning zero.
 */
#include "model/specialised/jpeg_coefficient_model.h"

namespace zarvo {

JpegCoefficientModel::JpegCoefficientModel(ModelContext& context) : context_(context) {}

int JpegCoefficientModel::contribute(NeuralMixer&) { return 0; }

}  // namespace zarvo
