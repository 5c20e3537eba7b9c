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

}  // namespace
}  // namespace zarvo
