// Stored names: the rule that keeps every extracted file inside its output folder, which the
// listing applies too, and the index by which the listing notices two different files that
// would be stored under one name, of which only the first could ever be extracted.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

// False for names that would put a file outside the output folder or nowhere: empty,
// absolute, or with a ".." component.
bool is_safe_stored_name(const char* name);

// Whether a safe stored name can name a file: not when its last component is empty or "."
// ("d/", "d/.", "."), which name a folder.
bool names_a_file(const char* name);

// Whether `name` holds a byte that ends a field or the list in the header: TAB, CR, LF or 0x1A.
bool has_header_delimiter(const char* name);

// The names listed so far, each with the file it stands for; lookups take constant time.
class StoredNameIndex {
public:
    StoredNameIndex();

    // The file listed under the `length` bytes at `name`, or null when the name is new.
    const platform::FileIdentity* find(const char* name, int32_t length) const;
    void add(const char* name, int32_t length, platform::FileIdentity identity);

private:
    struct Entry {
        int32_t offset;  // into names_
        int32_t length;
        platform::FileIdentity identity;
    };

    int32_t slot_of(const char* name, int32_t length) const;
    void grow();

    Text names_;
    ZeroedArray<Entry> entries_;
    ZeroedArray<int32_t> slots_;  // open addressing: entry index + 1, 0 for an empty slot
};

}  // namespace zarvo
