#include "frontend/compress/entry_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::TempFolder;
using testing::make_dirs;
using testing::write_text;

// Each entry's flags come from its kind and from how its coding went, its attributes from the
// listing, in list order; the folders come along with their places in the walk.
TEST(EntryRecord, BuiltFromTheEntriesAndTheirCoding) {
    TempFolder folder;
    make_dirs(folder / "t/empty");
    write_text(folder / "t/f", "abc");
    write_text(folder / "t/g", "de");
    ASSERT_EQ(::symlink("f", (folder / "t/l").c_str()), 0);
    ASSERT_EQ(::chmod((folder / "t/f").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((folder / "t/g").c_str(), 0755), 0);
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 5);
    ASSERT_EQ(inputs.entry_count(), 3);  // t/f, t/g, t/l
    std::vector<EntryAttributes> listed;
    for (int32_t i = 0; i < inputs.entry_count(); ++i) listed.push_back(inputs.entry(i).attributes);
    const CompressedFile files[] = {
        {true, true, 0x11111111},
        {false, false, 0x22222222},  // shrank while it was coded: filler
        {true, true, 0x33333333},
    };
    const IntegrityRecord record = build_integrity_record(std::move(inputs), files, 0xC0DEC0DE, 1234);
    EXPECT_EQ(record.version, current_record_version);
    EXPECT_EQ(record.header_crc, 0xC0DEC0DEu);
    EXPECT_EQ(record.coded_length, 1234);
    ASSERT_EQ(record.file_count(), 3);
    const uint8_t flags[] = {0, entry_filler, entry_link};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.content_crcs[i], files[i].crc) << i;
        EXPECT_EQ(record.flags[i], flags[i]) << i;
        EXPECT_EQ(record.attributes[i].permissions, listed[static_cast<size_t>(i)].permissions) << i;
        EXPECT_EQ(record.attributes[i].modified, listed[static_cast<size_t>(i)].modified) << i;
    }
    EXPECT_EQ(record.attributes[0].permissions, 0600);
    EXPECT_EQ(record.attributes[1].permissions, 0755);
    ASSERT_EQ(record.folders.count(), 2);
    EXPECT_STREQ(record.folders.name(0), "t");
    EXPECT_EQ(record.folders.position(0), 0);
    EXPECT_STREQ(record.folders.name(1), "t/empty");
    EXPECT_EQ(record.folders.position(1), 0);
}

}  // namespace
}  // namespace zarvo
