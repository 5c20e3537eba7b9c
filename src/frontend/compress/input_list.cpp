/*
 * Builds the archive's entry list by walking the named inputs, then settles the names. add_path
 * sorts a named input by kind; a folder goes to walk_folder, which recurses through add_member and
 * add_member_folder while the shared chain_ has the folder being listed as its deepest level.
 * Files, links and special nodes each end in a method that claims the stored name before
 * appending, so a refused name leaves no entry. Texts are kept as offsets because their arrays
 * grow. finish_listing has to follow the last input, since it takes substitutes from the same
 * claims as the true names and may renumber the entries.
 */
#include "frontend/compress/input_list.h"

#include <unistd.h>

#include <cerrno>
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
    // When the path cannot be resolved, the input keeps its ".." and its name_start.
    Text real = make_text();
    if (!platform::append_canonical_path(input.path.data(), real)) return;
    // The root resolves to "/", which like a named "/" loses its separator and lists nothing.
    if (std::strcmp(real.data(), "/") == 0) real.data()[0] = '\0';
    const char* slash = std::strrchr(real.data(), '/');
    input.path = std::move(real);
    // The slash was found in the buffer of real, so the subtraction relies on the move handing
    // that same buffer to input.path. For "/home/data" the slash is at 5 and name_start becomes 6,
    // so stored names begin with "data".
    input.name_start = slash != nullptr ? static_cast<int32_t>(slash - input.path.data()) + 1 : 0;
}

// Appends `text` with its terminating zero; returns where it begins.
int32_t append_with_zero(ZeroedArray<char>& texts, const char* text) {
    const int32_t offset = texts.size();
    for (const char* c = text; *c != '\0'; ++c) texts.push_back(*c);
    texts.push_back('\0');
    return offset;
}

}  // namespace

NormalisedInput normalise_input(const char* argument, platform::PathSyntax syntax) {
    NormalisedInput input{make_text(), 0};
    auto separates = [syntax](char c) { return c == '/' || (syntax.backslash_separates && c == '\\'); };
    // Trailing separators go first, or the last component would be empty: "dir/sub//" becomes
    // "dir/sub" with name_start 4. A lone "/" becomes the empty path.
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
        // Without any separator the drive prefix is still no part of the name: "c:notes" is stored
        // as "notes".
        input.name_start = 2;
    }
    // Only the last component counts: "a/.." and "../" are renamed too, while "../x" already has
    // the name "x" of its own.
    if (std::strcmp(path + input.name_start, "..") == 0) name_by_real_folder(input);
    return input;
}

InputList::InputList(ListingOptions options) : options_(options) {}

InputEntry InputList::entry(int32_t i) const {
    const Entry& e = entries_[i];
    const char* path = paths_.data() + e.path_offset;
    const char* target = e.target_offset >= 0 ? link_targets_.data() + e.target_offset : nullptr;
    const char* substitute = e.substitute_offset >= 0 ? substitutes_.data() + e.substitute_offset : nullptr;
    const char* true_name = path + e.name_start;
    return InputEntry{substitute != nullptr ? substitute : true_name,
                      substitute != nullptr ? true_name : nullptr,
                      path,
                      target,
                      e.size,
                      e.kind,
                      e.attributes,
                      e.identity,
                      e.folder,
                      e.named,
                      e.first,
                      e.device,
                      e.xattrs};
}

ListedFolder InputList::listed_folder(int32_t i) const {
    const Walked& folder = walked_[i];
    return ListedFolder{folder.identity, folder.parent, paths_.data() + folder.path_offset};
}

void InputList::leave_out(const char* path, const char* reason) {
    warn("%s: %s, not archived\n", printable_name(path).data(), reason);
    // read_xattrs and a lost walk add to this count as well, so it can exceed the number of
    // entries missing from the list.
    ++left_out_;
}

