// The claims by which the listing notices two different entries that would take one place on
// extraction, of which only the first could ever be extracted.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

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

// How a claim ended: the place is the entry's, or it already was, or why it may not be.
struct Claim {
    const char* refusal = nullptr;
    bool again = false;  // the same file, or the same folder, already holds the place
};

// The places the entries of one archive take on extraction. Two different entries whose names
// lead to one place cannot both be stored ("./f" and "f"), nor an entry where another one needs a
// folder (the file "a" beside "a/b"): extraction could restore only one of them. The same file
// or folder in the place it already holds is claimed again, to be stored once; different folders
// of one name from several inputs merge.
class StoredNameClaims {
public:
    // No refusal when an entry of `kind` may be stored under `stored_name`, which then holds its
    // place and every folder on the way to it; otherwise why it may not.
    Claim claim(const char* stored_name, EntryKind kind, platform::FileIdentity identity);

private:
    StoredNameIndex places_;
};

}  // namespace zarvo
