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

// The limits of every stored name, checked before anything is made for it and when an archive
// is made. The longest path the system lets a program name is PATH_MAX, 4096 bytes with its
// terminating zero: a longer stored name could be extracted (one folder at a time) but not
// opened by its path, nor archived again. And 1024 levels (1023 slashes): no real tree comes
// near (a deep source tree has a few dozen), and it bounds what any walk holds for each level,
// the archiving walk's recursion among them.
inline constexpr int32_t max_stored_name_length = 4095;
inline constexpr int32_t max_stored_name_depth = 1024;

// Null when `name` is within both limits; otherwise which it passes, as a reason for leaving an
// input out: "stored name longer than 4095 bytes" or "stored name more than 1024 levels deep".
const char* beyond_stored_name_limits(const char* name);

// What extraction is asked to make under a stored name: an entry (a file or a link) of the
// header, or a folder of the integrity record. A folder of a record of version 3 goes by its
// true name, which may hold the bytes no header holds (TAB, CR, LF, 0x1A); an older record's
// folder never does.
enum class StoredNameUse { Entry, Folder, TrueFolder };

// How the folders of a record of `record_version` are judged.
inline StoredNameUse folder_name_use(int record_version) {
    return record_version >= 3 ? StoredNameUse::TrueFolder : StoredNameUse::Folder;
}

// Whether extraction refuses to make anything under `name` for `use`: an unsafe name, one beyond
// the limits, an entry's name that names a folder, a folder's name that no header could hold.
// When it does, `why` is the opening of the message that says so, the name escaped
// ("Unsafe stored name \"../x\"", "Stored name \"d/\" names a folder, not a file", "Stored name
// \"...\" is longer than 4095 bytes"), for the caller to say what becomes of it. Extraction, the
// test and the listing judge every name by it.
bool refuses_stored_name(const char* name, StoredNameUse use, Text& why);

}  // namespace zarvo
