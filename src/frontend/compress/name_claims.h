// The claims by which the listing notices two different entries that would take one place on
// extraction, of which only the first could ever be extracted.
#pragma once

#include <cstdint>
#include <cstring>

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

// What an entry is. Only a folder holds other entries; the rest are the leaves of a tree.
enum class EntryKind { File, Link, HardLink, Fifo, CharacterDevice, BlockDevice, Folder };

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

    // For an entry whose true stored name, `true_name`, holds bytes no header may hold (TAB, CR,
    // LF, 0x1A) and was claimed already: the name the header holds instead, claimed for the
    // entry. It is `true_name` with each of those bytes replaced by a byte that shows where one
    // was ('?', or, where that name is taken, '_', '#', ... and then mixes of them), so it has
    // the same length and the same folders, and it takes a place no other entry or folder of
    // the run takes. Called once every true name is claimed, so that no true name loses its
    // place to a substitute. False when every substitute is taken.
    bool claim_substitute(const char* true_name, EntryKind kind, platform::FileIdentity identity, Text& substitute);

private:
    StoredNameIndex places_;
};

}  // namespace zarvo
