#include "model/specialised/x86_code_model.h"

namespace zarvo {

X86CodeModel::X86CodeModel(ModelContext& context) : context_(context) {}

void X86CodeModel::contribute(NeuralMixer&) {}

}  // namespace zarvo
