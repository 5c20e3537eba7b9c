/*
 * Builds the list of files to archive, as header lines and as matching full paths. normalise_input
 * cleans an argument and finds where its stored names begin; add_path then sends it through
 * add_entry, which hands files to add_file and directories to walk_directory, which calls
 * add_entry again for each member. name_start is passed down unchanged, so it must index the path
 * that normalise_input returned. file_list_, path_list_ and file_count_ grow together at the end
 * of add_file, once every check has passed, which keeps their entries in step.
 */
#include "frontend/input_list.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "frontend/messages.h"
#include "frontend/platform/file_system.h"

namespace zarvo {

namespace {

// Bytes the header uses as delimiters; a stored name holding one would break its list line.
bool is_header_delimiter(char c) { return c == '\t' || c == '\r' || c == '\n' || c == 0x1A; }

// Checks the stored part of the path only; a tab in a folder before name_start does no harm, as it
// never reaches the header.
bool header_can_hold(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) {
        if (is_header_delimiter(*c)) return false;
    }
    return true;
}

// Named as "..", a folder would store every name with a leading "../", which no extraction may
// create: it is named by its real path instead, so that its names start with its own name.
void name_by_real_folder(NormalisedInput& input) {
    Text real = make_text();
    // On failure the input keeps its ".." name, and add_file judges the names that result.
    if (!platform::append_canonical_path(input.path.data(), real)) return;
    // The root resolves to "/", which like a named "/" loses its separator and lists nothing.
    if (std::strcmp(real.data(), "/") == 0) real.data()[0] = '\0';
    const char* slash = std::strrchr(real.data(), '/');
    input.path = std::move(real);
    // `slash` was taken from `real` before the move, so this subtraction needs the move to hand
    // over the same buffer. For "/srv/data" the slash is at 4 and name_start becomes 5, giving
    // names that start with "data".
    input.name_start = slash != nullptr ? static_cast<int32_t>(slash - input.path.data()) + 1 : 0;
}

}  // namespace

// "dir/sub//" becomes "dir/sub" with name_start 4, so its files are stored as "sub/...". A slash
// decides before a drive letter does: "c:notes" starts at 2, "c:/x/notes" at 5. An argument of
// separators alone becomes empty.
NormalisedInput normalise_input(const char* argument, platform::PathSyntax syntax) {
    NormalisedInput input{make_text(), 0};
    auto separates = [syntax](char c) { return c == '/' || (syntax.backslash_separates && c == '\\'); };
    size_t length = std::strlen(argument);
    while (length > 0 && separates(argument[length - 1])) --length;
    append_text(input.path, argument, length);
    char* path = input.path.data();
    for (size_t i = 0; i < length; ++i) {
        if (separates(path[i])) path[i] = '/';
    }
    if (const char* slash = std::strrchr(path, '/')) {
        input.name_start = static_cast<int32_t>(slash - path) + 1;
    } else if (syntax.drive_letters && length >= 2 && path[1] == ':') {
        input.name_start = 2;
    }
    if (std::strcmp(path + input.name_start, "..") == 0) name_by_real_folder(input);
    return input;
}

InputList::InputList() : file_list_(make_text()), path_list_(make_text()) {}

int32_t InputList::add_path(const char* path, int32_t name_start) { return add_entry(path, name_start, false); }

// Steps from one terminating zero to the next, file_count_ times. Take the pointers only after the
// last add_path, since appending to path_list_ may move its text.
ZeroedArray<const char*> InputList::paths() const {
    ZeroedArray<const char*> paths(file_count_);
    const char* p = path_list_.data();
    for (int32_t i = 0; i < file_count_; ++i) {
        paths[i] = p;
        p += std::strlen(p) + 1;
    }
    return paths;
}

void InputList::leave_out(const char* path, const char* reason) {
    warn("%s: %s, not archived\n", printable_name(path).data(), reason);
    ++left_out_;
}

