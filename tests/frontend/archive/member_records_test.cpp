/*
 * Checks how the records of an archive's members are joined, and how the parts of a cut file are
 * recognised as one file again. The first test describes entries as table rows; files_of turns
 * them into an IntegrityRecord with matching arrays, passes these to whole_files and spells the
 * result as a short string. The second builds two records by hand, joins them and checks that
 * whatever was stored as an index or a text reference still leads to the same data.
 */
#include "frontend/archive/member_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

// One entry of a joined record: its member, name, size, and its marks as a part.
struct Entry {
    int32_t member;
    const char* name;
    int32_t size;
    int64_t offset = 0;      // of a later part
    bool continues = false;  // goes on in the next member
};

// The files as text: "first+count:size" each, "!" for parts that do not agree.
std::string files_of(const std::vector<Entry>& entries) {
    IntegrityRecord record;
    record.entries = ZeroedArray<RecordedEntry>(static_cast<int32_t>(entries.size()));
    std::vector<const char*> names;
    std::vector<int32_t> sizes;
    std::vector<int32_t> members;
    // Names, sizes and members run parallel to record.entries, so every row pushes to all three,
    // whether or not it carries a mark.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.continues) record.entries[i].flags = entry_continues;
        // Extras are requested just for a nonzero offset, so a first part is marked by its flag
        // alone.
        if (e.offset > 0) record.extras_for(static_cast<int32_t>(i)).part_offset = e.offset;
        names.push_back(e.name);
        sizes.push_back(e.size);
        members.push_back(e.member);
    }
    const ZeroedArray<WholeFile> files = whole_files(record, names, sizes, members);
    std::string text;
    for (int32_t f = 0; f < files.size(); ++f) {
        if (!text.empty()) text += " ";
        text += std::to_string(files[f].first_entry) + "+" + std::to_string(files[f].part_count) + ":" +
                std::to_string(files[f].size) + (files[f].parts_agree ? "" : "!");
    }
    return text;
}

TEST(MemberRecords, PartsMakeOneFileOnlyWhenTheyAgree) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string files;
    };
    // Parts join when each offset equals the sum of the sizes before it: big has 10, then 20 at
    // offset 10, then 5 at 30, giving entry 1, three parts, 35 bytes. When anything disagrees,
    // each part is listed as a file of its own with "!", even parts that fitted so far, as in the
    // last case, where 10 and 5 match but a third piece follows.
    const Case cases[] = {
        {"whole entries", {{0, "a", 3}, {0, "b", 4}, {1, "c", 5}}, "0+1:3 1+1:4 2+1:5"},
        {"a file in three parts",
         {{0, "a", 3}, {0, "big", 10, 0, true}, {1, "big", 20, 10, true}, {2, "big", 5, 30}, {2, "c", 1}},
         "0+1:3 1+3:35 4+1:1"},
        {"a part missing: the member between is gone", {{0, "big", 10, 0, true}, {2, "big", 5, 10}}, "0+1:10! 1+1:5!"},
        {"an offset that disagrees", {{0, "big", 10, 0, true}, {1, "big", 5, 11}}, "0+1:10! 1+1:5!"},
        {"another name", {{0, "big", 10, 0, true}, {1, "other", 5, 10}}, "0+1:10! 1+1:5!"},
        {"the first part not last in its member",
         {{0, "big", 10, 0, true}, {0, "x", 1}, {1, "big", 5, 10}},
         "0+1:10! 1+1:1 2+1:5!"},
        {"a later part not first in its member",
         {{0, "big", 10, 0, true}, {1, "x", 1}, {1, "big", 5, 10}},
         "0+1:10! 1+1:1 2+1:5!"},
        {"going on past the last member", {{0, "a", 1}, {0, "big", 10, 0, true}}, "0+1:1 1+1:10!"},
        {"a later part alone", {{0, "big", 5, 10}}, "0+1:5!"},
        {"more of it after its last part",
         {{0, "big", 10, 0, true}, {1, "big", 5, 10}, {2, "big", 5, 15}},
         "0+1:10! 1+1:5! 2+1:5!"},
    };
    for (const Case& c : cases) EXPECT_EQ(files_of(c.entries), c.files) << c.what;
}

// Joined, the records keep each entry's owner and extras, and each folder's place among all the
// entries.
TEST(MemberRecords, JoinedRecordKeepsOwnersExtrasAndFolderPlaces) {
    IntegrityRecord first;
    first.entries = ZeroedArray<RecordedEntry>(2);
    first.add_owner(1, 2, "one", "two");
    first.folders.add("d", 1, {}, 1);
    first.folder_extras.push_back(FolderExtras{0, {}});
    IntegrityRecord second;
    second.entries = ZeroedArray<RecordedEntry>(1);
    second.add_owner(3, 4, "three", "four");
    second.add_owner(5, 6, "five", "six");
    // An index into this record's own owners, here uid 5. After the join it must still reach that
    // owner, although the first record's owner now comes before it.
    second.entries[0].owner = 1;
    // Entry 0 here becomes entry 2 when joined, so its extras have to move with it.
    second.extras_for(0).part_offset = 77;
    second.extras_for(0).true_name = second.add_bytes("true", 4);
    second.extras_for(0).link_target = second.add_bytes("target", 6);
    second.extras_for(0).first_name = second.add_bytes("first", 5);
    second.folders.add("e", 1, {}, 0);
    second.folder_extras.push_back(FolderExtras{1, {}});
    const IntegrityRecord* records[] = {&first, &second};
    const IntegrityRecord joined = join_member_records(records);
    // Stops the test on a wrong count, since the checks below index entry 2.
    ASSERT_EQ(joined.file_count(), 3);
    EXPECT_EQ(joined.owner_of(2).uid, 5u);
    EXPECT_STREQ(joined.text(joined.owner_of(2).user), "five");
    EXPECT_EQ(joined.extras_of(2).part_offset, 77);
    EXPECT_STREQ(joined.text(joined.extras_of(2).true_name), "true");
    EXPECT_STREQ(joined.text(joined.extras_of(2).link_target), "target");
    EXPECT_STREQ(joined.text(joined.extras_of(2).first_name), "first");
    EXPECT_EQ(joined.extras_of(0).part_offset, 0);
    ASSERT_EQ(joined.folders.count(), 2);
    EXPECT_EQ(joined.folders.position(0), 1);
    // Place 0 in the second record, plus the first record's two entries.
    EXPECT_EQ(joined.folders.position(1), 2);
    EXPECT_EQ(joined.owners[joined.folder_extras[1].owner].gid, 6u);
}

}  // namespace
}  // namespace zarvo
