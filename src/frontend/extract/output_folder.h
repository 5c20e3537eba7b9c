// The folder an archive is extracted into. The folder itself is the user's own and may be
// reached through symbolic links; below it, every folder is entered one name at a time from
// the one above and never through a link, so that a link inside it, made before the run or
// swapped in during it, is refused instead of followed.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

class OutputFolder {
public:
    // `output_dir` as the command line gives it: empty, or ending in '/'. Folders made below it
    // get `folder_permissions` less the creation mask.
    explicit OutputFolder(const char* output_dir, uint32_t folder_permissions = 0777);

    struct Place {
        platform::Lookup outcome = platform::Lookup::Failed;
        platform::Directory folder;  // when Found: the folder that holds the last component
        const char* leaf = nullptr;  // the last component of the stored name
        Text in_the_way;             // the path of what stopped the walk, as it is printed
        int error = 0;               // errno when Failed
    };

    // The folder that holds the last component of `stored_name`, a safe stored name. With
    // `create`, each missing folder on the way is made; without, a missing one ends the walk as
    // Missing. The folders one walk makes, each in the one before, are printed on one line: a
    // deep name costs output in proportion to its length, not to its length times its depth. A
    // name that ends in '/' is reached whole: the folder it names is made too, and given as the
    // leaf ".". Members decoded side by side reach their files through one OutputFolder, one at a
    // time.
    Place reach(const char* stored_name, bool create);

    // The folders below the output folder that this object made, in the order they were made (a
    // parent before its members). Folder i is the first created_length(i) bytes of
    // created_name(i), its path relative to the output folder; that text goes on to the deepest
    // folder made in the same walk, where it ends with a zero byte.
    int32_t created_count() const { return created_.size(); }
    const char* created_name(int32_t i) const { return created_names_.data() + walk_offsets_[created_[i].walk]; }
    int32_t created_length(int32_t i) const { return created_[i].length; }
    // Which folder it was when made, to tell it from one put in its place.
    platform::FileIdentity created_identity(int32_t i) const { return created_[i].identity; }
    // Whether folder i was made in folder i - 1, in the same walk.
    bool made_in_the_one_before(int32_t i) const { return i > 0 && created_[i].walk == created_[i - 1].walk; }

private:
    struct Created {
        int32_t walk;    // into walk_offsets_
        int32_t length;  // of its path, in the walk's text
        platform::FileIdentity identity;
    };
    // The folders one walk makes, one in the other, as they are reported.
    struct MadeRun {
        int32_t count = 0;
        size_t first_shown = 0;  // length of the first one's path as printed, in Place::in_the_way
        size_t last_shown = 0;
        int32_t last_length = 0;  // of the last one's path relative to the output folder
    };

    platform::Lookup open_base(bool create, int& error);
    // The folder just made, whose path is `length` bytes of the stored name and the whole of
    // `in_the_way` as printed.
    void note_created(MadeRun& run, const Text& in_the_way, int32_t length, platform::FileIdentity identity);
    // Prints the run's line and keeps the text of its walk; the next folder made starts a new run.
    void end_run(MadeRun& run, const Text& in_the_way, const char* name);

    Place reach_one(const char* stored_name, bool create);

    std::mutex mutex_;
    Text output_dir_;
    uint32_t folder_permissions_;
    platform::Directory base_;
    ZeroedArray<char> created_names_;    // the text of each walk that made folders, with its zero byte
    ZeroedArray<int32_t> walk_offsets_;  // into created_names_
    ZeroedArray<Created> created_;
};

}  // namespace zarvo
