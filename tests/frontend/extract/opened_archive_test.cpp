#include "frontend/extract/opened_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "stored_archives.h"
#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::RecordKind;
using testing::StoredArchive;

// Kinds, permissions, times and folders are taken only from a sound record of version 2 or later
// that belongs to the header; anything else about a record only says how far files can be checked.
// A record of version 3 must also agree with the header in what it says of it.
TEST(OpenedArchive, UsesTheRecordsAttributesOnlyFromASoundRecordThatHoldsThem) {
    const std::vector<testing::ArchiveFile> files = {{"a", "first"}, {"d/b", "second"}};
    using Adjust = std::function<void(IntegrityRecord&)>;
    struct Case {
        const char* what;
        RecordKind kind;
        std::function<void(StoredArchive&)> change;
        bool sound;
        bool attributes;
        bool damaged;
        Adjust adjust = {};
    };
    const auto same = [](StoredArchive&) {};
    const Case cases[] = {
        {"no record", RecordKind::None, [](StoredArchive&) {}, false, false, false},
        {"version 1", RecordKind::Version1, [](StoredArchive&) {}, true, false, false},
        {"version 2", RecordKind::Version2, [](StoredArchive&) {}, true, true, false},
        {"version 3", RecordKind::Version3, same, true, true, false},
        {"version 3, another header length", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) { r.header_length += 1; }},
        {"version 3, not the first member", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) { r.member_number = 1; }},
        {"version 3, a member before it", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) { r.previous_record_crc = 1; }},
        // What follows is reported: only the first member is read.
        {"version 3, not the last member", RecordKind::Version3, same, true, true, true,
         [](IntegrityRecord& r) { r.last_member = false; }},
        {"version 3, bytes for a FIFO", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) { r.entries[1].kind = RecordedKind::Fifo; }},
        {"version 3, a hole past the file's end", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) {
             const Hole hole{2, 5};
             r.extras_for(1).holes = r.add_holes({&hole, 1});
         }},
        {"version 3, a hole up to the file's end", RecordKind::Version3, same, true, true, false,
         [](IntegrityRecord& r) {
             const Hole hole{2, 4};
             r.extras_for(1).holes = r.add_holes({&hole, 1});
         }},
        {"version 3, a true name that may stand for the header's", RecordKind::Version3, same, true, true, false,
         [](IntegrityRecord& r) { r.extras_for(1).true_name = r.add_bytes("\n/b", 3); }},
        {"version 3, a true name that differs elsewhere", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) { r.extras_for(1).true_name = r.add_bytes("\n/c", 3); }},
        {"version 3, a target as long as the link", RecordKind::Version3, same, true, true, false,
         [](IntegrityRecord& r) {
             r.entries[1].kind = RecordedKind::SymbolicLink;
             r.extras_for(1).link_target = r.add_bytes("target", 6);
         }},
        {"version 3, a target of another length", RecordKind::Version3, same, false, false, true,
         [](IntegrityRecord& r) {
             r.entries[1].kind = RecordedKind::SymbolicLink;
             r.extras_for(1).link_target = r.add_bytes("target!", 7);
         }},
        {"bytes after it", RecordKind::Version2, [](StoredArchive& a) { a.bytes.push_back(0); }, true, true, true},
        {"its own checksum wrong", RecordKind::Version2, [](StoredArchive& a) { a.bytes[a.record_start + 25] ^= 1; },
         false, false, true},
        {"cut off", RecordKind::Version2, [](StoredArchive& a) { a.bytes.resize(a.record_start); }, false, false, true},
        // A name changed in the header: the record is sound but is another header's.
        {"another header's", RecordKind::Version2, [](StoredArchive& a) { a.bytes[a.header_length - 4] = 'c'; }, false,
         false, true},
    };
    for (const Case& c : cases) {
        StoredArchive archive = testing::level0_archive(files, c.kind, {"d"}, c.adjust);
        c.change(archive);
        testing::TempFolder folder;
        const std::string path = folder / "a.zarvo";
        testing::write_bytes(path, archive.bytes);
        ::testing::internal::CaptureStderr();
        const OpenedArchive opened(path.c_str());
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened.sound_record() != nullptr, c.sound) << c.what;
        EXPECT_EQ(opened.recorded_attributes() != nullptr, c.attributes) << c.what;
        EXPECT_EQ(opened.damaged(), c.damaged) << c.what;
        EXPECT_EQ(warnings.empty(), !c.damaged) << c.what << ": " << warnings;
        EXPECT_EQ(opened.file_count(), 2) << c.what;
        EXPECT_EQ(std::ftell(opened.file()), static_cast<long>(archive.header_length)) << c.what;
    }
}

