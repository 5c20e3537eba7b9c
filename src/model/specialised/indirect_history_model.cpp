#include "model/specialised/indirect_history_model.h"

namespace zarvo {

IndirectHistoryModel::IndirectHistoryModel(ModelContext& context) : context_(context) {}

void IndirectHistoryModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
