#include "model/specialised/fax_bitmap_model.h"

namespace zarvo {

FaxBitmapModel::FaxBitmapModel(ModelContext& context) : context_(context) {}

void FaxBitmapModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
