#include "frontend/extract/verification.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/coding_session.h"
#include "frontend/extract/entry_decoding.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/report/progress.h"
#include "stored_archives.h"
#include "support/temp_folder.h"

namespace zarvo {
namespace {

using testing::RecordKind;
using testing::StoredArchive;

struct Outcome {
    std::vector<FileVerdict> verdicts;
    std::vector<bool> withheld;  // known from the record before decoding
    bool sound = false;
};

// Decodes every file of the archive as an extraction does, judging each.
Outcome verify(const testing::Bytes& bytes) {
    testing::TempFolder folder;
    const std::string path = folder / "a.zarvo";
    testing::write_bytes(path, bytes);
    ::testing::internal::CaptureStderr();
    const OpenedArchive archive(path.c_str());
    ArchiveVerifier verifier(archive);
    CodingSession session(archive.summary().level);
    session.start(CoderMode::Decompress, verifier.coded_input());
    Progress progress(0, false);
    EntryDecoding decoding{session, verifier, progress};
    Outcome outcome;
    for (int32_t i = 0; i < archive.file_count(); ++i) {
        DiscardSink nowhere;
        const StoredEntry entry{i, archive.stored().names[i], archive.stored().sizes[i]};
        outcome.withheld.push_back(verifier.withheld(i));
        outcome.verdicts.push_back(decode_entry(decoding, entry, nowhere).verdict);
    }
    outcome.sound = verifier.finish(session);
    ::testing::internal::GetCapturedStderr();
    return outcome;
}

// With the record each file is checked on its own, so decoding goes on past a damaged one; without
// it, the first sign of damage ends decoding, and nothing after it is restored.
TEST(ArchiveVerifier, JudgesEachFileByWhatTheArchiveCanShow) {
    using V = FileVerdict;
    const std::vector<testing::ArchiveFile> files = {{"a", std::string(300, 'a')}, {"b", std::string(300, 'b')}};
    struct Case {
        const char* what;
        RecordKind kind;
        std::function<void(StoredArchive&)> damage;
        std::vector<FileVerdict> verdicts;
        bool sound;
    };
    const Case cases[] = {
        {"intact, with the record", RecordKind::Version2, [](StoredArchive&) {}, {V::Intact, V::Intact}, true},
        {"intact, without a record", RecordKind::None, [](StoredArchive&) {}, {V::Unchecked, V::Unchecked}, true},
        {"a byte of the first file changed",
         RecordKind::Version2,
         [](StoredArchive& a) { a.bytes[a.content_offsets[0] + 10] ^= 1; },
         {V::Damaged, V::Intact},
         false},
        {"no record, the first block of an unknown type",
         RecordKind::None,
         [](StoredArchive& a) { a.bytes[a.content_offsets[0] - block_header_size] = 7; },
         {V::Damaged, V::Incomplete},
         false},
        {"no record, cut in the second file",
         RecordKind::None,
         [](StoredArchive& a) { a.bytes.resize(a.content_offsets[1] + 100); },
         {V::Unchecked, V::Incomplete},
         false},
        {"no record, bytes after the last file",
         RecordKind::None,
         [](StoredArchive& a) { a.bytes.insert(a.bytes.end(), 3, 0); },
         {V::Unchecked, V::Unchecked},
         false},
        // Where the record was, a file's last bytes may have been decoded from the place of a cut.
        {"the record cut off",
         RecordKind::Version2,
         [](StoredArchive& a) { a.bytes.resize(a.record_start); },
         {V::Unverified, V::Damaged},
         false},
        // A whole record is longer than the least a record takes: no file reaches into it.
        {"the record damaged",
         RecordKind::Version2,
         [](StoredArchive& a) { a.bytes[a.record_start + 30] ^= 1; },
         {V::Unverified, V::Unverified},
         false},
    };
    for (const Case& c : cases) {
        StoredArchive archive = testing::level0_archive(files, c.kind);
        c.damage(archive);
        const Outcome outcome = verify(archive.bytes);
        EXPECT_EQ(outcome.verdicts, c.verdicts) << c.what;
        EXPECT_EQ(outcome.sound, c.sound) << c.what;
    }
}

// What a record of version 3 says of an entry is known before it is decoded: changed while it was
// archived (filler, never restored), torn (restored, with a warning), or a part of a file cut
// across members, which this version does not restore. A checksum that fails still says damaged,
// and so does a recorded hole that decodes to anything but zeros.
TEST(ArchiveVerifier, TakesTheMarksOfTheRecord) {
    using V = FileVerdict;
    struct Case {
        const char* what;
        std::function<void(IntegrityRecord&)> mark;
        FileVerdict verdict;
        bool withheld;
    };
    const Case cases[] = {
        {"no mark", [](IntegrityRecord&) {}, V::Intact, false},
        {"filler", [](IntegrityRecord& r) { r.entries[0].flags = entry_filler; }, V::Incomplete, true},
        {"changed", [](IntegrityRecord& r) { r.entries[0].flags = entry_changed; }, V::Incomplete, true},
        {"torn", [](IntegrityRecord& r) { r.entries[0].flags = entry_torn; }, V::Torn, false},
        {"torn and filler", [](IntegrityRecord& r) { r.entries[0].flags = entry_torn | entry_filler; }, V::Incomplete,
         true},
        {"torn, with a checksum that fails",
         [](IntegrityRecord& r) {
             r.entries[0].flags = entry_torn;
             r.entries[0].content_crc ^= 1;
         },
         V::Damaged, false},
        // A part is judged by its own bytes; whether the other parts of its file are there is the
        // run's to see.
        {"continues in the next member", [](IntegrityRecord& r) { r.entries[0].flags = entry_continues; }, V::Intact,
         false},
        {"a later part", [](IntegrityRecord& r) { r.extras_for(0).part_offset = 10; }, V::Intact, false},
        {"a hole that decodes to bytes other than zero",
         [](IntegrityRecord& r) {
             const Hole hole{10, 1};
             r.extras_for(0).holes = r.add_holes({&hole, 1});
         },
         V::Damaged, false},
        {"a true name", [](IntegrityRecord& r) { r.extras_for(0).true_name = r.add_bytes("\n", 1); }, V::Intact, false},
        {"extended attributes",
         [](IntegrityRecord& r) {
             const PooledBytes name = r.add_bytes("user.a", 6);
             const PooledBytes value = r.add_bytes("", 0);
             r.extras_for(0).xattrs = r.add_xattrs({&name, 1}, {&value, 1});
         },
         V::Intact, false},
    };
    for (const Case& c : cases) {
        StoredArchive archive =
            testing::level0_archive({{"a", std::string(300, 'a')}, {"b", "b"}}, RecordKind::Version3, {}, c.mark);
        const Outcome outcome = verify(archive.bytes);
        EXPECT_EQ(outcome.verdicts, (std::vector<FileVerdict>{c.verdict, V::Intact})) << c.what;
        EXPECT_EQ(outcome.withheld, (std::vector<bool>{c.withheld, false})) << c.what;
    }
    // Holes of zeros are sound.
    StoredArchive sparse =
        testing::level0_archive({{"a", std::string(100, '\0') + "x" + std::string(50, '\0')}, {"b", "b"}},
                                RecordKind::Version3, {}, [](IntegrityRecord& r) {
                                    const Hole holes[2] = {{0, 100}, {101, 50}};
                                    r.extras_for(0).holes = r.add_holes(holes);
                                });
    EXPECT_EQ(verify(sparse.bytes).verdicts, (std::vector<FileVerdict>{V::Intact, V::Intact}));
    // Entries without content are restored; a hard link needs a file of its first name before it.
    struct KindCase {
        RecordedKind kind;
        const char* first_name;
        bool sound;
    };
    const KindCase kinds[] = {
        {RecordedKind::HardLink, "a", true},        {RecordedKind::HardLink, "c", false},
        {RecordedKind::Fifo, nullptr, true},        {RecordedKind::CharacterDevice, nullptr, true},
        {RecordedKind::BlockDevice, nullptr, true},
    };
    for (const KindCase& c : kinds) {
        StoredArchive archive =
            testing::level0_archive({{"a", "a"}, {"b", ""}}, RecordKind::Version3, {}, [c](IntegrityRecord& r) {
                r.entries[1].kind = c.kind;
                if (c.first_name != nullptr) r.extras_for(1).first_name = r.add_bytes(c.first_name, 1);
            });
        const Outcome outcome = verify(archive.bytes);
        const FileVerdict expected = c.sound ? V::Intact : V::Unverified;
        EXPECT_EQ(outcome.verdicts, (std::vector<FileVerdict>{expected, expected})) << static_cast<int>(c.kind);
        EXPECT_EQ(outcome.sound, c.sound) << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace zarvo
