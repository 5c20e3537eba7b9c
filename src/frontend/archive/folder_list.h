// The folders of a tree, as the listing meets them and the integrity record keeps them: empty
// folders have no other trace in an archive, and every folder's permissions and time are given
// back from here.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "frontend/archive/entry_attributes.h"

namespace zarvo {

// The folders in the order they were met.
class FolderList {
public:
    int32_t count() const { return entries_.size(); }
    const char* name(int32_t i) const { return names_.data() + entries_[i].name_offset; }
    int32_t name_length(int32_t i) const { return entries_[i].name_length; }
    const EntryAttributes& attributes(int32_t i) const { return entries_[i].attributes; }
    // How many header entries come before the folder in the walk that met it.
    int32_t position(int32_t i) const { return entries_[i].position; }

    // `name` holds `length` bytes, none of them zero.
    void add(const char* name, int32_t length, const EntryAttributes& attributes, int32_t position);
    // When entries before it are taken out of the list.
    void set_position(int32_t i, int32_t position) { entries_[i].position = position; }

private:
    struct Entry {
        EntryAttributes attributes;
        int32_t position;
        int32_t name_offset;  // into names_, where each name is followed by a zero byte
        int32_t name_length;
    };

    ZeroedArray<Entry> entries_;
    ZeroedArray<char> names_;
};

}  // namespace zarvo