// A true name stands for the header's name only where it holds a byte no header may hold.
TEST(OpenedArchive, TrueNamesDifferFromTheirSubstitutesOnlyAtTheHeadersBytes) {
    struct Case {
        std::string true_name;
        const char* substitute;
        bool accepted;
    };
    const Case cases[] = {
        {"a\nb", "a?b", true},
        {"\t\r\n\x1a", "????", true},
        {"a\nb", "a_b", true},    // any substitute byte
        {"a?b", "a?b", false},    // the same name: no substitute at all
        {"a\nc", "a?b", false},   // another byte elsewhere
        {"a\nbc", "a?b", false},  // another length
        {"a\nb", "a?bc", false},
        {"a/b", "a?b", false},  // a folder where there was none
        {std::string("a\0b", 3), "a?b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(may_be_true_name(c.true_name.data(), static_cast<int32_t>(c.true_name.size()), c.substitute),
                  c.accepted)
            << c.substitute;
    }
}

// The line that names the archive comes before any complaint about its list.
TEST(OpenedArchive, AnnouncesTheArchiveBeforeItsListIsParsed) {
    StoredArchive archive = testing::level0_archive({{"a", "x"}}, RecordKind::None);
    archive.bytes[archive.header_length - 4] = '\t';  // the name a TAB
    testing::TempFolder folder;
    const std::string path = folder / "a.zarvo";
    testing::write_bytes(path, archive.bytes);
    static int announced;
    announced = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(OpenedArchive(path.c_str(),
                               [](const char*, const HeaderSummary& summary) {
                                   announced = summary.file_count;
                                   std::printf("announced\n");
                               }),
                 FatalError);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(out, "announced\n");
    EXPECT_NE(err.find("header corrupted"), std::string::npos) << err;
}

// The record of the shipped version-3 archive, as its writer made it (tests/fixtures/
// make_tree_archive.sh): every entry and folder owned by 1234:5678, names its machine had none for.
TEST(OpenedArchive, ReadsTheOwnersOfTheShippedVersion3Archive) {
    const std::string path = std::string(ZARVO_TEST_FIXTURES) + "/version3/version3.zarvo";
    const OpenedArchive archive(path.c_str());
    const IntegrityRecord* record = archive.recorded_attributes();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->holds_owners());
    EXPECT_EQ(record->header_length, archive.stored().header_length);
    EXPECT_EQ(record->member_number, 0u);
    EXPECT_TRUE(record->last_member);
    ASSERT_EQ(record->owners.size(), 1);
    EXPECT_EQ(record->owners[0].uid, 1234u);
    EXPECT_EQ(record->owners[0].gid, 5678u);
    EXPECT_STREQ(record->text(record->owners[0].user), "");
    EXPECT_STREQ(record->text(record->owners[0].group), "");
    ASSERT_EQ(record->file_count(), 3);
    EXPECT_EQ(record->entries[0].kind, RecordedKind::SymbolicLink);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(record->entries[i].attributes.uid, 1234u) << i;
    ASSERT_EQ(record->folder_extras.size(), 3);
    EXPECT_EQ(record->folders.attributes(2).gid, 5678u);
}

}  // namespace
}  // namespace zarvo
