// The folder an archive is extracted into. The folder itself is the user's own and may be
// reached through symbolic links; below it, every folder is entered one name at a time from
// the one above and never through a link, so that a link inside it, made before the run or
// swapped in during it, is refused instead of followed.
#pragma once

#include <cstdint>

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
    // `create`, each missing folder on the way is made and printed; without, a missing one
    // ends the walk as Missing. A name that ends in '/' is reached whole: the folder it names
    // is made too, and given as the leaf ".".
    Place reach(const char* stored_name, bool create);

    // The folders below the output folder that this object made, each by its path relative to
    // the output folder, in the order they were made (a parent before its members).
    int32_t created_count() const { return created_offsets_.size(); }
    const char* created(int32_t i) const { return created_names_.data() + created_offsets_[i]; }

private:
    platform::Lookup open_base(bool create, int& error);
    void note_created(const char* name, size_t length);

    Text output_dir_;
    uint32_t folder_permissions_;
    platform::Directory base_;
    ZeroedArray<char> created_names_;  // each followed by its zero byte
    ZeroedArray<int32_t> created_offsets_;
};

}  // namespace zarvo
