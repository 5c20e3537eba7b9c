#include "frontend/compress/name_claims.h"

#include <climits>
#include <cstring>

#include "base/fatal.h"
#include "frontend/archive/stored_names.h"

namespace zarvo {

namespace {

uint32_t name_hash(const char* name, int32_t length) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (int32_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

constexpr int32_t initial_slots = 64;

// The bytes a substitute puts where the header's delimiters were, the first the likeliest: none
// is '/' or '.', so a substitute has the folders of its true name and no component "." or "..".
constexpr char substitute_bytes[] = "?_#%+=~^-@,0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int32_t substitute_byte_count = sizeof(substitute_bytes) - 1;
// Substitutes tried for one name: each byte alone at every place, then mixes.
constexpr int32_t most_substitutes_tried = 4096;

bool is_header_delimiter(char c) { return c == '\t' || c == '\r' || c == '\n' || c == 0x1A; }

// Substitute number `k` of `true_name` into `out`: for k below the count of bytes, that byte at
// every place; beyond it, the digits of k in that base, one per place.
void make_substitute(const char* true_name, int32_t k, Text& out) {
    out = make_text();
    append_text(out, true_name);
    const bool uniform = k < substitute_byte_count;
    int32_t digits = k;
    for (char* c = out.data(); *c != '\0'; ++c) {
        if (!is_header_delimiter(*c)) continue;
        *c = substitute_bytes[uniform ? k : digits % substitute_byte_count];
        if (!uniform) digits /= substitute_byte_count;
    }
}

}  // namespace

StoredNameIndex::StoredNameIndex() : names_(make_text()), slots_(initial_slots) {}

// The slot holding `name`, or the empty slot where it would go.
int32_t StoredNameIndex::slot_of(const char* name, int32_t length) const {
    const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
    for (uint32_t slot = name_hash(name, length) & mask;; slot = (slot + 1) & mask) {
        const int32_t held = slots_[slot];
        if (held == 0) return static_cast<int32_t>(slot);
        const Entry& entry = entries_[static_cast<size_t>(held - 1)];
        if (entry.length == length &&
            std::memcmp(names_.data() + entry.offset, name, static_cast<size_t>(length)) == 0) {
            return static_cast<int32_t>(slot);
        }
    }
}

const NameClaim* StoredNameIndex::find(const char* name, int32_t length) const {
    const int32_t held = slots_[static_cast<size_t>(slot_of(name, length))];
    return held != 0 ? &entries_[static_cast<size_t>(held - 1)].claim : nullptr;
}

void StoredNameIndex::add(const char* name, int32_t length, const NameClaim& claim) {
    // At most half full, so that probes stay short and always meet an empty slot.
    if (2 * static_cast<int64_t>(entries_.size() + 1) > slots_.size()) grow();
    const int32_t offset = names_.size() > 0 ? names_.size() - 1 : 0;
    append_text(names_, name, static_cast<size_t>(length));
    entries_.push_back(Entry{offset, length, claim});
    slots_[static_cast<size_t>(slot_of(name, length))] = entries_.size();
}

void StoredNameIndex::grow() {
    if (slots_.size() > INT32_MAX / 2) fatal("Out of memory");
    slots_ = ZeroedArray<int32_t>(2 * slots_.size());
    const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
    for (int32_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[static_cast<size_t>(i)];
        uint32_t slot = name_hash(names_.data() + entry.offset, entry.length) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = i + 1;
    }
}

Claim StoredNameClaims::claim(const char* stored_name, EntryKind kind, platform::FileIdentity identity) {
    const Text place = place_of_stored_name(stored_name);
    const char* name = c_str(place);
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    const bool folder = kind == EntryKind::Folder;
    // The output folder itself: it holds everything, and no entry can be stored there.
    if (length == 0) return folder ? Claim{} : Claim{"stored name leads to no file"};
    for (int32_t end = 0; end < length; ++end) {
        if (name[end] != '/') continue;
        const NameClaim* held = places_.find(name, end);
        if (held != nullptr && !held->folder) return {"another entry is stored where its stored name needs a folder"};
    }
    if (const NameClaim* held = places_.find(name, length)) {
        if (held->folder && folder) return {nullptr, held->identity == identity};
        if (!held->folder && !folder && held->identity == identity) return {nullptr, true};
        return {held->folder ? "stored name is a folder of other entries" : "stored name already used by another file"};
    }
    for (int32_t end = 0; end < length; ++end) {
        if (name[end] == '/' && places_.find(name, end) == nullptr) places_.add(name, end, NameClaim{{}, true});
    }
    places_.add(name, length, NameClaim{identity, folder});
    return {};
}

bool StoredNameClaims::claim_substitute(const char* true_name, EntryKind kind, platform::FileIdentity identity,
                                        Text& substitute) {
    for (int32_t k = 0; k < most_substitutes_tried; ++k) {
        make_substitute(true_name, k, substitute);
        // The same entry in that place already would be another name of it, as good as taken.
        const Claim claimed = claim(substitute.data(), kind, identity);
        if (claimed.refusal == nullptr && !claimed.again) return true;
    }
    return false;
}

}  // namespace zarvo
