#include "frontend/extract/extraction_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/archive/stored_names.h"
#include "frontend/report/messages.h"

namespace zarvo {

using platform::Directory;
using platform::Lookup;

namespace {

// While the run makes its files in them, nobody else may enter the folders it made.
constexpr uint32_t private_folder_permissions = 0700;
constexpr uint32_t default_folder_permissions = 0777;

// What stopped the walk to a folder or a link's place.
void report_in_the_way(const OutputFolder::Place& place) {
    const Text shown = printable_name(place.in_the_way.data());
    if (place.outcome == Lookup::SymbolicLink) {
        warn("%s: symbolic link, not followed\n", shown.data());
    } else {
        warn("%s: %s\n", shown.data(), std::strerror(place.error != 0 ? place.error : ENOTDIR));
    }
}

}  // namespace

TreeCompletion::TreeCompletion(OutputFolder& output, const char* output_dir, const IntegrityRecord* record,
                               const RestorePolicy& policy, const AttributeRestorer& restorer)
    : output_(output), output_dir_(output_dir), record_(record), policy_(policy), restorer_(restorer) {
    if (record_ == nullptr) return;
    const FolderList& folders = record_->folders;
    for (int32_t i = 0; i < folders.count(); ++i) folders_by_name_.push_back(i);
    if (folders.count() > 0) {
        std::stable_sort(
            folders_by_name_.data(), folders_by_name_.data() + folders_by_name_.size(),
            [&folders](int32_t a, int32_t b) { return std::strcmp(folders.name(a), folders.name(b)) < 0; });
    }
}

uint32_t TreeCompletion::folder_creation_permissions(const IntegrityRecord* record) {
    // Without recorded permissions, folders are made as the user makes any folder, once and for all.
    return record != nullptr ? private_folder_permissions : default_folder_permissions;
}

Text TreeCompletion::path_of(const char* stored_name) const {
    Text path = make_text();
    append_text(path, output_dir_);
    append_text(path, stored_name);
    return path;
}

bool TreeCompletion::make_folders(EntrySelection& selection) {
    if (record_ == nullptr) return true;
    bool made_all = true;
    const FolderList& folders = record_->folders;
    for (int32_t i = 0; i < folders.count(); ++i) {
        const char* name = folders.name(i);
        if (!selection.chooses(name)) continue;
        Text why;
        if (refuses_stored_name(name, folder_name_use(record_->version), why)) {
            warn("%s: not created\n", why.data());
            made_all = false;
            continue;
        }
        // Reached whole: the folder itself is made too.
        Text whole = make_text();
        append_text(whole, name);
        append_text(whole, "/");
        const OutputFolder::Place place = output_.reach(whole.data(), true);
        if (place.outcome != Lookup::Found) {
            report_in_the_way(place);
            made_all = false;
        }
    }
    return made_all;
}

void TreeCompletion::add_link(int32_t entry, const char* stored_name, const char* target) {
    links_.push_back(PendingLink{entry, stored_name, targets_.size()});
    for (const char* c = target;; ++c) {
        targets_.push_back(*c);
        if (*c == '\0') break;
    }
}

bool TreeCompletion::make_links() {
    bool made_all = true;
    for (int32_t i = 0; i < links_.size(); ++i) {
        if (!make_link(links_[i])) made_all = false;
    }
    return made_all;
}

bool TreeCompletion::make_link(const PendingLink& link) {
    const Text path = path_of(link.stored_name);
    const Text shown = printable_name(path.data());
    const char* target = targets_.data() + link.target_offset;
    OutputFolder::Place place = output_.reach(link.stored_name, false);
    if (place.outcome == Lookup::Missing) place = output_.reach(link.stored_name, true);
    if (place.outcome != Lookup::Found) {
        report_in_the_way(place);
        return false;
    }
    int error = 0;
    if (place.folder.make_link(place.leaf, target, error)) {
        std::printf("Linking %s -> %s\n", shown.data(), printable_name(target).data());
        if (record_ != nullptr) {
            RestoreTarget made;
            made.folder = &place.folder;
            made.name = place.leaf;
            made.link = true;
            RestoreDetails details;
            details.recorded = &record_->entries[link.entry].attributes;
            details.owner = record_->entries[link.entry].owner;
            details.record = record_;
            details.xattrs = record_->xattrs_in(record_->extras_of(link.entry).xattrs);
            restorer_.restore(made, path.data(), details, 0);
        }
        return true;
    }
    if (error != EEXIST) {
        report_error(path.data(), error);
        return false;
    }
    // What is there stays; a link there is compared with the archive's.
    platform::PathKind kind = platform::PathKind::Other;
    Text existing = make_text();
    if (place.folder.entry_kind(place.leaf, kind, error) != Lookup::Found || kind != platform::PathKind::SymbolicLink) {
        warn("%s: exists and is not a symbolic link, not replaced\n", shown.data());
        return false;
    }
    if (!place.folder.read_link(place.leaf, existing, error)) {
        report_error(path.data(), error);
        return false;
    }
    if (std::strcmp(c_str(existing), target) != 0) {
        std::printf("Comparing link %s -> differ: it leads to %s, the archive's to %s\n", shown.data(),
                    printable_name(c_str(existing)).data(), printable_name(target).data());
        return false;
    }
    std::printf("Comparing link %s -> identical\n", shown.data());
    return true;
}

namespace {

// Orders names as strcmp does, for a name given by its length.
int compare_names(const char* a, size_t a_length, const char* b, size_t b_length) {
    const int common = std::memcmp(a, b, a_length < b_length ? a_length : b_length);
    if (common != 0) return common;
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

}  // namespace

int32_t TreeCompletion::recorded_folder(const char* name, size_t length) const {
    const FolderList& folders = record_->folders;
    const int32_t* begin = folders_by_name_.data();
    const int32_t* end = begin + folders_by_name_.size();
    const int32_t* found = std::lower_bound(begin, end, name, [&](int32_t index, const char* key) {
        return compare_names(folders.name(index), static_cast<size_t>(folders.name_length(index)), key, length) < 0;
    });
    if (found == end) return -1;
    const bool same =
        compare_names(folders.name(*found), static_cast<size_t>(folders.name_length(*found)), name, length) == 0;
    return same ? *found : -1;
}

Directory TreeCompletion::open_made_folder(int32_t i) const {
    Text name = make_text();
    append_text(name, output_.created_name(i), static_cast<size_t>(output_.created_length(i)));
    const OutputFolder::Place place = output_.reach(name.data(), false);
    Directory folder;
    int error = 0;
    if (place.outcome != Lookup::Found) {
        report_in_the_way(place);
    } else if (place.folder.open_subdirectory_to_change(place.leaf, folder, error) != Lookup::Found) {
        warn("%s: cannot set its permissions and time: %s\n", shown_path(i).data(),
             std::strerror(error != 0 ? error : ELOOP));
    } else if (folder.identity() != output_.created_identity(i)) {
        warn("%s: replaced while being extracted, its permissions and time are not set\n", shown_path(i).data());
        return Directory();
    }
    return folder;
}

void TreeCompletion::finish_folder(const Directory& folder, int32_t i) const {
    const int32_t index = recorded_folder(output_.created_name(i), static_cast<size_t>(output_.created_length(i)));
    RestoreDetails details;
    if (index >= 0) {
        details.recorded = &record_->folders.attributes(index);
        details.record = record_;
        if (index < record_->folder_extras.size()) {
            details.owner = record_->folder_extras[index].owner;
            details.xattrs = record_->xattrs_in(record_->folder_extras[index].xattrs);
        }
    }
    RestoreTarget target;
    target.fd = folder.fd();
    Text path = make_text();
    append_text(path, output_dir_);
    append_text(path, output_.created_name(i), static_cast<size_t>(output_.created_length(i)));
    restorer_.restore(target, path.data(), details, policy_.folder_permissions(details.recorded));
}

void TreeCompletion::finish_folders() {
    // Made public at once, the folders need nothing more.
    if (record_ == nullptr) return;
    // Last made first: a folder is made after the one it is in, so each is finished before the
    // one that holds it, which may then shut the run out. Folders made one in the other are
    // reached by name once, from the deepest, and climbed through "..", each checked to be the
    // folder made: a deep tree takes time in proportion to its depth, not to its square.
    Directory folder;  // folder i, opened to be changed, once reached
    for (int32_t i = output_.created_count() - 1; i >= 0; --i) {
        if (!folder.is_open()) folder = open_made_folder(i);
        if (!folder.is_open()) continue;
        // Before its own permissions are set, which may keep the run out of it.
        Directory up;
        int error = 0;
        if (output_.made_in_the_one_before(i) &&
            (folder.open_subdirectory_to_change("..", up, error) != Lookup::Found ||
             up.identity() != output_.created_identity(i - 1))) {
            up = Directory();
        }
        finish_folder(folder, i);
        folder = std::move(up);
    }
}

Text TreeCompletion::shown_path(int32_t i) const {
    Text path = make_text();
    append_text(path, output_dir_);
    append_text(path, output_.created_name(i), static_cast<size_t>(output_.created_length(i)));
    return printable_name(path.data());
}

}  // namespace zarvo
