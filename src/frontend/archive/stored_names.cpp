/*
 * Judges names stored in an archive and turns them into relative places. The tests work on plain C
 * strings and keep no state between calls. refuses_stored_name joins them in a fixed order, path
 * rules first, then length and depth, then whether an entry names a file, and the first that fails
 * words the message. place_of_stored_name does no checking of its own and keeps a ".." component
 * as it stands.
 */
#include "frontend/archive/stored_names.h"

#include <cstring>

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

bool is_dot_dot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

enum class NameLimit { Within, TooLong, TooDeep };

// Depth is one more than the slashes, empty components included, so "a//b" counts as 3. The scan
// stops at the first limit passed, so an overlong name is not read to its end.
NameLimit name_limit_of(const char* name) {
    int32_t length = 0;
    int32_t depth = 1;
    for (const char* c = name; *c != '\0'; ++c) {
        if (++length > max_stored_name_length) return NameLimit::TooLong;
        if (*c == '/' && ++depth > max_stored_name_depth) return NameLimit::TooDeep;
    }
    return NameLimit::Within;
}

Text message_about(const char* opening, const char* name, const char* closing) {
    Text why = make_text();
    append_text(why, opening);
    append_text(why, printable_name(name).data());
    append_text(why, closing);
    return why;
}

}  // namespace

bool is_safe_stored_name(const char* name) {
    if (name[0] == '\0' || name[0] == '/') return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
        // The terminator closes a component as a slash does, so "a/.." is caught as well as
        // "a/../b", while "..a" passes.
        if (*c == '/' || *c == '\0') {
            if (is_dot_dot(component, static_cast<size_t>(c - component))) return false;
            if (*c == '\0') return true;
            component = c + 1;
        }
    }
}

bool names_a_file(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* last = slash != nullptr ? slash + 1 : name;
    // Turns away "a/", "a/." and "."; "a/.." passes here, so the ".." test must be made
    // separately.
    return last[0] != '\0' && std::strcmp(last, ".") != 0;
}

bool has_header_delimiter(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '\t' || *c == '\r' || *c == '\n' || *c == 0x1A) return true;
    }
    return false;
}

Text place_of_stored_name(const char* name) {
    Text place = make_text();
    for (const char* component = name; *component != '\0';) {
        const char* end = std::strchr(component, '/');
        if (end == nullptr) end = component + std::strlen(component);
        const size_t length = static_cast<size_t>(end - component);
        // Empty and "." components are dropped, so "a//./b/" gives "a/b" and "." gives an empty
        // place.
        if (length > 0 && !(length == 1 && component[0] == '.')) {
            // The slash waits for an earlier kept component, so "/a" gives "a".
            if (place.size() > 1) append_text(place, "/");
            append_text(place, component, length);
        }
        component = *end == '/' ? end + 1 : end;
    }
    return place;
}

// Null means within the limits; otherwise the result is a string literal the caller must not free.
const char* beyond_stored_name_limits(const char* name) {
    switch (name_limit_of(name)) {
        case NameLimit::Within: return nullptr;
        case NameLimit::TooLong: return "stored name longer than 4095 bytes";
        case NameLimit::TooDeep: return "stored name more than 1024 levels deep";
    }
    return nullptr;
}

// `why` is written only when the name is refused.
bool refuses_stored_name(const char* name, StoredNameUse use, Text& why) {
    // A folder of the record names a folder, and an older record's obeys the rules of the
    // header's names.
    const bool folder = use != StoredNameUse::Entry;
    const bool folder_fits_no_header =
        folder && ((use == StoredNameUse::Folder && has_header_delimiter(name)) || name[std::strlen(name) - 1] == '/');
    if (!is_safe_stored_name(name) || folder_fits_no_header) {
        why = message_about("Unsafe stored name \"", name, "\"");
        return true;
    }
    switch (name_limit_of(name)) {
        case NameLimit::Within: break;
        case NameLimit::TooLong:
            why = message_about("Stored name \"", name, "\" is longer than 4095 bytes");
            return true;
        case NameLimit::TooDeep:
            why = message_about("Stored name \"", name, "\" is more than 1024 levels deep");
            return true;
    }
    if (use == StoredNameUse::Entry && !names_a_file(name)) {
        why = message_about("Stored name \"", name, "\" names a folder, not a file");
        return true;
    }
    return false;
}

}  // namespace zarvo
