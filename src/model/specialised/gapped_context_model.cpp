#include "model/specialised/gapped_context_model.h"

namespace zarvo {

GappedContextModel::GappedContextModel(ModelContext& context) : context_(context) {}

void GappedContextModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
