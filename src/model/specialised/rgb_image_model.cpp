#include "model/specialised/rgb_image_model.h"

namespace zarvo {

RgbImageModel::RgbImageModel(ModelContext& context) : context_(context) {}

int RgbImageModel::contribute(NeuralMixer&) { return 0; }

}  // namespace zarvo
