#include "frontend/archive/stored_names.h"

#include <cstring>

namespace zarvo {

namespace {

bool is_dot_dot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

}  // namespace

bool is_safe_stored_name(const char* name) {
    if (name[0] == '\0' || name[0] == '/') return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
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
        if (length > 0 && !(length == 1 && component[0] == '.')) {
            if (place.size() > 1) append_text(place, "/");
            append_text(place, component, length);
        }
        component = *end == '/' ? end + 1 : end;
    }
    return place;
}

}  // namespace zarvo
