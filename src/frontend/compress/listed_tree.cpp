/*
 * Opens listed files for reading and keeps one chain of entered folders between calls, so that
 * files of neighbouring folders share the way already gone. open_file asks reach for the file's
 * folder; reach climbs to the nearest folder still in the chain, cuts the chain back to it and
 * enters the rest downwards. chain_folders_ and level_of_ mirror the chain and must change
 * together with it. A folder that fails goes through lose, and its state then answers for what is
 * listed below it.
 */
#include "frontend/compress/listed_tree.h"

#include <cerrno>
#include <cstring>

#include "frontend/report/messages.h"

namespace zarvo {

using platform::Lookup;
using platform::Reach;

ListedTree::ListedTree(const InputList& inputs, int32_t held)
    : inputs_(inputs), chain_(held), level_of_(inputs.listed_folder_count()), states_(inputs.listed_folder_count()) {}

void ListedTree::forget_from(int32_t depth) {
    // The levels are cleared before the resize, while chain_folders_ still names their folders.
    // With three folders held and depth 1, the second and third go back to level 0.
    for (int32_t level = depth; level < chain_folders_.size(); ++level) level_of_[chain_folders_[level]] = 0;
    if (depth < chain_folders_.size()) chain_folders_.resize(depth);
}

// The state stored here keeps the report to one per folder, since reach returns it before trying
// the folder again.
ListedTree::FolderState ListedTree::lose(int32_t folder, Reach reach, int error) {
    const Text shown = printable_name(inputs_.listed_folder(folder).path);
    if (reach == Reach::Changed) {
        warn("%s: folder changed while being archived; the files listed in it are stored as 255\n", shown.data());
        states_[folder] = FolderState::Changed;
    } else {
        warn("%s: cannot be read (%s); the files listed in it are stored as 255\n", shown.data(),
             std::strerror(reach == Reach::Missing ? ENOENT : error));
        states_[folder] = FolderState::Unreadable;
    }
    return states_[folder];
}

ListedTree::FolderState ListedTree::reach(int32_t folder) {
    // Up from the folder to the deepest one the chain holds, or to the named input.
    way_.resize(0);
    int32_t above = folder;
    while (above >= 0 && level_of_[above] == 0) {
        if (states_[above] != FolderState::Reachable) return states_[above];
        way_.push_back(above);
        above = inputs_.listed_folder(above).parent;
    }
    // A level is its index plus one, so it is also the count of levels to keep. With a, a/b and
    // a/b/c in the chain and a/d wanted, kept is 1 and only a/d is entered.
    const int32_t kept = above >= 0 ? level_of_[above] : 0;
    int error = 0;
    if (chain_.depth() > kept) {
        forget_from(kept);
        const Reach back = chain_.leave_to(kept, error);
        if (back != Reach::Reached) {
            // The folder the chain went back to is not the one listed any more; what else needs
            // it will meet it as lost, the rest is reached again from its named input.
            lose(above, back, error);
            forget_from(0);
            // This call enters nothing: it climbs to `above`, now marked as lost, and returns that
            // state.
            return reach(folder);
        }
    }
    for (int32_t k = way_.size() - 1; k >= 0; --k) {
        const int32_t next = way_[k];
        const ListedFolder listed = inputs_.listed_folder(next);
        const Reach entered = chain_.depth() == 0
                                  ? chain_.start(listed.path, &listed.identity, error)
                                  : chain_.enter(std::strrchr(listed.path, '/') + 1, &listed.identity, error);
        // Folders entered before the failure stay recorded, so a later call can start from them.
        if (entered != Reach::Reached) return lose(next, entered, error);
        chain_folders_.push_back(next);
        level_of_[next] = chain_.depth();
    }
    return FolderState::Reachable;
}

ReachedFile ListedTree::open_file(int32_t index) {
    const InputEntry entry = inputs_.entry(index);
    ReachedFile reached;
    std::FILE* file = nullptr;
    if (entry.folder < 0) {
        // Named on the command line, it is opened as named, through links too.
        file = platform::open_regular_file(entry.path, reached.error, true);
        if (file == nullptr) {
            reached.state = reached.error != 0 ? ReachedFile::State::Unreadable : ReachedFile::State::Changed;
            return reached;
        }
    } else {
        switch (reach(entry.folder)) {
            case FolderState::Reachable: break;
            case FolderState::Changed: reached.state = ReachedFile::State::BelowChangedFolder; return reached;
            case FolderState::Unreadable: reached.state = ReachedFile::State::BelowUnreadableFolder; return reached;
        }
        switch (chain_.current().open_file(std::strrchr(entry.path, '/') + 1, file, reached.error)) {
            case Lookup::Found: break;
            case Lookup::Missing:
            case Lookup::Failed: reached.state = ReachedFile::State::Unreadable; return reached;
            case Lookup::SymbolicLink:
            case Lookup::WrongKind: reached.state = ReachedFile::State::Changed; return reached;
        }
    }
    reached.file.reset(file);
    // The identity is taken from the open file, not from its path, so what is compared is what
    // will be read.
    reached.state =
        platform::identity_of(file) == entry.identity ? ReachedFile::State::Open : ReachedFile::State::Changed;
    if (reached.state != ReachedFile::State::Open) reached.file.reset();
    return reached;
}

}  // namespace zarvo
