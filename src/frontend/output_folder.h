// The folder an archive is extracted into. The folder itself is the user's own and may be
// reached through symbolic links; below it, every folder is entered one name at a time from
// the one above and never through a link, so that a link inside it, made before the run or
// swapped in during it, is refused instead of followed.
#pragma once

#include "base/text.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

class OutputFolder {
public:
    // `output_dir` as the command line gives it: empty, or ending in '/'.
    explicit OutputFolder(const char* output_dir);

    struct Place {
        platform::Lookup outcome = platform::Lookup::Failed;
        platform::Directory folder;  // when Found: the folder that holds the last component
        const char* leaf = nullptr;  // the last component of the stored name
        Text in_the_way;             // the path of what stopped the walk, as it is printed
        int error = 0;               // errno when Failed
    };

    // The folder that holds the last component of `stored_name`, a safe stored name. With
    // `create`, each missing folder on the way is made and printed; without, a missing one
    // ends the walk as Missing.
    Place reach(const char* stored_name, bool create);

private:
    platform::Lookup open_base(bool create, int& error);

    Text output_dir_;
    platform::Directory base_;
};

}  // namespace zarvo
