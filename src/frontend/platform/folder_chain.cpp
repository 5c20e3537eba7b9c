#include "frontend/platform/folder_chain.h"

#include <algorithm>
#include <utility>

namespace zarvo::platform {

namespace {

// How a lookup of a folder ended, with the folder found held in `folder` and checked against
// `expected` when there is one.
Reach checked(Lookup lookup, const Directory& folder, const FileIdentity* expected, FileIdentity& found, int& error) {
    switch (lookup) {
        case Lookup::Found: break;
        case Lookup::Missing: return Reach::Missing;
        case Lookup::SymbolicLink:
        case Lookup::WrongKind: return Reach::Changed;
        case Lookup::Failed: return Reach::Failed;
    }
    if (!folder.identity(found, error)) return Reach::Failed;
    if (expected != nullptr && *expected != found) return Reach::Changed;
    return Reach::Reached;
}

}  // namespace

FolderChain::FolderChain(int32_t held) : held_count_(std::clamp(held, int32_t{2}, most_held)) {}

const Directory& FolderChain::current() const { return slot(depth() - 1); }

void FolderChain::clear() {
    while (depth() > 0) pop();
}

Reach FolderChain::start(const char* path, const FileIdentity* expected, int& error) {
    clear();
    Directory folder;
    FileIdentity found;
    const Reach reach = checked(Directory::open_path(path, folder, error), folder, expected, found, error);
    if (reach == Reach::Reached) push(path, found, std::move(folder));
    return reach;
}

Reach FolderChain::enter(const char* name, const FileIdentity* expected, int& error) {
    Directory folder;
    FileIdentity found;
    const Reach reach = checked(current().open_subdirectory(name, folder, error), folder, expected, found, error);
    if (reach == Reach::Reached) push(name, found, std::move(folder));
    return reach;
}

Reach FolderChain::leave_to(int32_t depth, int& error) {
    if (depth <= 0) {
        clear();
        return Reach::Reached;
    }
    while (this->depth() > depth + 1) pop();
    if (this->depth() <= depth) return Reach::Reached;
    if (!levels_[depth - 1].held) {
        const Reach reach = reopen(depth - 1, error);
        if (reach != Reach::Reached) {
            clear();
            return reach;
        }
    }
    pop();
    return Reach::Reached;
}

// The levels held open are always the deepest ones, one after another: a push lets go of the
// level `held_count_` above it, and going up opens the new deepest level again when it was let
// go.
void FolderChain::push(const char* name, FileIdentity identity, Directory&& folder) {
    const int32_t level = depth();
    if (level >= held_count_) {
        levels_[level - held_count_].held = false;
        slot(level) = Directory();
    }
    const int32_t offset = names_.size();
    for (const char* c = name; *c != '\0'; ++c) names_.push_back(*c);
    names_.push_back('\0');
    levels_.push_back(Level{identity, offset, true});
    slot(level) = std::move(folder);
}

void FolderChain::pop() {
    const int32_t level = depth() - 1;
    if (levels_[level].held) slot(level) = Directory();
    names_.resize(levels_[level].name_offset);
    levels_.resize(level);
}

Reach FolderChain::reopen(int32_t level, int& error) {
    Directory folder;
    FileIdentity found;
    Reach reach = Reach::Failed;
    if (levels_[level + 1].held) {
        reach = checked(slot(level + 1).open_parent(folder, error), folder, &levels_[level].identity, found, error);
    }
    // Or the level below was moved out of it, which may still be where it was.
    if (reach != Reach::Reached) reach = reopen_from_top(level, folder, error);
    if (reach != Reach::Reached) return reach;
    // Its slot is free: the one level that shared it is deeper than the deepest now.
    slot(level) = std::move(folder);
    levels_[level].held = true;
    return Reach::Reached;
}

Reach FolderChain::reopen_from_top(int32_t level, Directory& out, int& error) const {
    Directory folder;
    FileIdentity found;
    Reach reach = checked(Directory::open_path(names_.data() + levels_[0].name_offset, folder, error), folder,
                          &levels_[0].identity, found, error);
    for (int32_t k = 1; reach == Reach::Reached && k <= level; ++k) {
        Directory next;
        reach = checked(folder.open_subdirectory(names_.data() + levels_[k].name_offset, next, error), next,
                        &levels_[k].identity, found, error);
        folder = std::move(next);
    }
    if (reach == Reach::Reached) out = std::move(folder);
    return reach;
}

}  // namespace zarvo::platform
