// The listed files reached again to be read, in list order, the way the listing reached them:
// through the folders from the named input down, each entered from the one above it without
// following links and checked against the identity the listing saw, and then the file itself,
// which must be a regular file of its listed identity. A folder or file swapped for a link or
// for another one since it was listed is noticed instead of read, so that another user who owns
// part of the tree cannot make the run read a file the tree did not hold.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "frontend/compress/input_list.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/folder_chain.h"

namespace zarvo {

// What reaching a listed file again found.
struct ReachedFile {
    enum class State {
        Open,                   // `file` is open, the file listed
        Unreadable,             // gone or not readable: errno in `error`
        Changed,                // another kind of entry, or another file, is in its place
        BelowChangedFolder,     // a folder on its way changed (reported once)
        BelowUnreadableFolder,  // a folder on its way is gone or cannot be entered (reported once)
    };
    State state = State::Unreadable;
    FileHandle file;
    int error = 0;
};

class ListedTree {
public:
    // At most `held` folders are held open at once (see FolderChain).
    explicit ListedTree(const InputList& inputs, int32_t held = platform::FolderChain::most_held);

    // Entry `index`, a file, opened for reading; the first failure to reach a folder is reported
    // on standard error, under the folder's name.
    ReachedFile open_file(int32_t index);

private:
    enum class FolderState : uint8_t { Reachable, Changed, Unreadable };

    // The listed folder `folder` as the chain's deepest level, unless it or one above it is lost.
    FolderState reach(int32_t folder);
    FolderState lose(int32_t folder, platform::Reach reach, int error);
    // Empties the chain from `depth` levels down.
    void forget_from(int32_t depth);

    const InputList& inputs_;
    platform::FolderChain chain_;
    ZeroedArray<int32_t> chain_folders_;  // the listed folder at each level of the chain
    ZeroedArray<int32_t> level_of_;       // per listed folder: its level in the chain + 1, or 0
    ZeroedArray<FolderState> states_;     // per listed folder
    ZeroedArray<int32_t> way_;            // the folders still to enter, the deepest first
};

}  // namespace zarvo
