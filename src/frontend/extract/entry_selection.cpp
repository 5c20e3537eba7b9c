/*
 * Matches stored names against the requested ones; chooses marks the names that matched, so
 * report_unmatched is accurate only after every entry has been offered.
 */
#include "frontend/extract/entry_selection.h"

#include <cstring>

#include "frontend/report/messages.h"

namespace zarvo {

EntrySelection::EntrySelection(char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        size_t length = std::strlen(names[i]);
        while (length > 0 && names[i][length - 1] == '/') --length;
        // The pointer is kept, not the characters, so the caller's strings must outlive this
        // object.
        names_.push_back(Name{names[i], length, false});
    }
}

bool EntrySelection::chooses(const char* stored_name) {
    if (chooses_everything()) return true;
    bool chosen = false;
    for (int32_t i = 0; i < names_.size(); ++i) {
        Name& name = names_[i];
        // An empty name ("/" alone) would lie above every stored name, which none may.
        if (name.length == 0 || std::strncmp(stored_name, name.text, name.length) != 0) continue;
        // The equal bytes before it keep this index within the string: doc chooses doc/x but not
        // docs.
        const char after = stored_name[name.length];
        if (after == '\0' || after == '/') {
            // The loop goes on after a match: for a/b/c, both a and a/b must be marked.
            name.matched = true;
            chosen = true;
        }
    }
    return chosen;
}

int32_t EntrySelection::report_unmatched() const {
    int32_t unmatched = 0;
    for (int32_t i = 0; i < names_.size(); ++i) {
        if (names_[i].matched) continue;
        warn("%s: not in the archive\n", printable_name(names_[i].text).data());
        ++unmatched;
    }
    return unmatched;
}

}  // namespace zarvo
