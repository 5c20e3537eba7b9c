#include "frontend/platform/extended_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zarvo::platform {

namespace {

// A list or value that grows between asking its size and reading it is asked for again, this
// many times.
constexpr int read_attempts = 4;

// The name the calls take for a target given by folder and name: the folder's descriptor under
// /proc, which leads to the folder held, then the name.
struct TargetPath {
    char text[4096 + 64];
    explicit TargetPath(const AttributeTarget& target) {
        if (target.folder == nullptr) {
            std::snprintf(text, sizeof text, "%s", target.path != nullptr ? target.path : "");
        } else if (target.name == nullptr) {
            std::snprintf(text, sizeof text, "/proc/self/fd/%d", target.folder->fd());
        } else {
            std::snprintf(text, sizeof text, "/proc/self/fd/%d/%s", target.folder->fd(), target.name);
        }
    }
};

// An entry that can hold no attributes, or a file system that keeps none.
bool holds_none(int error) { return error == ENOTSUP || error == ENODATA; }

// A folder given alone is reached through its descriptor's name, a link that must be followed;
// an entry named in a folder never is.
bool follows(const AttributeTarget& target) { return target.folder != nullptr && target.name == nullptr; }

ssize_t list_names(const AttributeTarget& target, const TargetPath& path, char* buffer, size_t size) {
    if (target.fd >= 0) return ::flistxattr(target.fd, buffer, size);
    return follows(target) ? ::listxattr(path.text, buffer, size) : ::llistxattr(path.text, buffer, size);
}

ssize_t get_value(const AttributeTarget& target, const TargetPath& path, const char* name, char* buffer, size_t size) {
    if (target.fd >= 0) return ::fgetxattr(target.fd, name, buffer, size);
    return follows(target) ? ::getxattr(path.text, name, buffer, size) : ::lgetxattr(path.text, name, buffer, size);
}

// Reads what `read`(buffer, size) gives into `out`, asking its size first: most entries have no
// attributes, and that costs one call.
template <typename Read>
ssize_t read_sized(Read&& read, ZeroedArray<char>& out) {
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size <= 0) return size;
        out = ZeroedArray<char>(static_cast<int32_t>(size));
        const ssize_t got = read(out.data(), static_cast<size_t>(size));
        if (got >= 0 || errno != ERANGE) return got;
    }
    errno = ERANGE;
    return -1;
}

}  // namespace

void AttributeList::add(const char* name, int32_t name_length, const char* value, int32_t value_length) {
    Item item{bytes_.size(), name_length, 0, value_length};
    for (int32_t k = 0; k < name_length; ++k) bytes_.push_back(name[k]);
    bytes_.push_back('\0');
    item.value = bytes_.size();
    for (int32_t k = 0; k < value_length; ++k) bytes_.push_back(value[k]);
    bytes_.push_back('\0');
    items_.push_back(item);
}

void AttributeList::append(const AttributeList& other) {
    for (int32_t i = 0; i < other.count(); ++i) {
        add(other.name(i), other.name_length(i), other.value(i), other.value_length(i));
    }
}

void AttributeList::sort() {
    if (items_.size() < 2) return;
    const char* base = bytes_.data();
    std::sort(items_.data(), items_.data() + items_.size(),
              [base](const Item& a, const Item& b) { return std::strcmp(base + a.name, base + b.name) < 0; });
}

void AttributeList::clear() {
    bytes_.resize(0);
    items_.resize(0);
}

bool read_attributes(const AttributeTarget& target, AttributeList& list, int& error) {
    list.clear();
    const TargetPath path(target);
    ZeroedArray<char> names;
    const ssize_t listed =
        read_sized([&](char* buffer, size_t size) { return list_names(target, path, buffer, size); }, names);
    if (listed < 0) {
        error = errno;
        return holds_none(error);
    }
    ZeroedArray<char> value;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names.data() + at;
        const size_t length = strnlen(name, static_cast<size_t>(listed - at));
        at += static_cast<ssize_t>(length) + 1;
        if (length == 0) continue;
        const ssize_t got =
            read_sized([&](char* buffer, size_t size) { return get_value(target, path, name, buffer, size); }, value);
        if (got < 0) {
            // Gone since it was listed: there is nothing to keep.
            if (errno == ENODATA) continue;
            error = errno;
            return false;
        }
        list.add(name, static_cast<int32_t>(length), got > 0 ? value.data() : "", static_cast<int32_t>(got));
    }
    list.sort();
    return true;
}

bool write_attribute(const AttributeTarget& target, const char* name, const char* value, int32_t length, int& error) {
    const auto size = static_cast<size_t>(length);
    int result = 0;
    if (target.fd >= 0) {
        result = ::fsetxattr(target.fd, name, value, size, 0);
    } else {
        const TargetPath path(target);
        result = follows(target) ? ::setxattr(path.text, name, value, size, 0)
                                 : ::lsetxattr(path.text, name, value, size, 0);
    }
    if (result == 0) return true;
    error = errno;
    return false;
}

bool is_user_attribute(const char* name) { return std::strncmp(name, "user.", 5) == 0; }

}  // namespace zarvo::platform
