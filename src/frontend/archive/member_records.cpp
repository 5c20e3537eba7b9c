/*
 * Joins the records of an archive's members into one and finds which of its entries make up one
 * file. Joining appends each record's tables to the joined ones and moves every index and pool
 * offset by the length its table had before. The search for whole files then walks the joined
 * entries in order, following a cut file from member to member by its flags and part offsets, and
 * reports a chain that does not hold together as separate, incomplete pieces.
 */
#include "frontend/archive/member_records.h"

#include <cstring>

namespace zarvo {

namespace {

// Empty bytes keep their offset, since text() never looks at the pool for them.
PooledBytes shifted(PooledBytes bytes, int32_t pool_base) {
    if (bytes.length > 0) bytes.offset += pool_base;
    return bytes;
}

ItemRun shifted(ItemRun run, int32_t base) {
    if (run.count > 0) run.first += base;
    return run;
}

// Where one record's tables begin in the joined record.
struct Bases {
    int32_t entries;
    int32_t owners;
    int32_t extras;
    int32_t holes;
    int32_t xattrs;
    int32_t pool;
};

void append_record(IntegrityRecord& joined, const IntegrityRecord& record) {
    // Taken before anything is appended: every shift below relies on the lengths the joined tables
    // had without this record.
    const Bases base{joined.entries.size(), joined.owners.size(), joined.extras.size(),
                     joined.holes.size(),   joined.xattrs.size(), joined.pool.size()};
    for (int32_t k = 0; k < record.pool.size(); ++k) joined.pool.push_back(record.pool[k]);
    for (int32_t k = 0; k < record.owners.size(); ++k) {
        RecordedOwner owner = record.owners[k];
        owner.user = shifted(owner.user, base.pool);
        owner.group = shifted(owner.group, base.pool);
        joined.owners.push_back(owner);
    }
    for (int32_t k = 0; k < record.holes.size(); ++k) joined.holes.push_back(record.holes[k]);
    for (int32_t k = 0; k < record.xattrs.size(); ++k) {
        ExtendedAttribute attribute = record.xattrs[k];
        attribute.name = shifted(attribute.name, base.pool);
        attribute.value = shifted(attribute.value, base.pool);
        joined.xattrs.push_back(attribute);
    }
    for (int32_t k = 0; k < record.extras.size(); ++k) {
        EntryExtras extras = record.extras[k];
        extras.first_name = shifted(extras.first_name, base.pool);
        extras.true_name = shifted(extras.true_name, base.pool);
        extras.link_target = shifted(extras.link_target, base.pool);
        extras.holes = shifted(extras.holes, base.holes);
        extras.xattrs = shifted(extras.xattrs, base.xattrs);
        joined.extras.push_back(extras);
    }
    for (int32_t i = 0; i < record.entries.size(); ++i) {
        RecordedEntry entry = record.entries[i];
        entry.owner += static_cast<uint32_t>(base.owners);
        // The value is 1 + an index, so adding the base keeps that form: with 5 extras already
        // joined, 2 becomes 7, which is index 6. 0 means none and must stay 0.
        if (entry.extras > 0) entry.extras += base.extras;
        joined.entries.push_back(entry);
    }
    const FolderList& folders = record.folders;
    for (int32_t f = 0; f < folders.count(); ++f) {
        // A folder's position counts entries of its own member, so it moves by the entries joined
        // before: position 3 after 10 entries becomes 13.
        joined.folders.add(folders.name(f), folders.name_length(f), folders.attributes(f),
                           folders.position(f) + base.entries);
        // A record without a line for this folder gets an empty one, so that folder_extras stays
        // parallel to folders.
        FolderExtras extras = f < record.folder_extras.size() ? record.folder_extras[f] : FolderExtras{};
        extras.owner += static_cast<uint32_t>(base.owners);
        extras.xattrs = shifted(extras.xattrs, base.xattrs);
        joined.folder_extras.push_back(extras);
    }
}

// Compares uid and gid themselves, not the owner index: each member brings its own lines of the
// owners table, so parts of one file have different indices once joined.
bool same_attributes(const EntryAttributes& a, const EntryAttributes& b) {
    return a.permissions == b.permissions && a.modified.seconds == b.modified.seconds &&
           a.modified.nanoseconds == b.modified.nanoseconds && a.uid == b.uid && a.gid == b.gid;
}

}  // namespace

// Records must come in member order, as entries are numbered by it. Only the version and the
// tables are filled; lengths, checksums and member fields keep their defaults and describe no
// member.
IntegrityRecord join_member_records(std::span<const IntegrityRecord* const> records) {
    IntegrityRecord joined;
    joined.version = current_record_version;
    for (const IntegrityRecord* record : records) append_record(joined, *record);
    return joined;
}

// The three spans run parallel to the joined entries. Parts of 40, 100 and 10 bytes with offsets
// 0, 40 and 140, in members 0, 1 and 2, give one file of 3 entries and 150 bytes.
ZeroedArray<WholeFile> whole_files(const IntegrityRecord& joined, std::span<const char* const> names,
                                   std::span<const int32_t> sizes, std::span<const int32_t> member_of_entry) {
    const auto count = static_cast<int32_t>(sizes.size());
    const auto first_in_member = [&](int32_t k) { return k == 0 || member_of_entry[k - 1] != member_of_entry[k]; };
    const auto last_in_member = [&](int32_t k) {
        return k + 1 == count || member_of_entry[k + 1] != member_of_entry[k];
    };
    const auto goes_on = [&](int32_t k) { return joined.has_flag(k, entry_continues); };
    ZeroedArray<WholeFile> files;
    for (int32_t i = 0; i < count;) {
        const int64_t offset_here = joined.extras_of(i).part_offset;
        if (!goes_on(i) && offset_here == 0) {
            files.push_back(WholeFile{i, 1, sizes[i], true});
            ++i;
            continue;
        }
        // Parts follow the first, each the first entry of the next member.
        bool agree = offset_here == 0 && last_in_member(i) && joined.entries[i].kind == RecordedKind::File;
        int32_t last = i;
        int64_t reached = sizes[i];
        while (agree) {
            const int32_t next = last + 1;
            agree = next < count && first_in_member(next) && member_of_entry[next] == member_of_entry[last] + 1 &&
                    std::strcmp(names[static_cast<size_t>(next)], names[static_cast<size_t>(i)]) == 0 &&
                    joined.entries[next].kind == RecordedKind::File &&
                    same_attributes(joined.entries[next].attributes, joined.entries[i].attributes) &&
                    joined.extras_of(next).part_offset == reached;
            if (!agree) break;
            reached += sizes[next];
            last = next;
            if (!goes_on(next)) break;
            // A part that goes on must also end its member, so a middle part is the only entry
            // there.
            agree = last_in_member(next);
        }
        // A later part of the same name right after the last one says there was more of it.
        if (agree && last + 1 < count && first_in_member(last + 1) && joined.extras_of(last + 1).part_offset > 0 &&
            std::strcmp(names[static_cast<size_t>(last + 1)], names[static_cast<size_t>(i)]) == 0) {
            agree = false;
        }
        if (agree) {
            files.push_back(WholeFile{i, last - i + 1, reached, true});
            i = last + 1;
        } else {
            // Only entry i is given up; the walk resumes at the next one, so each later part,
            // having an offset above 0, is listed as incomplete by itself.
            files.push_back(WholeFile{i, 1, sizes[i], false});
            ++i;
        }
    }
    return files;
}

}  // namespace zarvo