int32_t InputList::add_entry(const char* path, int32_t name_start, bool is_member) {
    const platform::PathAttributes attributes = platform::query_path(path);
    switch (attributes.kind) {
        // Only walk_directory passes is_member as true, so an unreadable member is reported here,
        // while for a named input the 0 is the only sign.
        case platform::PathKind::Unreadable:
            if (is_member) leave_out(path, std::strerror(attributes.error));
            return 0;
        case platform::PathKind::Directory: return walk_directory(path, name_start, attributes.identity);
        case platform::PathKind::RegularFile: return add_file(path, name_start);
        case platform::PathKind::Other: leave_out(path, "not a regular file"); return 0;
    }
    return 0;
}

// Compares identities, not paths, because a link reaches the same directory under another name.
// Only directories on the current way down count: two sibling links to one folder are both walked.
int32_t InputList::walk_directory(const char* path, int32_t name_start, platform::FileIdentity identity) {
    for (int32_t i = 0; i < walk_path_.size(); ++i) {
        if (walk_path_[i] == identity) {
            leave_out(path, "link leads back into the tree");
            return 0;
        }
    }
    platform::DirectoryListing listing;
    int error = 0;
    if (!platform::list_directory(path, listing, error)) {
        leave_out(path, std::strerror(error));
        return 0;
    }
    // Pushed only once the listing has succeeded, so the early returns above leave walk_path_ as
    // it was; the resize below takes off this one entry.
    walk_path_.push_back(identity);
    int32_t added = 0;
    for (int32_t i = 0; i < listing.count(); ++i) {
        Text member = make_text();
        append_text(member, path);
        append_text(member, "/");
        append_text(member, listing.name(i));
        added += add_entry(member.data(), name_start, true);
    }
    walk_path_.resize(walk_path_.size() - 1);
    return added;
}

int32_t InputList::add_file(const char* path, int32_t name_start) {
    const char* stored_name = path + name_start;
    if (!header_can_hold(stored_name)) {
        leave_out(path, "name contains a tab, CR, LF or 0x1A byte");
        return 0;
    }
    // A name that extraction would refuse is never stored.
    if (!is_safe_stored_name(stored_name)) {
        leave_out(path, "unsafe stored name");
        return 0;
    }
    int error = 0;
    // Identity and size are both taken from this one open file, so they describe the same file
    // even if the path is replaced meanwhile.
    std::FILE* file = platform::open_regular_file(path, error);
    if (file == nullptr) {
        leave_out(path, error != 0 ? std::strerror(error) : "not a regular file");
        return 0;
    }
    const platform::FileIdentity identity = platform::identity_of(file);
    const bool measured = fseeko(file, 0, SEEK_END) == 0;
    const int64_t size = measured ? static_cast<int64_t>(ftello(file)) : -1;
    std::fclose(file);
    if (has_replaced_archive_ && identity == replaced_archive_) {
        leave_out(path, "archive being written");
        return 0;
    }
    // The largest size accepted is 2147483647, which an int32_t can still hold; -1 stands for a
    // failed seek or ftello.
    if (size < 0 || size > INT32_MAX) {
        leave_out(path, size < 0 ? "size cannot be read" : "2 GiB or larger");
        return 0;
    }
    // The same file named twice is listed twice, as asked; a different one under a name already
    // listed could never be extracted.
    const int32_t name_length = static_cast<int32_t>(std::strlen(stored_name));
    // A null result means that the name is new. The same identity passes and is listed again, but
    // the index keeps its single entry.
    const platform::FileIdentity* listed = stored_names_.find(stored_name, name_length);
    if (listed != nullptr && !(*listed == identity)) {
        leave_out(path, "stored name already used by another file");
        return 0;
    }
    if (listed == nullptr) stored_names_.add(stored_name, name_length, identity);
    // 1500 bytes stored as "sub/a" give "1500", a tab, "sub/a" and CR LF. The longest field, ten
    // digits with tab and zero, takes 12 of the 16 bytes.
    char size_field[16];
    std::snprintf(size_field, sizeof size_field, "%ld\t", static_cast<long>(size));
    append_text(file_list_, size_field);
    append_text(file_list_, stored_name);
    append_text(file_list_, "\r\n");
    // The length includes the terminating zero, which paths() needs to tell one path from the
    // next.
    append_text(path_list_, path, std::strlen(path) + 1);
    ++file_count_;
    return 1;
}

}  // namespace zarvo
