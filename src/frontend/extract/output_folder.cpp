/*
 * Turns a stored name into an open folder and a last component, making missing folders on the way
 * when asked. reach takes the lock for the whole walk; reach_one opens the output folder once
 * through open_base, then steps down one component at a time. A walk's offset is noted at its
 * first new folder, but the text it points to is added only by end_run, so a run must be ended
 * before another starts. The base folder and the lists of made folders are shared between calls.
 */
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

void print_created(const char* path) { print_report("Created directory %s\n", printable_name(path).data()); }

// The component of `name` that starts at `begin`, copied into `out` with its terminator.
const char* next_component(const char* begin, Text& out) {
    // The result stands on the '/' or on the terminating zero; the caller tells a folder from the
    // leaf by which it is.
    const char* end = std::strchr(begin, '/');
    if (end == nullptr) end = begin + std::strlen(begin);
    out = make_text();
    append_text(out, begin, static_cast<size_t>(end - begin));
    return end;
}

// A Text's size counts its terminator: "out/a" has size 6 and length 5.
size_t length_of(const Text& text) { return text.size() > 0 ? static_cast<size_t>(text.size() - 1) : 0; }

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

void OutputFolder::note_created(MadeRun& run, const Text& in_the_way, int32_t length, platform::FileIdentity identity) {
    // The offset is the present end of created_names_, where end_run will put this run's text.
    // in_the_way has no '/' after the new folder yet, so its whole length is the path to print.
    if (run.count == 0) {
        run.first_shown = length_of(in_the_way);
        walk_offsets_.push_back(created_names_.size());
    }
    ++run.count;
    run.last_shown = length_of(in_the_way);
    run.last_length = length;
    created_.push_back(Created{walk_offsets_.size() - 1, length, identity});
}

void OutputFolder::end_run(MadeRun& run, const Text& in_the_way, const char* name) {
    if (run.count == 0) return;
    // Only the deepest path is kept, since the others are its beginnings. For "a/b/c.txt" with a
    // and b both made, the text is "a/b" and the lengths are 1 and 3.
    for (int32_t k = 0; k < run.last_length; ++k) created_names_.push_back(name[k]);
    created_names_.push_back('\0');
    Text last = make_text();
    append_text(last, in_the_way.data(), run.last_shown);
    if (run.count == 1) {
        print_created(last.data());
    } else {
        Text first = make_text();
        append_text(first, in_the_way.data(), run.first_shown);
        print_report("Created %d directories: %s to %s\n", static_cast<int>(run.count),
                     printable_name(first.data()).data(), printable_name(last.data()).data());
    }
    run = MadeRun();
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
        // A leading '/' is skipped, as cutting there would leave an empty path. As output_dir_
        // ends in '/', the last folder is made too: "x/y/" gives "x", then "x/y".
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
    const std::lock_guard<std::mutex> lock(mutex_);
    return reach_one(stored_name, create);
}

OutputFolder::Place OutputFolder::reach_one(const char* stored_name, bool create) {
    Place place;
    place.in_the_way = make_text();
    append_text(place.in_the_way, output_dir_.data());
    place.outcome = open_base(create, place.error);
    if (place.outcome != Lookup::Found) return as_folder_failure(place);
    const Directory* current = &base_;
    Directory held;
    Text component = make_text();
    MadeRun made;
    const char* at = stored_name;
    for (const char* end = next_component(at, component); *end == '/'; end = next_component(at, component)) {
        append_text(place.in_the_way, at, static_cast<size_t>(end - at));
        at = end + 1;
        if (component.size() <= 1) continue;  // "a//b" is "a/b"
        Directory next;
        bool made_here = false;
        place.outcome = current->open_subdirectory(component.data(), next, place.error);
        if (place.outcome == Lookup::Missing && create) {
            made_here = current->make_subdirectory(component.data(), folder_permissions_, place.error);
            // EEXIST means the name appeared after the first look, and the second open decides
            // whether it can be entered. Any other error ends the walk, once the folders made so
            // far are reported.
            if (!made_here && place.error != EEXIST) {
                end_run(made, place.in_the_way, stored_name);
                place.outcome = Lookup::Failed;
                return place;
            }
            place.outcome = current->open_subdirectory(component.data(), next, place.error);
        }
        const auto length = static_cast<int32_t>(end - stored_name);
        if (place.outcome != Lookup::Found) {
            // Made but then not found as a folder: something took its place at once.
            if (made_here) note_created(made, place.in_the_way, length, {});
            end_run(made, place.in_the_way, stored_name);
            return as_folder_failure(place);
        }
        if (made_here) {
            note_created(made, place.in_the_way, length, next.identity());
        } else {
            // A folder that was already there breaks the chain of new ones, so the run ends at the
            // one before.
            end_run(made, place.in_the_way, stored_name);
        }
        held = std::move(next);
        current = &held;
        append_text(place.in_the_way, "/");
    }
    end_run(made, place.in_the_way, stored_name);
    // The leaf points into stored_name, which must therefore outlive its use.
    place.leaf = at[0] != '\0' ? at : ".";
    // base_ must stay open for later walks, so a name without folders, such as "c.txt", gets a
    // duplicate; a deeper folder is handed over outright.
    place.folder = current == &held ? std::move(held) : base_.duplicate(place.error);
    if (!place.folder.is_open()) place.outcome = Lookup::Failed;
    return place;
}

}  // namespace zarvo