namespace {

constexpr char changed_while_listed[] = "changed while being listed";

// A link or a wrong kind means that the entry was replaced after its attributes were read, so
// `error` is not consulted. A missing one takes its text from ENOENT, whatever `error` holds.
const char* reason_of(platform::Lookup lookup, int error) {
    if (lookup == platform::Lookup::SymbolicLink || lookup == platform::Lookup::WrongKind) return changed_while_listed;
    return std::strerror(lookup == platform::Lookup::Missing ? ENOENT : error);
}

}  // namespace

int32_t InputList::add_path(const char* path, int32_t name_start) {
    platform::PathAttributes attributes = platform::query_path(path);
    if (attributes.kind == platform::PathKind::Unreadable) {
        // A named link that leads nowhere cannot be followed: it is kept as the link it is.
        attributes = platform::query_entry(path);
        // Returns without a warning and without counting in left_out_, which leaves the report to
        // the caller.
        if (attributes.kind != platform::PathKind::SymbolicLink) return 0;
    }
    // A folder skips the name check below because walk_folder makes it, once the chain has the
    // folder open.
    if (attributes.kind == platform::PathKind::Directory) return add_named_folder(path, name_start);
    if (attributes.kind == platform::PathKind::Socket) {
        pass_over_socket(path);
        return 0;
    }
    if (attributes.kind == platform::PathKind::Other) {
        leave_out(path, "not a regular file");
        return 0;
    }
    if (const char* reason = unstorable(path + name_start)) {
        leave_out(path, reason);
        return 0;
    }
    if (attributes.kind == platform::PathKind::RegularFile) return add_named_file(path, name_start);
    // What a named link leads to is archived, but a FIFO or device is never opened.
    platform::AttributeTarget where;
    where.path = path;
    if (attributes.kind != platform::PathKind::SymbolicLink)
        return add_special(path, name_start, -1, attributes, where);
    Text target = make_text();
    int error = 0;
    if (!platform::read_link(path, target, error)) {
        leave_out(path, std::strerror(error));
        return 0;
    }
    return add_link(path, name_start, -1, attributes, target, where);
}

int32_t InputList::add_named_folder(const char* path, int32_t name_start) {
    int error = 0;
    switch (chain_.start(path, nullptr, error)) {
        case platform::Reach::Reached: break;
        case platform::Reach::Missing: return 0;  // gone since it was looked at: not found
        case platform::Reach::Changed: leave_out(path, changed_while_listed); return 0;
        case platform::Reach::Failed: leave_out(path, std::strerror(error)); return 0;
    }
    const int32_t added = walk_folder(path, name_start, -1);
    // The chain and the lost mark concern this input alone. Left set, walk_lost_ would end the
    // walk of the next named folder before its first member.
    chain_.clear();
    walk_lost_ = false;
    return added;
}

int32_t InputList::add_named_file(const char* path, int32_t name_start) {
    int error = 0;
    std::FILE* file = platform::open_regular_file(path, error, true);
    if (file == nullptr) {
        // A null file with `error` still 0 is taken to mean that something other than a regular
        // file was found there.
        leave_out(path, error != 0 ? std::strerror(error) : "not a regular file");
        return 0;
    }
    return add_file(path, name_start, -1, file);
}

