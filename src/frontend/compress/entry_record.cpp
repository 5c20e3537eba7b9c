#include "frontend/compress/entry_record.h"

#include <algorithm>
#include <cstring>

#include "base/checks.h"
#include "frontend/platform/owner_names.h"

namespace zarvo {

namespace {

uint64_t owner_key(const EntryAttributes& attributes) { return uint64_t{attributes.uid} << 32 | attributes.gid; }
uint32_t uid_of(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t gid_of(uint64_t key) { return static_cast<uint32_t>(key); }

// Sorted, each value once.
template <typename T>
void sort_unique(ZeroedArray<T>& values) {
    T* begin = values.data();
    std::sort(begin, begin + values.size());
    values.resize(static_cast<int32_t>(std::unique(begin, begin + values.size()) - begin));
}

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
    for (int32_t k = 0; k < keys.size(); ++k) {
        const uint32_t uid = uid_of(keys[k]);
        const uint32_t gid = gid_of(keys[k]);
        record.owners.push_back(
            RecordedOwner{uid, gid, pooled(record, names.user(uid)), pooled(record, names.group(gid))});
    }
    return keys;
}

}  // namespace

uint8_t state_flags_of(const CompressedFile& file) {
    // None of its bytes are its own: nothing else about them matters.
    if (file.changed) return entry_changed;
    return static_cast<uint8_t>((file.read_in_full ? 0 : entry_filler) | (file.torn ? entry_torn : 0));
}

IntegrityRecord build_member_record(const InputList& inputs, std::span<const PlannedPart> parts,
                                    std::span<const CompressedFile> files, FolderList folders,
                                    const ArchiveLayout& layout, const MemberChain& chain,
                                    platform::OwnerNames& names) {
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
    for (int32_t i = 0; i < count; ++i) {
        const PlannedPart& part = parts[static_cast<size_t>(i)];
        const InputEntry entry = inputs.entry(part.entry);
        const CompressedFile& file = files[static_cast<size_t>(i)];
        RecordedEntry& recorded = record.entries[i];
        recorded.content_crc = file.crc;
        recorded.kind = entry.kind == EntryKind::Link ? RecordedKind::SymbolicLink : RecordedKind::File;
        recorded.flags = state_flags_of(file);
        recorded.attributes = entry.attributes;
        // A part of a file cut across members: where it lies in the file, and whether more follows.
        if (part.continues) recorded.flags |= entry_continues;
        if (part.offset > 0) record.extras_for(i).part_offset = part.offset;
    }
    record.folders = std::move(folders);
    const ZeroedArray<uint64_t> owners = add_owners(record, names);
    for (int32_t i = 0; i < count; ++i) {
        RecordedEntry& entry = record.entries[i];
        entry.owner = static_cast<uint32_t>(index_in(owners, owner_key(entry.attributes)));
    }
    record.folder_extras = ZeroedArray<FolderExtras>(record.folders.count());
    for (int32_t i = 0; i < record.folders.count(); ++i) {
        record.folder_extras[i].owner =
            static_cast<uint32_t>(index_in(owners, owner_key(record.folders.attributes(i))));
    }
    return record;
}

IntegrityRecord build_integrity_record(InputList&& inputs, std::span<const CompressedFile> files,
                                       const ArchiveLayout& layout, platform::OwnerNames names) {
    const int32_t count = inputs.entry_count();
    ZARVO_CHECK(files.size() == static_cast<size_t>(count));
    ZeroedArray<PlannedPart> whole(count);
    for (int32_t i = 0; i < count; ++i) {
        whole[i] = PlannedPart{i, 0, static_cast<int32_t>(inputs.entry(i).size), false};
    }
    FolderList folders = inputs.take_folders();
    return build_member_record(inputs, {whole.data(), static_cast<size_t>(count)}, files, std::move(folders), layout,
                               MemberChain{}, names);
}

}  // namespace zarvo
