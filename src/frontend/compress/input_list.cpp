#include "frontend/compress/input_list.h"

#include <cstdio>
#include <cstring>

#include "frontend/archive/archive_header.h"
#include "frontend/platform/file_system.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

// Named as "..", a folder would store every name with a leading "../", which no extraction may
// create: it is named by its real path instead, so that its names start with its own name.
void name_by_real_folder(NormalisedInput& input) {
    Text real = make_text();
    if (!platform::append_canonical_path(input.path.data(), real)) return;
    // The root resolves to "/", which like a named "/" loses its separator and lists nothing.
    if (std::strcmp(real.data(), "/") == 0) real.data()[0] = '\0';
    const char* slash = std::strrchr(real.data(), '/');
    input.path = std::move(real);
    input.name_start = slash != nullptr ? static_cast<int32_t>(slash - input.path.data()) + 1 : 0;
}

}  // namespace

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

InputList::InputList() = default;

int32_t InputList::add_path(const char* path, int32_t name_start) { return add_entry(path, name_start, false); }

InputEntry InputList::entry(int32_t i) const {
    const Entry& e = entries_[i];
    const char* path = paths_.data() + e.path_offset;
    const char* target = e.target_offset >= 0 ? link_targets_.data() + e.target_offset : nullptr;
    return InputEntry{path + e.name_start, path, target, e.size, e.kind, e.attributes, e.identity, e.named};
}

void InputList::leave_out(const char* path, const char* reason) {
    warn("%s: %s, not archived\n", printable_name(path).data(), reason);
    ++left_out_;
}

int32_t InputList::add_entry(const char* path, int32_t name_start, bool is_member) {
    platform::PathAttributes attributes = is_member ? platform::query_entry(path) : platform::query_path(path);
    if (!is_member && attributes.kind == platform::PathKind::Unreadable) {
        // A named link that leads nowhere cannot be followed: it is kept as the link it is.
        const platform::PathAttributes entry = platform::query_entry(path);
        if (entry.kind != platform::PathKind::SymbolicLink) return 0;
        attributes = entry;
    }
    switch (attributes.kind) {
        case platform::PathKind::Unreadable:
            if (is_member) leave_out(path, std::strerror(attributes.error));
            return 0;
        case platform::PathKind::Directory: return walk_directory(path, name_start, attributes);
        case platform::PathKind::RegularFile: return add_file(path, name_start, !is_member);
        case platform::PathKind::SymbolicLink: return add_link(path, name_start, attributes);
        case platform::PathKind::Other: leave_out(path, "not a regular file"); return 0;
    }
    return 0;
}

int32_t InputList::walk_directory(const char* path, int32_t name_start, const platform::PathAttributes& folder) {
    for (int32_t i = 0; i < walk_path_.size(); ++i) {
        if (walk_path_[i] == folder.identity) {
            leave_out(path, "link leads back into the tree");
            return 0;
        }
    }
    const char* stored_name = path + name_start;
    if (const char* reason = unstorable(stored_name)) {
        leave_out(path, reason);
        return 0;
    }
    platform::DirectoryListing listing;
    int error = 0;
    if (!platform::list_directory(path, listing, error)) {
        leave_out(path, std::strerror(error));
        return 0;
    }
    // Refused, the folder is left out with everything in it.
    if (!claim_name(path, stored_name, EntryKind::Folder, folder.identity)) return 0;
    folders_.add(stored_name, static_cast<int32_t>(std::strlen(stored_name)), folder.attributes, entry_count());
    walk_path_.push_back(folder.identity);
    int32_t added = 1;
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

const char* InputList::unstorable(const char* stored_name) const {
    // It would break its list line in the header.
    if (has_header_delimiter(stored_name)) return "name contains a tab, CR, LF or 0x1A byte";
    // A name that extraction would refuse is never stored.
    if (!is_safe_stored_name(stored_name)) return "unsafe stored name";
    return beyond_stored_name_limits(stored_name);
}

bool InputList::claim_name(const char* path, const char* stored_name, EntryKind kind, platform::FileIdentity identity) {
    // The same file named twice is listed twice, as asked; a different one whose name leads to a
    // place already taken could never be extracted.
    if (const char* refusal = stored_names_.claim(stored_name, kind, identity)) {
        leave_out(path, refusal);
        return false;
    }
    return true;
}

namespace {

// Appends `text` with its terminating zero; returns where it begins.
int32_t append_with_zero(ZeroedArray<char>& texts, const char* text) {
    const int32_t offset = texts.size();
    for (const char* c = text; *c != '\0'; ++c) texts.push_back(*c);
    texts.push_back('\0');
    return offset;
}

}  // namespace

void InputList::append(const char* path, const char* link_target, Entry entry) {
    entry.path_offset = append_with_zero(paths_, path);
    entry.target_offset = link_target != nullptr ? append_with_zero(link_targets_, link_target) : -1;
    entries_.push_back(entry);
}

int32_t InputList::add_file(const char* path, int32_t name_start, bool named) {
    const char* stored_name = path + name_start;
    if (const char* reason = unstorable(stored_name)) {
        leave_out(path, reason);
        return 0;
    }
    int error = 0;
    // A link that took the file's place since the walk met it is not followed either.
    std::FILE* file = platform::open_regular_file(path, error, named);
    if (file == nullptr) {
        leave_out(path, error != 0 ? std::strerror(error) : "not a regular file");
        return 0;
    }
    const platform::FileIdentity identity = platform::identity_of(file);
    const EntryAttributes attributes = platform::attributes_of(file);
    const bool measured = fseeko(file, 0, SEEK_END) == 0;
    const int64_t size = measured ? static_cast<int64_t>(ftello(file)) : -1;
    std::fclose(file);
    if (has_replaced_archive_ && identity == replaced_archive_) {
        leave_out(path, "archive being written");
        return 0;
    }
    if (size < 0 || size > max_listed_size) {
        leave_out(path, size < 0 ? "size cannot be read" : "2 GiB or larger");
        return 0;
    }
    if (!claim_name(path, stored_name, EntryKind::File, identity)) return 0;
    append(path, nullptr, Entry{size, attributes, identity, 0, name_start, -1, EntryKind::File, named});
    return 1;
}

int32_t InputList::add_link(const char* path, int32_t name_start, const platform::PathAttributes& link) {
    const char* stored_name = path + name_start;
    if (const char* reason = unstorable(stored_name)) {
        leave_out(path, reason);
        return 0;
    }
    Text target = make_text();
    int error = 0;
    if (!platform::read_link(path, target, error)) {
        leave_out(path, std::strerror(error));
        return 0;
    }
    if (!claim_name(path, stored_name, EntryKind::Link, link.identity)) return 0;
    const char* text = c_str(target);
    const auto length = static_cast<int64_t>(std::strlen(text));
    append(path, text, Entry{length, link.attributes, link.identity, 0, name_start, -1, EntryKind::Link, false});
    return 1;
}

}  // namespace zarvo