int32_t InputList::walk_folder(const char* path, int32_t name_start, int32_t parent) {
    const int32_t level = chain_.depth() - 1;
    const platform::FileIdentity identity = chain_.identity(level);
    // Only a mount can show a folder inside itself, since no link is followed.
    for (int32_t above = 0; above < level; ++above) {
        // Without this test the recursion would meet the same folder again one level deeper each
        // time, with no end of its own.
        if (chain_.identity(above) == identity) {
            leave_out(path, "leads back into the tree");
            return 0;
        }
    }
    const char* stored_name = path + name_start;
    if (const char* reason = unstorable(stored_name)) {
        leave_out(path, reason);
        return 0;
    }
    const platform::PathAttributes own = chain_.current().status();
    platform::DirectoryListing listing;
    // Starts as the error of the status call, because list() does not run when the kind test fails
    // first. Both tests come before the claim, so a folder that cannot be listed takes no name.
    int error = own.error;
    if (own.kind != platform::PathKind::Directory || !chain_.current().list(listing, error)) {
        leave_out(path, std::strerror(error));
        return 0;
    }
    // Refused, the folder is left out with everything in it; met again, it is there already.
    if (claim_name(path, stored_name, EntryKind::Folder, identity, parent < 0) != Claimed::Yes) return 0;
    platform::AttributeTarget itself;
    itself.folder = &chain_.current();
    folder_xattrs_.push_back(read_xattrs(path, itself));
    // The position is the number of entries listed before the folder: after 5 entries it is 5.
    // This call and the push to folder_xattrs_ must stay paired, as both are looked up by the same
    // folder index.
    folders_.add(stored_name, static_cast<int32_t>(std::strlen(stored_name)), own.attributes, entry_count());
    // Taken before the push, this is the folder's own index in walked_; its members carry it as
    // the folder they were found in.
    const int32_t index = walked_.size();
    walked_.push_back(Walked{identity, parent, append_with_zero(paths_, path)});
    int32_t added = 1;
    // Tested at each level so that the whole recursion unwinds once the way back is lost:
    // chain_.current() need not be this folder any more, and member names must not be looked up in
    // another one.
    for (int32_t i = 0; i < listing.count() && !walk_lost_; ++i) {
        Text member = make_text();
        append_text(member, path);
        append_text(member, "/");
        append_text(member, listing.name(i));
        // name_start stays that of the named input, which is what puts the folders into stored
        // names: for "dir/sub" with name_start 4, the member "a" is stored as "sub/a".
        added += add_member(member.data(), listing.name(i), name_start, index);
    }
    return added;
}

int32_t InputList::add_member(const char* path, const char* name, int32_t name_start, int32_t folder) {
    const platform::Directory& here = chain_.current();
    const platform::PathAttributes attributes = here.entry_attributes(name);
    switch (attributes.kind) {
        case platform::PathKind::Unreadable: leave_out(path, std::strerror(attributes.error)); return 0;
        case platform::PathKind::Directory: return add_member_folder(path, name, name_start, folder);
        case platform::PathKind::Socket: pass_over_socket(path); return 0;
        case platform::PathKind::Other: leave_out(path, "not a regular file"); return 0;
        // These kinds become entries and share the name check below; a folder has its name checked
        // in walk_folder.
        case platform::PathKind::RegularFile:
        case platform::PathKind::SymbolicLink:
        case platform::PathKind::Fifo:
        case platform::PathKind::CharacterDevice:
        case platform::PathKind::BlockDevice: break;
    }
    if (const char* reason = unstorable(path + name_start)) {
        leave_out(path, reason);
        return 0;
    }
    platform::AttributeTarget where;
    where.folder = &here;
    where.name = name;
    int error = 0;
    if (attributes.kind == platform::PathKind::SymbolicLink) {
        Text target = make_text();
        if (!here.read_link(name, target, error)) {
            // readlink gives EINVAL for something that is not a link, and this was one a moment
            // ago, so it has been replaced since.
            leave_out(path, error == EINVAL ? changed_while_listed : std::strerror(error));
            return 0;
        }
        return add_link(path, name_start, folder, attributes, target, where);
    }
    // Settled before anything is opened: opening a FIFO for reading can block until a writer
    // appears.
    if (attributes.kind != platform::PathKind::RegularFile)
        return add_special(path, name_start, folder, attributes, where);
    std::FILE* file = nullptr;
    const platform::Lookup opened = here.open_file(name, file, error);
    if (opened != platform::Lookup::Found) {
        leave_out(path, reason_of(opened, error));
        return 0;
    }
    return add_file(path, name_start, folder, file);
}

