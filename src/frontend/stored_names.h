// Stored names: the rule that keeps every extracted file inside its output folder, which the
// listing applies too, and the claims by which the listing notices two different entries that
// would take one place on extraction, of which only the first could ever be extracted.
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

// Where on extraction an entry of a stored name lands, as a name: its "." and empty components
// taken out ("./f" and "f//." are "f", "." is "", the output folder itself).
Text place_of_stored_name(const char* name);

// What holds a place: an entry (a file or a link, the leaves of a tree), or a folder, named or
// needed on the way to an entry.
struct NameClaim {
    platform::FileIdentity identity;  // of an entry
    bool folder = false;
};

// Names with what holds them; lookups take constant time.
class StoredNameIndex {
public:
    StoredNameIndex();

    // What holds the `length` bytes at `name`, or null when the name is new.
    const NameClaim* find(const char* name, int32_t length) const;
    void add(const char* name, int32_t length, const NameClaim& claim);

private:
    struct Entry {
        int32_t offset;  // into names_
        int32_t length;
        NameClaim claim;
    };

    int32_t slot_of(const char* name, int32_t length) const;
    void grow();

    Text names_;
    ZeroedArray<Entry> entries_;
    ZeroedArray<int32_t> slots_;  // open addressing: entry index + 1, 0 for an empty slot
};

enum class EntryKind { File, Link, Folder };

// The places the entries of one archive take on extraction. Two different entries whose names
// lead to one place cannot both be stored ("./f" and "f"), nor an entry where another one needs a
// folder (the file "a" beside "a/b"): extraction could restore only one of them. The same file
// may be listed twice, and folders of one name from several inputs merge.
class StoredNameClaims {
public:
    // Null when an entry of `kind` may be stored under `stored_name`, which then holds its place
    // and every folder on the way to it; otherwise why it may not.
    const char* claim(const char* stored_name, EntryKind kind, platform::FileIdentity identity);

private:
    StoredNameIndex places_;
};

}  // namespace zarvo
