// Whether what an integrity record says of its entries agrees with the header it belongs to. A
// record that does not is no sound record of that header, whether it is the record of a lone
// archive or of one member of several.
#pragma once

#include <cstdint>

#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"

namespace zarvo {

// Whether `true_name` may stand for `substitute`, the header's name of an entry: of the same
// length, different from it somewhere, and only where the true name holds a byte that no
// header may hold (TAB, CR, LF, 0x1A) and the substitute neither '/' nor '.', so that both
// have the same folders.
bool may_be_true_name(const char* true_name, int32_t true_length, const char* substitute);

// Whether what a record of version 3 says of entry `i` agrees with the header: no bytes for an
// entry that has no content, holes that end within the entry, a link's target as long as its
// content, a true name that may stand behind the header's.
bool entry_fits_header(const IntegrityRecord& record, const StoredFiles& stored, int32_t i);

}  // namespace zarvo