int32_t InputList::add_member_folder(const char* path, const char* name, int32_t name_start, int32_t folder) {
    int error = 0;
    switch (chain_.enter(name, nullptr, error)) {
        case platform::Reach::Reached: break;
        case platform::Reach::Missing: leave_out(path, std::strerror(ENOENT)); return 0;
        case platform::Reach::Changed: leave_out(path, changed_while_listed); return 0;
        case platform::Reach::Failed: leave_out(path, std::strerror(error)); return 0;
    }
    const int32_t added = walk_folder(path, name_start, folder);
    // walk_folder returns with the chain at the depth it was given, also when it leaves the folder
    // out, so each successful enter is matched by one step up. The caller's loop depends on it, as
    // its next member is looked up in chain_.current(). Once the walk is lost, no further step is
    // tried.
    if (!walk_lost_ && chain_.leave_to(chain_.depth() - 1, error) != platform::Reach::Reached) {
        // The folder it was found in, let go of in a deep tree, is not where it was any more.
        warn("%s: changed while being listed; what was not listed yet is not archived\n",
             printable_name(listed_folder(folder).path).data());
        ++left_out_;
        // The levels above then skip their own leave_to, so the loss is reported and counted once.
        // Entries listed before it stay in the list.
        walk_lost_ = true;
    }
    return added;
}

const char* InputList::unstorable(const char* stored_name) const {
    // A name that extraction would refuse is never stored.
    if (!is_safe_stored_name(stored_name)) return "unsafe stored name";
    return beyond_stored_name_limits(stored_name);
}

InputList::Claimed InputList::claim_name(const char* path, const char* stored_name, EntryKind kind,
                                         platform::FileIdentity identity, bool named) {
    const Claim claim = stored_names_.claim(stored_name, kind, identity);
    if (claim.refusal != nullptr) {
        // A different entry whose name leads to a place already taken could never be extracted.
        leave_out(path, claim.refusal);
        return Claimed::Refused;
    }
    if (!claim.again) return Claimed::Yes;
    // Extraction would only compare the second copy with the first.
    warn(named ? "%s: named twice, stored once\n" : "%s: already listed under the same name, stored once\n",
         printable_name(path).data());
    // Counted apart from left_out_, because nothing is lost: the same file or folder is already in
    // the list under this name.
    ++stored_once_;
    return Claimed::Again;
}

void InputList::append(const char* path, const char* link_target, Entry entry) {
    entry.path_offset = append_with_zero(paths_, path);
    entry.target_offset = link_target != nullptr ? append_with_zero(link_targets_, link_target) : -1;
    entries_.push_back(entry);
}

InputList::Entry InputList::new_entry(int64_t size, const platform::PathAttributes& found, int32_t name_start,
                                      int32_t folder, EntryKind kind, bool named, AttributeRun xattrs) const {
    // The values are positional and must follow the order of Entry's fields. The first 0 and -1
    // are the path and target offsets, which append overwrites; the later ones say no first name,
    // no substitute and no content size, and callers change them where they apply.
    return Entry{size, found.attributes, found.identity, 0,  name_start, -1, folder, kind, named,
                 -1,   found.device,     xattrs,         -1, 0};
}

AttributeRun InputList::read_xattrs(const char* path, const platform::AttributeTarget& where) {
    if (!options_.xattrs) return {};
    int error = 0;
    if (!platform::read_attributes(where, read_, error)) {
        // Archived all the same, but not as it was: the run says so.
        warn("%s: cannot read its extended attributes: %s\n", printable_name(path).data(), std::strerror(error));
        ++left_out_;
        return {};
    }
    // Built before the append, while count() is still the place where the new run will begin: with
    // 7 attributes held and 2 just read, the run is 7 and 2.
    const AttributeRun run{attributes_.count(), read_.count()};
    attributes_.append(read_);
    return run;
}

void InputList::pass_over_socket(const char* path) {
    // As tar does: a socket is made by the program that listens on it, and nothing can restore one.
    warn("%s: socket ignored\n", printable_name(path).data());
    // Reported through stored_once_count(), so a socket alone does not make left_out() true.
    ++sockets_;
}

