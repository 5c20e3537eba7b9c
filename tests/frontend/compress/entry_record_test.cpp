#include "frontend/compress/entry_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::TempFolder;
using testing::make_dirs;
using testing::write_text;

// Each entry's kind and marks come from its listing and from how its coding went, its
// attributes and owner from the listing, in list order; the folders come along with their
// places in the walk and their owners. An archive of one member is member 0, the last.
TEST(EntryRecord, BuiltFromTheEntriesAndTheirCoding) {
    TempFolder folder;
    make_dirs(folder / "t/empty");
    write_text(folder / "t/f", "abc");
    write_text(folder / "t/g", "de");
    write_text(folder / "t/h", "fgh");
    write_text(folder / "t/i", "ij");
    ASSERT_EQ(::symlink("f", (folder / "t/l").c_str()), 0);
    ASSERT_EQ(::chmod((folder / "t/f").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((folder / "t/g").c_str(), 0755), 0);
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 7);
    ASSERT_EQ(inputs.entry_count(), 5);  // t/f, t/g, t/h, t/i, t/l
    std::vector<EntryAttributes> listed;
    for (int32_t i = 0; i < inputs.entry_count(); ++i) listed.push_back(inputs.entry(i).attributes);
    CompressedFile files[5] = {
        {true, true, 0x11111111},  {false, false, 0x22222222},  // shrank while it was coded: filler
        {false, true, 0x33333333}, {false, false, 0x44444444}, {true, true, 0x55555555},
    };
    files[2].torn = true;     // changed while it was read
    files[3].changed = true;  // swapped for another file: its bytes are filler, and nothing else counts
    files[3].torn = true;
    const IntegrityRecord record = build_integrity_record(std::move(inputs), files, {0xC0DEC0DE, 77, 1234});
    EXPECT_EQ(record.version, current_record_version);
    EXPECT_EQ(record.header_crc, 0xC0DEC0DEu);
    EXPECT_EQ(record.header_length, 77);
    EXPECT_EQ(record.coded_length, 1234);
    EXPECT_EQ(record.member_number, 0u);
    EXPECT_EQ(record.previous_record_crc, 0u);
    EXPECT_TRUE(record.last_member);
    ASSERT_EQ(record.file_count(), 5);
    const uint8_t flags[] = {0, entry_filler, entry_torn, entry_changed, 0};
    const RecordedKind kinds[] = {RecordedKind::File, RecordedKind::File, RecordedKind::File, RecordedKind::File,
                                  RecordedKind::SymbolicLink};
    for (int32_t i = 0; i < 5; ++i) {
        const RecordedEntry& entry = record.entries[i];
        const EntryAttributes& expected = listed[static_cast<size_t>(i)];
        EXPECT_EQ(entry.content_crc, files[i].crc) << i;
        EXPECT_EQ(entry.flags, flags[i]) << i;
        EXPECT_EQ(entry.kind, kinds[i]) << i;
        EXPECT_EQ(entry.attributes.permissions, expected.permissions) << i;
        EXPECT_EQ(entry.attributes.modified, expected.modified) << i;
        EXPECT_EQ(record.owner_of(i).uid, expected.uid) << i;
        EXPECT_EQ(record.owner_of(i).gid, expected.gid) << i;
    }
    EXPECT_EQ(record.entries[0].attributes.permissions, 0600);
    EXPECT_EQ(record.entries[1].attributes.permissions, 0755);
    ASSERT_EQ(record.folders.count(), 2);
    EXPECT_STREQ(record.folders.name(0), "t");
    EXPECT_EQ(record.folders.position(0), 0);
    EXPECT_STREQ(record.folders.name(1), "t/empty");
    EXPECT_EQ(record.folders.position(1), 0);
    ASSERT_EQ(record.folder_extras.size(), 2);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "t").c_str(), &status), 0);
    EXPECT_EQ(record.owners[record.folder_extras[0].owner].uid, status.st_uid);
    EXPECT_EQ(record.owners[record.folder_extras[0].owner].gid, status.st_gid);
}

