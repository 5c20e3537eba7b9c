/*
 * Answers lookups between owner names and numbers from a colon-separated text database. The first
 * lookup of either kind reads the whole file and builds two arrays of the same lines, one sorted
 * by number and one by name, both pointing into one buffer of names. Later lookups are binary
 * searches in these arrays, which do not change again.
 */
#include "frontend/platform/owner_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/platform/file_handle.h"

namespace zarvo::platform {

namespace {

// A database larger than this is not one: what lies beyond is not read.
constexpr int32_t max_database_size = 64 << 20;
constexpr int id_field = 2;

// Reads the digits in [begin, end) as a decimal number; an empty range, a sign or a space fails,
// and `id` is then left unset. The limit is tested after each digit, so the 64-bit value cannot
// overflow: 4294967295 passes, 4294967296 does not.
bool parse_id(const char* begin, const char* end, uint32_t& id) {
    if (begin == end) return false;
    uint64_t value = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > UINT32_MAX) return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

ZeroedArray<char> read_whole(const char* path) {
    ZeroedArray<char> text;
    const FileHandle file(std::fopen(path, "rb"));
    if (file == nullptr) return text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        for (size_t k = 0; k < got && text.size() < max_database_size; ++k) text.push_back(chunk[k]);
        if (text.size() >= max_database_size) break;
    }
    return text;
}

}  // namespace

void OwnerNames::Database::load() {
    // Set before reading, so a file that cannot be opened counts as an empty database and is not
    // tried again.
    loaded_ = true;
    const ZeroedArray<char> text = read_whole(path_.data());
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* line_end = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (line_end == nullptr) line_end = end;
        // The fields up to the number; a line that lacks them, or whose name is empty or holds a
        // zero byte, names no one.
        const char* fields[id_field + 2] = {at};
        int found = 1;
        // Stops once the field after the number has begun, which also keeps the index within the
        // array. In "ann:x:1000:100" the fields start at "ann", "x", "1000" and "100", and the
        // number ends one before the last of these; a line without a colon after its number is
        // passed over.
        for (const char* c = at; c < line_end && found <= id_field + 1; ++c) {
            if (*c == ':') fields[found++] = c + 1;
        }
        const char* name_end = found > 1 ? fields[1] - 1 : at;
        uint32_t id = 0;
        if (found > id_field + 1 && name_end > at &&
            std::memchr(at, '\0', static_cast<size_t>(name_end - at)) == nullptr &&
            parse_id(fields[id_field], fields[id_field + 1] - 1, id)) {
            // An offset rather than a pointer, since names_ may move as it grows.
            lines_.push_back(Line{id, names_.size()});
            for (const char* c = at; c < name_end; ++c) names_.push_back(*c);
            names_.push_back('\0');
        }
        at = line_end + 1;
    }
    by_name_ = ZeroedArray<Line>(lines_.size());
    for (int32_t i = 0; i < lines_.size(); ++i) by_name_[i] = lines_[i];
    // By number, and by name; of the lines for one number or name, the first stays first.
    std::stable_sort(lines_.data(), lines_.data() + lines_.size(),
                     [](const Line& a, const Line& b) { return a.id < b.id; });
    const char* names = names_.data();
    std::stable_sort(by_name_.data(), by_name_.data() + by_name_.size(), [names](const Line& a, const Line& b) {
        return std::strcmp(names + a.name_offset, names + b.name_offset) < 0;
    });
}

// The result points into names_, so it lasts no longer than this database.
const char* OwnerNames::Database::name(uint32_t id) {
    if (!loaded_) load();
    const Line* begin = lines_.data();
    const Line* end = begin + lines_.size();
    const Line* found = std::lower_bound(begin, end, id, [](const Line& line, uint32_t key) { return line.id < key; });
    return found != end && found->id == id ? names_.data() + found->name_offset : "";
}

bool OwnerNames::Database::id(const char* name, uint32_t& id) {
    if (!loaded_) load();
    if (name[0] == '\0') return false;
    const char* names = names_.data();
    const Line* begin = by_name_.data();
    const Line* end = begin + by_name_.size();
    // Must order names as the sort in load() does, by strcmp. The search lands on the first of
    // equal names, which the stable sort kept in file order.
    const Line* found = std::lower_bound(begin, end, name, [names](const Line& line, const char* key) {
        return std::strcmp(names + line.name_offset, key) < 0;
    });
    if (found == end || std::strcmp(names + found->name_offset, name) != 0) return false;
    id = found->id;
    return true;
}

}  // namespace zarvo::platform