int32_t InputList::add_file(const char* path, int32_t name_start, int32_t folder, std::FILE* file) {
    // Taken from the open file rather than from its path, so identity and link count belong to the
    // very file that is measured here.
    const platform::PathAttributes status = platform::status_of(file);
    const bool measured = fseeko(file, 0, SEEK_END) == 0;
    // A failed measurement is only marked here and judged further down, because another name of a
    // listed file needs no size of its own.
    const int64_t size = measured ? static_cast<int64_t>(ftello(file)) : -1;
    const auto close_file = [&file] {
        if (file != nullptr) std::fclose(file);
        file = nullptr;
    };
    // Compared by identity, so the old archive is recognised under any path or hard link. Done
    // before the claim, so that it takes no stored name.
    if (has_replaced_archive_ && status.identity == replaced_archive_) {
        close_file();
        leave_out(path, "archive being written");
        return 0;
    }
    const bool named = folder < 0;
    if (claim_name(path, path + name_start, EntryKind::File, status.identity, named) != Claimed::Yes) {
        close_file();
        return 0;
    }
    // Another name of a file listed already: its bytes are that entry's.
    const int32_t first = options_.hard_links && status.link_count > 1 ? first_names_.find(status.identity) : -1;
    if (first >= 0) {
        close_file();
        Entry entry = new_entry(0, status, name_start, folder, EntryKind::HardLink, named, {});
        entry.first = first;
        // Kept beside the size of 0 in case the first name is dropped later and this entry has to
        // hold the bytes itself. `first` is a File entry, since only the end of this method adds
        // to first_names_, so hard links never form a chain.
        entry.content_size = entries_[first].size;
        append(path, nullptr, entry);
        return 1;
    }
    // A file of 2 GiB or more is archived in parts, each below the header's limit.
    if (size < 0) {
        close_file();
        leave_out(path, "size cannot be read");
        return 0;
    }
    platform::AttributeTarget where;
    where.fd = ::fileno(file);
    // Read through the descriptor, so it has to come before close_file.
    const AttributeRun xattrs = read_xattrs(path, where);
    close_file();
    // entries_.size() is the index this entry is about to get, so nothing may be appended between
    // here and the append below.
    if (status.link_count > 1) first_names_.add(status.identity, entries_.size());
    Entry entry = new_entry(size, status, name_start, folder, EntryKind::File, named, xattrs);
    entry.content_size = size;
    append(path, nullptr, entry);
    return 1;
}

int32_t InputList::add_link(const char* path, int32_t name_start, int32_t folder, const platform::PathAttributes& link,
                            const Text& target, const platform::AttributeTarget& where) {
    if (claim_name(path, path + name_start, EntryKind::Link, link.identity, folder < 0) != Claimed::Yes) return 0;
    const char* text = c_str(target);
    // The target text is the link's content, so its length is the entry's size: 8 for "../lib/a".
    const auto length = static_cast<int64_t>(std::strlen(text));
    const AttributeRun xattrs = read_xattrs(path, where);
    // `named` is false even for a link given on the command line: the flag is for a file that may
    // be reached through a link, while here the link itself is the entry.
    append(path, text, new_entry(length, link, name_start, folder, EntryKind::Link, false, xattrs));
    return 1;
}

namespace {

// Fifo is simply what remains: add_path and add_member have dealt with files, links, folders and
// sockets before they call add_special.
EntryKind kind_of_node(platform::PathKind kind) {
    if (kind == platform::PathKind::CharacterDevice) return EntryKind::CharacterDevice;
    if (kind == platform::PathKind::BlockDevice) return EntryKind::BlockDevice;
    return EntryKind::Fifo;
}

}  // namespace

int32_t InputList::add_special(const char* path, int32_t name_start, int32_t folder,
                               const platform::PathAttributes& node, const platform::AttributeTarget& where) {
    const EntryKind kind = kind_of_node(node.kind);
    if (claim_name(path, path + name_start, kind, node.identity, folder < 0) != Claimed::Yes) return 0;
    const AttributeRun xattrs = read_xattrs(path, where);
    // The size is 0 as there is no content to code; a device's numbers come along in `node`, from
    // which new_entry copies them.
    append(path, nullptr, new_entry(0, node, name_start, folder, kind, folder < 0, xattrs));
    return 1;
}

