// The folders from one folder named by the user down to the one being worked in, each entered
// from the one above it without following links, so that a folder swapped for a link, or moved
// away, is noticed instead of followed. Each level keeps the identity its folder had when it was
// entered, or was expected to have; a level left behind is reached again only as that folder.
//
// A tree may be far deeper than the descriptors a process may hold, so only the deepest levels
// are held open. A level that was let go is opened again, when the chain climbs back to it,
// through the ".." of the level below (which is never a link), or else from the top down by its
// names; either way it must be the folder it was.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo::platform {

// How reaching a folder of the chain ended.
enum class Reach {
    Reached,
    Missing,  // nothing of that name any more
    Changed,  // a link, something else than a folder, or another folder than the one expected
    Failed,   // errno in the caller's `error`
};

class FolderChain {
public:
    static constexpr int32_t most_held = 64;

    // At most `held` (2 to most_held) levels are held open at once.
    explicit FolderChain(int32_t held = most_held);

    int32_t depth() const { return levels_.size(); }
    // The deepest level's folder, always held open; the chain must not be empty.
    const Directory& current() const;
    FileIdentity identity(int32_t level) const { return levels_[level].identity; }

    // Drops every level and starts at the folder at `path`, the user's own, which may be reached
    // through links. With `expected`, it must be that folder. When not Reached, the chain is empty.
    Reach start(const char* path, const FileIdentity* expected, int& error);
    // Enters the folder `name` of the deepest level, never through a link; with `expected`, it
    // must be that folder. When not Reached, the chain is as it was.
    Reach enter(const char* name, const FileIdentity* expected, int& error);
    // Goes back up to `depth` levels, reaching the deepest of them again if it was let go. When
    // that fails, the chain is empty.
    Reach leave_to(int32_t depth, int& error);
    void clear();

private:
    struct Level {
        FileIdentity identity;
        int32_t name_offset;  // into names_; the path for the first level
        bool held;
    };

    Directory& slot(int32_t level) { return held_[level % held_count_]; }
    const Directory& slot(int32_t level) const { return held_[level % held_count_]; }
    void push(const char* name, FileIdentity identity, Directory&& folder);
    void pop();
    // Opens the let-go level `level` again from the level below it when that one is held, or
    // else from the top.
    Reach reopen(int32_t level, int& error);
    Reach reopen_from_top(int32_t level, Directory& out, int& error) const;

    int32_t held_count_;
    Directory held_[most_held];  // level k in held_[k % held_count_], when held
    ZeroedArray<Level> levels_;
    ZeroedArray<char> names_;  // each name followed by its zero byte
};

}  // namespace zarvo::platform
