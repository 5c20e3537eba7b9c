/*
 * Appends each folder's name to one shared character array and notes its offset, so that entries
 * stay fixed in size.
 */
#include "frontend/archive/folder_list.h"

namespace zarvo {

void FolderList::add(const char* name, int32_t length, const EntryAttributes& attributes, int32_t position) {
    const int32_t offset = names_.size();
    for (int32_t k = 0; k < length; ++k) names_.push_back(name[k]);
    names_.push_back('\0');
    entries_.push_back(Entry{attributes, position, offset, length});
}

}  // namespace zarvo
