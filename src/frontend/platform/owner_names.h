// The names of numeric owners, for the integrity record: a reader on another machine may know a
// user by name under another number. They come from the local databases, /etc/passwd and
// /etc/group, read once each on first use. The C library's lookups (getpwuid_r and the like) are
// not used: in a static program they load the system's name-service modules at run time, which
// must come from the very C library it was linked with, and may fail or worse on any other.
// Users known only to a directory service therefore get no name; their numbers are kept.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"

namespace zarvo::platform {

class OwnerNames {
public:
    explicit OwnerNames(const char* users_path = "/etc/passwd", const char* groups_path = "/etc/group")
        : users_{users_path}, groups_{groups_path} {}

    // The name of user `uid` (group `gid`); "" when the database has none. The first line for
    // a number counts, as for the C library's lookups.
    const char* user(uint32_t uid) { return users_.name(uid); }
    const char* group(uint32_t gid) { return groups_.name(gid); }
    // The number of the user (group) called `name` here; false when the database has no such
    // name. The first line of a name counts.
    bool uid_of(const char* name, uint32_t& uid) { return users_.id(name, uid); }
    bool gid_of(const char* name, uint32_t& gid) { return groups_.id(name, gid); }

private:
    // One database: lines of name:password:number:..., sorted by number once read.
    class Database {
    public:
        explicit Database(const char* path) : path_(make_text()) { append_text(path_, path); }
        const char* name(uint32_t id);
        bool id(const char* name, uint32_t& id);

    private:
        struct Line {
            uint32_t id;
            int32_t name_offset;  // into names_, each name followed by a zero byte
        };
        void load();

        Text path_;
        bool loaded_ = false;
        ZeroedArray<Line> lines_;    // by number
        ZeroedArray<Line> by_name_;  // the same lines by name
        ZeroedArray<char> names_;
    };

    Database users_;
    Database groups_;
};

}  // namespace zarvo::platform