// What an entry has beyond the rest goes with it: a hard link's first name (true name), a FIFO's
// kind, a link's target, a true name where the header holds a substitute, extended attributes
// (not a hard link's: they are its first name's), and each file's holes from the run's list.
TEST(EntryRecord, DetailsGoWithTheirEntries) {
    TempFolder folder;
    make_dirs(folder / "t");
    write_text(folder / "t/a\nb", "first");
    ASSERT_EQ(::link((folder / "t/a\nb").c_str(), (folder / "t/hard").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "t/p").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("a target", (folder / "t/s").c_str()), 0);
    write_text(folder / "t/sparse", "x");
    ASSERT_EQ(::setxattr((folder / "t/a\nb").c_str(), "user.one", "1", 1, 0), 0) << "no attributes here";
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 6);
    inputs.finish_listing();
    ASSERT_EQ(inputs.entry_count(), 5);  // a\nb, hard, p, s, sparse
    CompressedFile files[5] = {};
    files[4].hole_count = 2;
    const platform::FileHole holes[] = {{0, 10}, {20, 5}};
    const IntegrityRecord record = build_integrity_record(std::move(inputs), files, {}, holes);
    const RecordedKind kinds[] = {RecordedKind::File, RecordedKind::HardLink, RecordedKind::Fifo,
                                  RecordedKind::SymbolicLink, RecordedKind::File};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(record.entries[i].kind, kinds[i]) << i;
    EXPECT_STREQ(record.text(record.extras_of(0).true_name), "t/a\nb");
    ASSERT_EQ(record.extras_of(0).xattrs.count, 1);
    EXPECT_STREQ(record.text(record.xattrs_in(record.extras_of(0).xattrs)[0].name), "user.one");
    EXPECT_STREQ(record.text(record.extras_of(1).first_name), "t/a\nb");
    EXPECT_EQ(record.extras_of(1).xattrs.count, 0);
    EXPECT_EQ(record.extras_of(1).true_name.length, 0);
    EXPECT_STREQ(record.text(record.extras_of(3).link_target), "a target");
    const std::span<const Hole> recorded = record.holes_in(record.extras_of(4).holes);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].offset, 20);
    EXPECT_EQ(recorded[1].length, 5);
    // And it all comes back through the record's bytes.
    IntegrityRecord parsed;
    const ZeroedArray<uint8_t> bytes = encode_record(record);
    ASSERT_TRUE(parse_record(bytes.data(), bytes.size(), parsed));
    EXPECT_STREQ(parsed.text(parsed.extras_of(1).first_name), "t/a\nb");
}

// One line per owner and group met, sorted, each with the names of the users' and groups'
// databases; empty names for numbers they do not know.
TEST(EntryRecord, OwnersTableHoldsEachOwnerOnceWithItsNames) {
    TempFolder folder;
    make_dirs(folder / "t");
    const char* const names[] = {"a", "b", "c", "d"};
    const uid_t owners[][2] = {{4001, 5001}, {4000, 5001}, {4001, 5001}, {4002, 5002}};
    if (::geteuid() != 0) GTEST_SKIP() << "giving files other owners needs root";
    for (size_t k = 0; k < 4; ++k) {
        write_text(folder / ("t/" + std::string(names[k])), "x");
        ASSERT_EQ(::chown((folder / ("t/" + std::string(names[k]))).c_str(), owners[k][0], owners[k][1]), 0);
    }
    ASSERT_EQ(::chown((folder / "t").c_str(), 4000, 5001), 0);
    write_text(folder / "passwd",
               "u4000:x:4000:1::/:/bin/sh\nbad line\nu4001:x:4001:1::/:/bin/sh\nlater:x:4001:1::/:/bin/sh\n");
    write_text(folder / "group", "g5001:x:5001:u4000\n");
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 5);
    const CompressedFile files[4] = {};
    const IntegrityRecord record =
        build_integrity_record(std::move(inputs), files, {}, {},
                               platform::OwnerNames((folder / "passwd").c_str(), (folder / "group").c_str()));
    struct Line {
        uint32_t uid, gid;
        const char *user, *group;
    };
    const Line expected[] = {{4000, 5001, "u4000", "g5001"}, {4001, 5001, "u4001", "g5001"}, {4002, 5002, "", ""}};
    ASSERT_EQ(record.owners.size(), 3);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(record.owners[k].uid, expected[k].uid) << k;
        EXPECT_EQ(record.owners[k].gid, expected[k].gid) << k;
        EXPECT_STREQ(record.text(record.owners[k].user), expected[k].user) << k;
        EXPECT_STREQ(record.text(record.owners[k].group), expected[k].group) << k;
    }
    const uint32_t entry_owners[] = {1, 0, 1, 2};  // a, b, c, d in list order
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(record.entries[i].owner, entry_owners[i]) << i;
    EXPECT_EQ(record.folder_extras[0].owner, 0u);
}

}  // namespace
}  // namespace zarvo
