// Extended attributes (ACLs among them, which Linux keeps as system.posix_acl_access and
// system.posix_acl_default) read from and written to the entries of a tree, always through the
// walk's descriptors: a file by its own descriptor, anything else by its name in a held folder
// (under /proc/self/fd, with the calls that never follow a link at the last name). A file
// system that keeps none has none to read, which is no failure.
#pragma once

#include <cstdint>

#include "base/zeroed_array.h"
#include "frontend/platform/file_system.h"

namespace zarvo::platform {

// The attributes of one entry, their names in increasing byte order.
class AttributeList {
public:
    int32_t count() const { return items_.size(); }
    const char* name(int32_t i) const { return bytes_.data() + items_[i].name; }
    int32_t name_length(int32_t i) const { return items_[i].name_length; }
    const char* value(int32_t i) const { return bytes_.data() + items_[i].value; }
    int32_t value_length(int32_t i) const { return items_[i].value_length; }

    void add(const char* name, int32_t name_length, const char* value, int32_t value_length);
    // Adds every attribute of `other`, in its order.
    void append(const AttributeList& other);
    void sort();
    void clear();

private:
    struct Item {
        int32_t name;  // offsets into bytes_
        int32_t name_length;
        int32_t value;
        int32_t value_length;
    };
    ZeroedArray<char> bytes_;  // each name and value followed by a zero byte
    ZeroedArray<Item> items_;
};

// Where an entry is: an open descriptor of it, or its name in a held folder (the folder itself
// when the name is null).
struct AttributeTarget {
    int fd = -1;                        // a descriptor of the entry itself, when not -1
    const Directory* folder = nullptr;  // otherwise the folder it is in, or the folder itself
    const char* name = nullptr;         // its name there; null for the folder itself
    const char* path = nullptr;         // the entry by its path, where neither is given
};

// Reads every attribute this process may read into `list`; false (errno in `error`) when they
// cannot be read. A file system that keeps none, or an entry that may have none, gives an empty
// list.
bool read_attributes(const AttributeTarget& target, AttributeList& list, int& error);

// Sets one attribute, creating or replacing it; false with errno in `error`.
bool write_attribute(const AttributeTarget& target, const char* name, const char* value, int32_t length, int& error);

// The attribute that holds a program's capabilities: a change of owner clears it, so it is
// written last.
inline constexpr char capability_attribute[] = "security.capability";

// Whether attribute `name` is in the namespace any user may write on the files they own: user.*.
bool is_user_attribute(const char* name);

}  // namespace zarvo::platform
