// What extraction makes around the files of a tree, in an order that never writes through a
// link: the record's folders first (the empty ones have no other trace), made private (0700)
// while the run works in them; then, once every file is in place, the links, each made in a
// folder reached without following any link and never in place of what is there; last, the
// owners, permissions, extended attributes and times of the folders this run made, each after
// the folders in it, since making anything in a folder changes its time, a folder that may not
// be written or entered must wait until it is full, and a default ACL would be inherited by
// what is made in it after.
// Only what this run made is changed: folders that were there, and the output folder itself,
// are left as they are.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "base/zeroed_array.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/extract/entry_restore.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"

namespace zarvo {

class TreeCompletion {
public:
    // `record` is the one whose attributes may be used (OpenedArchive::recorded_attributes()),
    // or null; the folders, links, permissions and times come from it. `output` was made with
    // folder_creation_permissions(record).
    TreeCompletion(OutputFolder& output, const char* output_dir, const IntegrityRecord* record,
                   const RestorePolicy& policy, const AttributeRestorer& restorer);

    static uint32_t folder_creation_permissions(const IntegrityRecord* record);

    // Makes every folder of the record that `selection` chooses, and prints each one made; false
    // when one could not be made (reported).
    bool make_folders(EntrySelection& selection);
    // Keeps the link `stored_name` (entry `entry` of the header, a name that lives as long as
    // this object) with its target for make_links.
    void add_link(int32_t entry, const char* stored_name, const char* target);
    // Makes the links kept, or compares each with a link already there; false when one could
    // not be made or differs.
    bool make_links();
    // Gives the folders this run made their owners, permissions, attributes and times; what
    // cannot be set is a warning.
    void finish_folders();

private:
    struct PendingLink {
        int32_t entry;
        const char* stored_name;
        int32_t target_offset;  // into targets_
    };

    bool make_link(const PendingLink& link);
    // The record's folder whose name is the `length` bytes at `name`, or -1.
    int32_t recorded_folder(const char* name, size_t length) const;
    Text path_of(const char* stored_name) const;
    // The path of made folder i as printed, for a message.
    Text shown_path(int32_t i) const;
    // Made folder i, reached by name and opened to be changed; not open (reported) when it cannot
    // be reached or is not the folder made.
    platform::Directory open_made_folder(int32_t i) const;
    void finish_folder(const platform::Directory& folder, int32_t i) const;

    OutputFolder& output_;
    const char* output_dir_;
    const IntegrityRecord* record_;
    RestorePolicy policy_;
    const AttributeRestorer& restorer_;
    ZeroedArray<PendingLink> links_;
    ZeroedArray<char> targets_;             // each followed by its zero byte
    ZeroedArray<int32_t> folders_by_name_;  // the record's folders, sorted by name
};

}  // namespace zarvo
