#include "model/specialised/word_context_model.h"

namespace zarvo {

WordContextModel::WordContextModel(ModelContext& context) : context_(context) {}

void WordContextModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
