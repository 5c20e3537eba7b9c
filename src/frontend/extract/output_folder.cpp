#include "frontend/extract/output_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "frontend/report/messages.h"

namespace zarvo {

using platform::Directory;
using platform::Lookup;

namespace {

void print_created(const char* path) { std::printf("Created directory %s\n", printable_name(path).data()); }

// The component of `name` that starts at `begin`, copied into `out` with its terminator.
const char* next_component(const char* begin, Text& out) {
    const char* end = std::strchr(begin, '/');
    if (end == nullptr) end = begin + std::strlen(begin);
    out = make_text();
    append_text(out, begin, static_cast<size_t>(end - begin));
    return end;
}

// Something other than a folder where a folder is needed is reported as such.
OutputFolder::Place as_folder_failure(OutputFolder::Place& place) {
    if (place.outcome == Lookup::WrongKind) {
        place.outcome = Lookup::Failed;
        place.error = ENOTDIR;
    }
    return std::move(place);
}

}  // namespace

OutputFolder::OutputFolder(const char* output_dir, uint32_t folder_permissions)
    : output_dir_(make_text()), folder_permissions_(folder_permissions) {
    append_text(output_dir_, output_dir);
}

void OutputFolder::note_created(const char* name, size_t length) {
    created_offsets_.push_back(created_names_.size());
    for (size_t k = 0; k < length; ++k) created_names_.push_back(name[k]);
    created_names_.push_back('\0');
}

Lookup OutputFolder::open_base(bool create, int& error) {
    if (base_.is_open()) return Lookup::Found;
    const char* path = output_dir_.data()[0] != '\0' ? output_dir_.data() : ".";
    Lookup found = Directory::open_path(path, base_, error);
    if (found != Lookup::Missing || !create) return found;
    // The folder named by the user is made the way the user named it, links and all.
    Text prefix = make_text();
    append_text(prefix, output_dir_.data());
    for (char* c = prefix.data(); *c != '\0'; ++c) {
        if (*c != '/' || c == prefix.data()) continue;
        *c = '\0';
        if (platform::make_directory(prefix.data(), error)) {
            print_created(prefix.data());
        } else if (error != EEXIST) {
            return Lookup::Failed;
        }
        *c = '/';
    }
    return Directory::open_path(path, base_, error);
}

OutputFolder::Place OutputFolder::reach(const char* stored_name, bool create) {
    Place place;
    place.in_the_way = make_text();
    append_text(place.in_the_way, output_dir_.data());
    place.outcome = open_base(create, place.error);
    if (place.outcome != Lookup::Found) return as_folder_failure(place);
    const Directory* current = &base_;
    Directory held;
    Text component = make_text();
    const char* at = stored_name;
    for (const char* end = next_component(at, component); *end == '/'; end = next_component(at, component)) {
        append_text(place.in_the_way, at, static_cast<size_t>(end - at));
        at = end + 1;
        if (component.size() <= 1) continue;  // "a//b" is "a/b"
        Directory next;
        place.outcome = current->open_subdirectory(component.data(), next, place.error);
        if (place.outcome == Lookup::Missing && create) {
            if (current->make_subdirectory(component.data(), folder_permissions_, place.error)) {
                print_created(place.in_the_way.data());
                note_created(stored_name, static_cast<size_t>(end - stored_name));
            } else if (place.error != EEXIST) {
                place.outcome = Lookup::Failed;
                return place;
            }
            place.outcome = current->open_subdirectory(component.data(), next, place.error);
        }
        if (place.outcome != Lookup::Found) return as_folder_failure(place);
        held = std::move(next);
        current = &held;
        append_text(place.in_the_way, "/");
    }
    place.leaf = at[0] != '\0' ? at : ".";
    place.folder = current == &held ? std::move(held) : base_.duplicate(place.error);
    if (!place.folder.is_open()) place.outcome = Lookup::Failed;
    return place;
}

}  // namespace zarvo
