// The specialised models of the general branch, which run from level 4, in the order the
// ensemble calls them (and so creates them, which fixes the order of their tables and random
// draws). Adding such a model is writing it and adding it here: the ensemble's input count, its
// storage, its calls and its tests follow from this list.
#pragma once

#include "model/specialised/fax_bitmap_model.h"
#include "model/specialised/fixed_record_model.h"
#include "model/specialised/gapped_context_model.h"
#include "model/specialised/indirect_history_model.h"
#include "model/specialised/specialised_model.h"
#include "model/specialised/word_context_model.h"
#include "model/specialised/x86_code_model.h"

namespace zarvo {

using GeneralModels = ModelList<GappedContextModel, FaxBitmapModel, FixedRecordModel, WordContextModel,
                                IndirectHistoryModel, X86CodeModel>;

}  // namespace zarvo