void InputList::finish_listing() {
    Text substitute;
    bool dropped = false;
    for (int32_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        const char* path = paths_.data() + entry.path_offset;
        const char* true_name = path + entry.name_start;
        if (!has_header_delimiter(true_name)) continue;
        if (stored_names_.claim_substitute(true_name, entry.kind, entry.identity, substitute)) {
            // Only substitutes_ grows in this loop, so `path` and `true_name`, which point into
            // paths_, stay valid.
            entry.substitute_offset = append_with_zero(substitutes_, c_str(substitute));
        } else {
            leave_out(path, "every substitute for its name in the header is taken");
            // Only marked here: removing the entry at once would shift the indexes that the loop
            // and the `first` of later hard links rely on.
            entry.name_start = -1;
            dropped = true;
        }
    }
    if (dropped) drop_left_out();
}

void InputList::drop_left_out() {
    // Rare enough to renumber what follows. A hard link to an entry left out holds the bytes
    // itself, and the names after it link to it.
    ZeroedArray<int32_t> renumbered(entries_.size());
    ZeroedArray<Entry> kept;
    for (int32_t i = 0; i < entries_.size(); ++i) {
        Entry entry = entries_[i];
        // The new index of entry i, or -1 when it goes. A hard link's first name always stands
        // before it in the list, so its new index is already known when the link is reached.
        renumbered[i] = entry.name_start < 0 ? -1 : kept.size();
        if (entry.name_start < 0) continue;
        if (entry.first >= 0) {
            const int32_t first = renumbered[entry.first];
            // The first link kept after a dropped first name takes over its role. If entry 0 is
            // dropped and 1 and 2 link to it, entry 1 finds -1, becomes a File at new index 0 and
            // records that 0 here; entry 2 then finds 0 and stays a hard link to it.
            if (first < 0) renumbered[entry.first] = kept.size();
            entry.first = first;
            if (first < 0) {
                entry.kind = EntryKind::File;
                entry.size = entry.content_size;
            }
        }
        kept.push_back(entry);
    }
    // Each folder keeps its place among the entries kept.
    ZeroedArray<int32_t> kept_before(entries_.size() + 1);
    for (int32_t i = 0; i < entries_.size(); ++i) kept_before[i + 1] = kept_before[i] + (renumbered[i] >= 0 ? 1 : 0);
    for (int32_t i = 0; i < folders_.count(); ++i) folders_.set_position(i, kept_before[folders_.position(i)]);
    entries_ = std::move(kept);
}

Text describe_without_content(const InputList& inputs, int32_t i) {
    const InputEntry entry = inputs.entry(i);
    Text what = make_text();
    if (entry.kind == EntryKind::HardLink) {
        const InputEntry first = inputs.entry(entry.first);
        append_text(what, "hard link to ");
        // The true name is preferred to the header's substitute. It holds a delimiter such as a
        // TAB or a line feed in that case, so it is made printable to keep the report on one line.
        append_text(what, printable_name(first.true_name != nullptr ? first.true_name : first.stored_name).data());
        return what;
    }
    if (entry.kind == EntryKind::Fifo) {
        append_text(what, "fifo");
        return what;
    }
    char numbers[64];
    // Whatever gets here and is not a character device is called a block device, so the caller
    // must pass only entries without content. The longest text, "character device " with two
    // numbers of ten digits, takes 39 bytes with its zero and fits the buffer.
    std::snprintf(numbers, sizeof numbers, "%s device %u,%u",
                  entry.kind == EntryKind::CharacterDevice ? "character" : "block", entry.device.major,
                  entry.device.minor);
    append_text(what, numbers);
    return what;
}

int32_t InputList::add_stream(std::FILE* stream, const char* stored_name) {
    // The stored name doubles as the path, in messages and in the entry, which is why name_start
    // is 0 below. Unlike a file in add_file, the stream is neither sought nor closed here.
    if (const char* reason = unstorable(stored_name)) {
        leave_out(stored_name, reason);
        return 0;
    }
    const platform::PathAttributes status = platform::status_of(stream);
    if (claim_name(stored_name, stored_name, EntryKind::File, status.identity, true) != Claimed::Yes) return 0;
    // Its bytes are its own: never taken for another name of a file listed, whatever its links.
    append(stored_name, nullptr, new_entry(0, status, 0, -1, EntryKind::File, true, {}));
    return 1;
}

}  // namespace zarvo
