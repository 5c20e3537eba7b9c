#include "model/specialised/fixed_record_model.h"

namespace zarvo {

FixedRecordModel::FixedRecordModel(ModelContext& context) : context_(context) {}

void FixedRecordModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
