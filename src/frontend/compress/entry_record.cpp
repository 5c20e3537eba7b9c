/*
 * Turns the listed entries and the results of coding them into the integrity record of one archive
 * member. The whole-archive builder wraps each entry as an uncut part and hands over to the member
 * builder, which does all the filling. That one walks the parts and their results in step, taking
 * holes from one shared list with a running position, then adds the folders. Owners come last, in
 * two passes: the distinct pairs of uid and gid are collected into a sorted table, then every
 * entry and folder gets its index in it. Variable-length data goes into the record's pools, and
 * the entries refer to it there.
 */
#include "frontend/compress/entry_record.h"

#include <algorithm>
#include <cstring>

#include "base/checks.h"
#include "frontend/platform/owner_names.h"

namespace zarvo {

namespace {

// With the uid in the high 32 bits, plain integer order is order by uid, then gid: uid 1 with gid
// 5 gives 4294967301, above any key of uid 0.
uint64_t owner_key(const EntryAttributes& attributes) { return uint64_t{attributes.uid} << 32 | attributes.gid; }
uint32_t uid_of(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t gid_of(uint64_t key) { return static_cast<uint32_t>(key); }

// Sorted, each value once.
template <typename T>
void sort_unique(ZeroedArray<T>& values) {
    T* begin = values.data();
    std::sort(begin, begin + values.size());
    // std::unique moves the distinct values to the front and returns their end, so 3, 7, 7 is cut
    // to length 2. It drops only neighbouring duplicates, hence the sort first.
    values.resize(static_cast<int32_t>(std::unique(begin, begin + values.size()) - begin));
}

// The value must be present: for a missing one the binary search gives the position where it would
// be inserted, which is another value's index or the size.
template <typename T>
int32_t index_in(const ZeroedArray<T>& sorted, T value) {
    const T* begin = sorted.data();
    return static_cast<int32_t>(std::lower_bound(begin, begin + sorted.size(), value) - begin);
}

PooledBytes pooled(IntegrityRecord& record, const char* name) {
    return record.add_bytes(name, static_cast<int32_t>(std::strlen(name)));
}

// The owners of every entry and folder, as a table sorted by uid, then gid, with the names
// `names` gives them: `keys` in return.
ZeroedArray<uint64_t> add_owners(IntegrityRecord& record, platform::OwnerNames& names) {
    ZeroedArray<uint64_t> keys;
    for (int32_t i = 0; i < record.file_count(); ++i) keys.push_back(owner_key(record.entries[i].attributes));
    for (int32_t i = 0; i < record.folders.count(); ++i) keys.push_back(owner_key(record.folders.attributes(i)));
    sort_unique(keys);
    // Names are looked up after duplicates are gone, so once per distinct pair. A user seen with
    // two groups still has two lines, each with the user name.
    for (int32_t k = 0; k < keys.size(); ++k) {
        const uint32_t uid = uid_of(keys[k]);
        const uint32_t gid = gid_of(keys[k]);
        // A braced list is evaluated left to right: the user name is in the pool before the group
        // name is asked for.
        record.owners.push_back(
            RecordedOwner{uid, gid, pooled(record, names.user(uid)), pooled(record, names.group(gid))});
    }
    return keys;
}

RecordedKind recorded_kind_of(EntryKind kind) {
    switch (kind) {
        case EntryKind::File: return RecordedKind::File;
        case EntryKind::Link: return RecordedKind::SymbolicLink;
        case EntryKind::HardLink: return RecordedKind::HardLink;
        case EntryKind::Fifo: return RecordedKind::Fifo;
        case EntryKind::CharacterDevice: return RecordedKind::CharacterDevice;
        case EntryKind::BlockDevice: return RecordedKind::BlockDevice;
        case EntryKind::Folder: break;
    }
    // A folder, or a value outside the enumeration, ends here: folders are recorded in their own
    // list, not as entries.
    ZARVO_CHECK(false);
    return RecordedKind::File;
}

// Copies one entry's or folder's run of the shared attribute list into the record. With first 4
// and count 2, items 4 and 5 fill slots 0 and 1; names and values stay paired by slot.
ItemRun add_xattrs(IntegrityRecord& record, const platform::AttributeList& list, AttributeRun run) {
    if (run.count == 0) return {};
    ZeroedArray<PooledBytes> names(run.count);
    ZeroedArray<PooledBytes> values(run.count);
    for (int32_t k = 0; k < run.count; ++k) {
        const int32_t i = run.first + k;
        names[k] = record.add_bytes(list.name(i), list.name_length(i));
        values[k] = record.add_bytes(list.value(i), list.value_length(i));
    }
    return record.add_xattrs({names.data(), static_cast<size_t>(run.count)},
                             {values.data(), static_cast<size_t>(run.count)});
}

// What the entry has besides what every entry has.
void add_entry_details(IntegrityRecord& record, int32_t index, const InputEntry& entry, const InputList& inputs,
                       std::span<const platform::FileHole> holes) {
    const RecordedKind kind = record.entries[index].kind;
    // Extras are requested only when there is something to put in them, so a plain file without
    // attributes or holes gets none from here.
    const bool has_details = kind == RecordedKind::HardLink || kind == RecordedKind::CharacterDevice ||
                             kind == RecordedKind::BlockDevice || entry.link_target != nullptr ||
                             entry.true_name != nullptr || entry.xattrs.count > 0 || !holes.empty();
    if (!has_details) return;
    EntryExtras& extras = record.extras_for(index);
    if (kind == RecordedKind::HardLink) {
        // The header name of the first entry may be a substitute, so its true name is preferred
        // when it has one.
        const InputEntry first = inputs.entry(entry.first);
        extras.first_name = pooled(record, first.true_name != nullptr ? first.true_name : first.stored_name);
    }
    if (kind == RecordedKind::CharacterDevice || kind == RecordedKind::BlockDevice) {
        extras.device_major = entry.device.major;
        extras.device_minor = entry.device.minor;
    }
    // An empty target adds no bytes to the pool, and the extras' link target keeps its default.
    if (entry.link_target != nullptr && entry.link_target[0] != '\0')
        extras.link_target = pooled(record, entry.link_target);
    if (entry.true_name != nullptr) extras.true_name = pooled(record, entry.true_name);
    // A hard link's attributes are its first name's.
    if (kind != RecordedKind::HardLink) extras.xattrs = add_xattrs(record, inputs.attributes(), entry.xattrs);
    if (!holes.empty()) {
        ZeroedArray<Hole> list(static_cast<int32_t>(holes.size()));
        for (size_t k = 0; k < holes.size(); ++k) list[k] = Hole{holes[k].offset, holes[k].length};
        extras.holes = record.add_holes({list.data(), holes.size()});
    }
}

}  // namespace

uint8_t state_flags_of(const CompressedFile& file) {
    // None of its bytes are its own: nothing else about them matters.
    if (file.changed) return entry_changed;
    // The two marks are independent: a file that both shrank and moved under the reader carries
    // both, and one read in full and undisturbed gives 0.
    return static_cast<uint8_t>((file.read_in_full ? 0 : entry_filler) | (file.torn ? entry_torn : 0));
}

IntegrityRecord build_member_record(const InputList& inputs, MemberRecordParts member, const ArchiveLayout& layout,
                                    const MemberChain& chain, platform::OwnerNames& names) {
    const std::span<const PlannedPart> parts = member.parts;
    const std::span<const CompressedFile> files = member.files;
    const std::span<const platform::FileHole> holes = member.holes;
    const auto count = static_cast<int32_t>(parts.size());
    ZARVO_CHECK(files.size() == parts.size());
    IntegrityRecord record;
    record.version = current_record_version;
    record.header_crc = layout.header_crc;
    record.header_length = layout.header_length;
    record.coded_length = layout.coded_length;
    record.member_number = chain.number;
    record.previous_record_crc = chain.previous_record_crc;
    record.last_member = chain.last;
    record.entries = ZeroedArray<RecordedEntry>(count);
    // Position in the shared hole list of the next part's first hole. With hole counts 2, 0 and 1,
    // the parts take holes 0 and 1, none, and hole 2.
    size_t hole_at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PlannedPart& part = parts[static_cast<size_t>(i)];
        const InputEntry entry = inputs.entry(part.entry);
        const CompressedFile& file = files[static_cast<size_t>(i)];
        RecordedEntry& recorded = record.entries[i];
        recorded.content_crc = file.crc;
        recorded.kind = recorded_kind_of(entry.kind);
        recorded.flags = state_flags_of(file);
        recorded.attributes = entry.attributes;
        // A part of a file cut across members: where it lies in the file, and whether more follows.
        if (part.continues) recorded.flags |= entry_continues;
        // Only parts after a file's first have an offset to store; the first part of a cut file is
        // marked just by the continues flag.
        if (part.offset > 0) record.extras_for(i).part_offset = part.offset;
        const auto hole_count = static_cast<size_t>(file.hole_count);
        ZARVO_CHECK(hole_at + hole_count <= holes.size());
        add_entry_details(record, i, inputs.entry(part.entry), inputs, holes.subspan(hole_at, hole_count));
        hole_at += hole_count;
    }
    record.folders = std::move(member.folders);
    record.folder_extras = ZeroedArray<FolderExtras>(record.folders.count());
    for (int32_t i = 0; i < record.folders.count(); ++i) {
        // The record numbers its folders from 0, the input list over the whole run: with
        // first_folder 3, folder 0 here takes the attributes of listed folder 3.
        record.folder_extras[i].xattrs =
            add_xattrs(record, inputs.attributes(), inputs.folder_xattrs(member.first_folder + i));
    }
    // Needs entries and folders both filled in, since it gathers keys from the two. The record had
    // no owners before, so a key's index is also its line in the owners table.
    const ZeroedArray<uint64_t> owners = add_owners(record, names);
    for (int32_t i = 0; i < count; ++i) {
        RecordedEntry& entry = record.entries[i];
        entry.owner = static_cast<uint32_t>(index_in(owners, owner_key(entry.attributes)));
    }
    for (int32_t i = 0; i < record.folders.count(); ++i) {
        record.folder_extras[i].owner =
            static_cast<uint32_t>(index_in(owners, owner_key(record.folders.attributes(i))));
    }
    return record;
}

IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files,
                                       const ArchiveLayout& layout, std::span<const platform::FileHole> holes,
                                       platform::OwnerNames names) {
    const int32_t count = inputs.entry_count();
    ZARVO_CHECK(files.size() == static_cast<size_t>(count));
    ZeroedArray<PlannedPart> whole(count);
    for (int32_t i = 0; i < count; ++i) {
        whole[i] = PlannedPart{i, 0, static_cast<int32_t>(inputs.entry(i).size), false};
    }
    // The spans point into `whole`, which lives until the call returns. The default chain makes
    // this member number 0 and the last one.
    MemberRecordParts member{{whole.data(), static_cast<size_t>(count)}, files, holes, inputs.take_folders(), 0};
    return build_member_record(inputs, std::move(member), layout, MemberChain{}, names);
}

}  // namespace zarvo
