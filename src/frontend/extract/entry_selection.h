// The entries an extraction is asked for by the names after its output folder: an entry is
// chosen when its stored name equals one of them or lies under it (the name, then '/'). The
// match is on bytes: a trailing '/' of a name is dropped, and there are no wildcards, no case
// folding and no resolving through links. Without names, every entry is chosen.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"

namespace zarvo {

class EntrySelection {
public:
    // `names` as the command line gives them.
    EntrySelection(char* const* names, int count);

    bool chooses_everything() const { return names_.size() == 0; }
    // Whether the entry or folder `stored_name` is chosen; the names that choose it are marked.
    bool chooses(const char* stored_name);
    // Reports on standard error every name that chose nothing; returns how many there were.
    int32_t report_unmatched() const;

private:
    struct Name {
        const char* text;  // as given, for messages
        size_t length;     // without its trailing '/'s
        bool matched;
    };

    ZeroedArray<Name> names_;
};

}  // namespace zarvo
