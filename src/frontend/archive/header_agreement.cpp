/*
 * Checks one entry's recorded kind, holes, link target and true name against the header's size and
 * name, failing at the first disagreement.
 */
#include "frontend/archive/header_agreement.h"

#include <cstring>
#include <span>

namespace zarvo {

namespace {

bool is_header_delimiter(char c) { return c == '\t' || c == '\r' || c == '\n' || c == 0x1A; }

}  // namespace

// A true name "a", TAB, "b" fits "a_b" but neither "a/b" nor "a.b"; "a_b" fails against itself,
// since nothing differs.
bool may_be_true_name(const char* true_name, int32_t true_length, const char* substitute) {
    if (static_cast<size_t>(true_length) != std::strlen(substitute)) return false;
    bool differs = false;
    for (int32_t k = 0; k < true_length; ++k) {
        if (true_name[k] == substitute[k]) continue;
        // A '/' or '.' put there would give the substitute other folders than its true name.
        if (!is_header_delimiter(true_name[k]) || substitute[k] == '/' || substitute[k] == '.') return false;
        differs = true;
    }
    return differs;
}

bool entry_fits_header(const IntegrityRecord& record, const StoredFiles& stored, int32_t i) {
    const int64_t size = stored.sizes[i];
    const EntryExtras& extras = record.extras_of(i);
    if (!kind_has_content(record.entries[i].kind) && size != 0) return false;
    const std::span<const Hole> holes = record.holes_in(extras.holes);
    // Parsing keeps holes ascending and apart, so the last one's end bounds them all: offset 4096
    // and length 4096 need a size of 8192.
    if (!holes.empty() && holes.back().offset + holes.back().length > size) return false;
    if (extras.link_target.length > 0 && extras.link_target.length != size) return false;
    return extras.true_name.length == 0 ||
           may_be_true_name(record.text(extras.true_name), extras.true_name.length, stored.names[i]);
}

}  // namespace zarvo
