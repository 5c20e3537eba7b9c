// Stored names: the rule that keeps every extracted file inside its output folder, which the
// listing applies too, and where on extraction a name lands.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace zarvo {

// False for names that would put a file outside the output folder or nowhere: empty,
// absolute, or with a ".." component.
bool is_safe_stored_name(const char* name);

// Whether a safe stored name can name a file: not when its last component is empty or "."
// ("d/", "d/.", "."), which name a folder.
bool names_a_file(const char* name);

// Whether `name` holds a byte that ends a field or the list in the header: TAB, CR, LF or 0x1A.
bool has_header_delimiter(const char* name);

// Where on extraction an entry of a stored name lands, as a name: its "." and empty components
// taken out ("./f" and "f//." are "f", "." is "", the output folder itself).
Text place_of_stored_name(const char* name);

}  // namespace zarvo
