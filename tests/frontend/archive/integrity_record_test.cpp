/*
 * Checks the record that closes an archive by writing it, reading it back and damaging it. The
 * tests of the search work on whole archive-like files: record_of fills a record, encode_record
 * turns it into bytes, Sample sets these behind a header and coded data, and search passes the
 * file to find_record. The version 3 tests assemble records by hand from v3_record and the varint
 * helpers and compare them with the encoder's output or give them straight to parse_record. A test
 * aimed at one field has to compute the checksum after its change, or the checksum would fail
 * first and hide what is being tested. The tests share constants and helpers but no changing
 * state, so their order does not matter.
 */
#include "frontend/archive/integrity_record.h"
#include "frontend/archive/record_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "support/byte_order.h"
#include "support/crafted_tail.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::be32_at;
using testing::File;
using testing::file_with;

// Entry i's attributes in a version-2 record: every permission bit in turn, times before and
// after 1970, nanoseconds up to the largest.
EntryAttributes attributes_for(size_t i) {
    // The values follow from i alone, so a test can call this again for the expected attributes
    // instead of keeping a copy. For i = 0 they are 0644, 978307200 seconds and 999999999
    // nanoseconds; for i = 1 they are 0755, -321692800 seconds and 123456788 nanoseconds.
    EntryAttributes attributes;
    // The mask keeps the sum within twelve bits for large i, since a record with wider permissions
    // is rejected when it is read.
    attributes.permissions = static_cast<uint16_t>((0644 + 0111 * i) & 07777);
    attributes.modified.seconds = 978307200 - static_cast<int64_t>(i) * 1300000000;
    // The remainder stays below one billion, the first value the reader refuses.
    attributes.modified.nanoseconds = static_cast<uint32_t>((i * 123456789u + 999999999u) % 1000000000u);
    return attributes;
}

// The names differ in length (1, 10 and 1 bytes), and one holds a space and a two-byte UTF-8
// character, so a length counted in characters instead of bytes would show in the layout test.
const char* const sample_folders[] = {"d", "d/empty \xC3\xA9", "e"};

// The marks of an entry in the tables below: what versions 1 and 2 write in its flags byte.
constexpr uint8_t filler = 1;
// The two marks are separate bits and can be tested independently. Version 1 has no links: the
// same bit in a version 1 record makes it damaged.
constexpr uint8_t link = 2;

// Builds a record in memory with one entry per checksum, so `marks` must hold at least as many
// elements as `crcs`. Only what the asked version can store is filled in: owners from version 3
// on, attributes and folders from version 2 on. With no checksums the record has no entries but
// still has its owners and folders.
IntegrityRecord record_of(int64_t coded_length, uint32_t header_crc, const std::vector<uint32_t>& crcs,
                          const std::vector<uint8_t>& marks, int version = current_record_version) {
    IntegrityRecord record;
    record.version = version;
    record.coded_length = coded_length;
    record.header_crc = header_crc;
    record.entries = ZeroedArray<RecordedEntry>(static_cast<int32_t>(crcs.size()));
    // Two owners are needed because the entries below refer to them in turn by index: even entries
    // to 1000/100, odd ones to 0/0 with empty names.
    if (version >= 3) {
        record.add_owner(1000, 100, "someone", "users");
        record.add_owner(0, 0, "", "");
    }
    for (size_t i = 0; i < crcs.size(); ++i) {
        RecordedEntry& entry = record.entries[i];
        entry.content_crc = crcs[i];
        // The marks are translated here: in memory a link is a kind of entry and not a flag,
        // whatever byte the version writes for it.
        entry.flags = (marks[i] & filler) != 0 ? entry_filler : 0;
        entry.kind = (marks[i] & link) != 0 ? RecordedKind::SymbolicLink : RecordedKind::File;
        entry.owner = static_cast<uint32_t>(i % 2);
    }
    if (version >= 2) {
        // attributes_for leaves uid and gid alone. For version 3 the tests expect them after
        // reading all the same, taken from the owner that the entry's index names.
        for (size_t i = 0; i < crcs.size(); ++i) record.entries[i].attributes = attributes_for(i);
        for (size_t k = 0; k < std::size(sample_folders); ++k) {
            // A folder's position is the number of entries that come before it. The first folder
            // precedes them all and the others follow them all, so with two entries the positions
            // are 0, 2, 2, which covers both ends of the range.
            const int32_t position = static_cast<int32_t>(k == 0 ? 0 : crcs.size());
            // The shift by 7 gives the folders other attributes than the first entries have, so a
            // mix-up of the two in a small record is noticed.
            record.folders.add(sample_folders[k], static_cast<int32_t>(std::strlen(sample_folders[k])),
                               attributes_for(k + 7), position);
        }
    }
    return record;
}

// The record's own checksum made right again after a change of its bytes.
Bytes resealed(Bytes record) {
    // The last 12 bytes are the checksum (4) and the magic number (8). Everything before them is
    // covered, the record's length included. The record must have at least 12 bytes, or the
    // subtraction wraps around.
    const size_t checked = record.size() - 12;
    const uint32_t crc = crc32c(record.data(), checked);
    // Stored with the most significant byte first, like the other fixed-width numbers of the
    // record.
    for (int k = 0; k < 4; ++k) record[checked + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    return record;
}

Bytes bytes_of(const ZeroedArray<uint8_t>& array) { return Bytes(array.data(), array.data() + array.size()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the pieces in the order given; an empty piece adds nothing.
Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// This is not computed from Sample's header. The record stores the number and search passes the
// same one as the checksum of the header, so the two match until a test passes another.
constexpr uint32_t sample_header_crc = 0xDEADBEEF;

// An archive-like file: a header, coded data, and the record of both.
struct Sample {
    // The members are initialised in the order of their declaration, so `record` has to stay
    // declared before `record_bytes`, which is encoded from it. The 5 given to record_of is the
    // size of `coded`. The first entry is marked as a link only from version 2 on. A test that
    // later changes `record` or `coded` must encode `record_bytes` again itself.
    explicit Sample(int version = current_record_version)
        : record(record_of(5, sample_header_crc, {0x11111111, 0x22222222},
                           {static_cast<uint8_t>(version >= 2 ? link : 0), filler}, version)),
          record_bytes(bytes_of(encode_record(record))) {}
    // 28 bytes long, so with the 5 coded bytes after it the record starts at offset 33.
    Bytes header = text("zarvo -5 record\r\n3\ta\r\n0\tb\r\n\x1a");
    Bytes coded = {0x12, 0x34, 0x56, 0x78, 0x9A};
    IntegrityRecord record;
    Bytes record_bytes;
    // Joined anew at each call from the current members, so a replaced `record_bytes` is picked
    // up.
    Bytes archive() const { return joined({header, coded, record_bytes}); }
};

// The sample's header lists two entries.
RecordSearch search(const Bytes& archive, int64_t header_length, uint32_t header_crc = sample_header_crc,
                    int64_t entry_count = 2) {
    // The archive goes through a real temporary file because find_record reads from a stream. The
    // last argument is what the caller knows of the header: its length, its checksum and the
    // number of entries it lists.
    File file = file_with(archive);
    return find_record(file.get(), static_cast<int64_t>(archive.size()), {header_length, header_crc, entry_count});
}

// Holds the encoder to fixed offsets. The 37 bytes are 21 before the entries (lead-in 4, version
// 1, coded length 8, header checksum 4, count 4) and 16 after them (length 4, checksum 4, magic
// 8). Each entry adds 5, a checksum and a flags byte, so two entries make 47.
TEST(IntegrityRecord, Version1Layout) {
    const Sample sample(1);
    const Bytes& bytes = sample.record_bytes;
    ASSERT_EQ(bytes.size(), 37u + 5 * 2);
    // What a reader of the format reads past the end of the coded data is 255; the record gives it.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Bytes(4, 0xFF));
    EXPECT_EQ(bytes[4], 1);  // version
    EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 13), (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(be32_at(bytes, 13), 0xDEADBEEFu);
    EXPECT_EQ(be32_at(bytes, 17), 2u);
    EXPECT_EQ(be32_at(bytes, 21), 0x11111111u);
    EXPECT_EQ(bytes[25], 0);
    EXPECT_EQ(be32_at(bytes, 26), 0x22222222u);
    EXPECT_EQ(bytes[30], entry_filler);
    // The length counts the whole record, from the lead-in to the end of the magic number. A
    // reader that starts at the end of the file can step back by it to the first byte.
    EXPECT_EQ(be32_at(bytes, 31), bytes.size());
    // The checksum covers all that comes before it, the length at 31 included.
    EXPECT_EQ(be32_at(bytes, 35), crc32c(bytes.data(), 35));
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), text("zarvorec"));
}

// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t be64_at(const Bytes& bytes, size_t at) { return uint64_t{be32_at(bytes, at)} << 32 | be32_at(bytes, at + 4); }

// Version 2 keeps version 1's fields where they were, up to the entries, and never comes out
// shorter than version 1 would for the same header.
TEST(IntegrityRecord, Version2Layout) {
    // An entry takes 19 bytes here: version 1's 5, then permissions 2, seconds 8 and nanoseconds
    // 4. The folder table is a count of 4 bytes, then 22 bytes and the name for each folder. The
    // sample comes to 37 + 38 + 82 = 157 bytes.
    const Sample sample(2);
    const Bytes& bytes = sample.record_bytes;
    size_t folders_length = 4;
    for (const char* name : sample_folders) folders_length += 22 + std::strlen(name);
    ASSERT_EQ(bytes.size(), 37u + 19 * 2 + folders_length);
    EXPECT_GE(static_cast<int64_t>(bytes.size()), record_length_lower_bound(2));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Bytes(4, 0xFF));
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(be64_at(bytes, 5), 5u);
    EXPECT_EQ(be32_at(bytes, 13), 0xDEADBEEFu);
    EXPECT_EQ(be32_at(bytes, 17), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The entries begin at 21 and 40.
        const size_t entry = 21 + 19 * i;
        const EntryAttributes expected = attributes_for(i);
        EXPECT_EQ(be32_at(bytes, entry), i == 0 ? 0x11111111u : 0x22222222u);
        EXPECT_EQ(bytes[entry + 4], i == 0 ? link : filler);
        EXPECT_EQ(bytes[entry + 5] << 8 | bytes[entry + 6], expected.permissions);
        EXPECT_EQ(static_cast<int64_t>(be64_at(bytes, entry + 7)), expected.modified.seconds);
        EXPECT_EQ(be32_at(bytes, entry + 15), expected.modified.nanoseconds);
    }
    // The folder table begins at 59. Names vary in length, so from here on `at` is moved along by
    // what each folder takes: the folders start at 63, 86 and 118, and the trailer at 141.
    size_t at = 21 + 19 * 2;
    EXPECT_EQ(be32_at(bytes, at), std::size(sample_folders));
    at += 4;
    for (size_t k = 0; k < std::size(sample_folders); ++k) {
        const EntryAttributes expected = attributes_for(k + 7);
        EXPECT_EQ(bytes[at] << 8 | bytes[at + 1], expected.permissions);
        EXPECT_EQ(static_cast<int64_t>(be64_at(bytes, at + 2)), expected.modified.seconds);
        EXPECT_EQ(be32_at(bytes, at + 10), expected.modified.nanoseconds);
        EXPECT_EQ(be32_at(bytes, at + 14), k == 0 ? 0u : 2u);  // entries before it
        // The length is read from the record and not taken from sample_folders, so a wrong one
        // fails the comparison of the name and also shifts what is read after it.
        const size_t length = be32_at(bytes, at + 18);
        EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at + 22),
                              bytes.begin() + static_cast<long>(at + 22 + length)),
                  sample_folders[k]);
        at += 22 + length;
    }
    EXPECT_EQ(be32_at(bytes, at), bytes.size());
    EXPECT_EQ(be32_at(bytes, at + 4), crc32c(bytes.data(), at + 4));
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(at + 8), bytes.end()), text("zarvorec"));
}

// Writes and finds records of each version with no entry, one entry and 300 entries. Sample only
// supplies the header and the coded bytes; its record is replaced before the archive is put
// together.
TEST(IntegrityRecord, FoundFromTheEndWithEveryField) {
    for (const int version : {1, 2, 3}) {
        for (const size_t files : {size_t{0}, size_t{1}, size_t{300}}) {
            Sample sample;
            std::vector<uint32_t> crcs;
            std::vector<uint8_t> marks;
            for (size_t i = 0; i < files; ++i) {
                // The multiplier is odd, so the products cut to 32 bits differ from entry to
                // entry, and a checksum read from the wrong place does not match.
                crcs.push_back(static_cast<uint32_t>(i * 2654435761u));
                // Filler comes first where both conditions hold, as for entry 31 (31 % 7 is 3 and
                // 31 % 5 is 1). Version 1 gets no links, since it has no way to store them.
                marks.push_back(i % 7 == 3 ? filler : i % 5 == 1 && version >= 2 ? link : 0);
            }
            sample.record = record_of(5, 0xCAFEF00D, crcs, marks, version);
            sample.record_bytes = bytes_of(encode_record(sample.record));
            // The entry count passed on stays at its default of 2 while the record holds 0, 1 or
            // 300 entries. A record at the very end of the file is expected to be found
            // regardless.
            const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()), 0xCAFEF00D);
            ASSERT_EQ(found.state, RecordState::Found) << files;
            const IntegrityRecord& record = found.record;
            EXPECT_EQ(found.start, static_cast<int64_t>(sample.header.size() + sample.coded.size()));
            EXPECT_EQ(found.trailing, 0);
            EXPECT_EQ(record.version, version);
            EXPECT_EQ(record.holds_attributes(), version >= 2);
            EXPECT_EQ(record.coded_length, 5);
            EXPECT_TRUE(record.header_matches(0xCAFEF00D));
            // One bit away from the right checksum, so a comparison of only part of it would be
            // caught.
            EXPECT_FALSE(record.header_matches(0xCAFEF00C));
            ASSERT_EQ(record.file_count(), static_cast<int32_t>(files));
            for (size_t i = 0; i < files; ++i) {
                const int32_t index = static_cast<int32_t>(i);
                EXPECT_TRUE(record.content_matches(index, crcs[i]));
                EXPECT_FALSE(record.content_matches(index, crcs[i] ^ 1));
                EXPECT_EQ(record.entries[i].flags, (marks[i] & filler) != 0 ? entry_filler : 0);
                EXPECT_EQ(record.is_link(index), (marks[i] & link) != 0);
                // The versions build on each other: version 1 stores nothing more per entry, and
                // version 2 adds the attributes but no owners.
                if (version < 2) continue;
                EXPECT_EQ(record.entries[i].attributes.permissions, attributes_for(i).permissions);
                EXPECT_EQ(record.entries[i].attributes.modified, attributes_for(i).modified);
                if (version < 3) continue;
                EXPECT_EQ(record.entries[i].owner, i % 2);
                // The uid was not set when the record was built. It can only come from the owner
                // table, where index 0 is uid 1000 and index 1 is uid 0.
                EXPECT_EQ(record.entries[i].attributes.uid, i % 2 == 0 ? 1000u : 0u);
            }
            ASSERT_EQ(record.folders.count(), version >= 2 ? static_cast<int32_t>(std::size(sample_folders)) : 0);
            for (int32_t k = 0; k < record.folders.count(); ++k) {
                EXPECT_STREQ(record.folders.name(k), sample_folders[k]);
                // Without entries all the positions are 0, also those of the folders that come
                // after the entries.
                EXPECT_EQ(record.folders.position(k), k == 0 ? 0 : static_cast<int32_t>(files));
                EXPECT_EQ(record.folders.attributes(k).permissions, attributes_for(k + 7).permissions);
                EXPECT_EQ(record.folders.attributes(k).modified, attributes_for(k + 7).modified);
            }
        }
    }
}

// A record whose checksum holds but whose fields no writer produces is damaged, not trusted.
TEST(IntegrityRecord, FieldsNoWriterProducesMakeItDamaged) {
    // These offsets are constants known at compile time, which is why the lambdas below can use
    // them without capturing them. For two entries the folder table is at 59 and its first folder
    // at 63.
    const size_t entry = 21;  // of the first entry
    const size_t folders = 21 + 19 * 2;
    const size_t first_folder = folders + 4;
    struct Case {
        const char* what;
        int version;
        std::function<void(Bytes&)> change;
    };
    // Each change overwrites bytes in place, so the record's length stays right. Folder byte 17 is
    // the lowest of the position, and 3 exceeds the two entries. Byte 19 belongs to the name
    // length, and setting it to 1 turns a length of 1 into 65537. Byte 22 is the first of the
    // name. In the permissions, 0x10 in the upper byte sets bit 12, the first one beyond the
    // allowed twelve.
    const Case cases[] = {
        {"a link in version 1", 1, [](Bytes& b) { b[entry + 4] = link; }},
        {"an unknown flag", 2, [](Bytes& b) { b[entry + 4] = 4; }},
        {"an unknown version", 2, [](Bytes& b) { b[4] = 4; }},
        {"version 0", 2, [](Bytes& b) { b[4] = 0; }},
        {"permissions beyond twelve bits", 2, [](Bytes& b) { b[entry + 5] = 0x10; }},
        {"a billion nanoseconds", 2,
         [](Bytes& b) {
             // One more than the largest valid value, 999999999.
             const uint32_t billion = 1000000000;
             for (int k = 0; k < 4; ++k) b[entry + 15 + k] = static_cast<uint8_t>(billion >> (24 - 8 * k));
         }},
        {"a folder after more entries than there are", 2, [](Bytes& b) { b[first_folder + 17] = 3; }},
        {"a folder name with a zero byte", 2, [](Bytes& b) { b[first_folder + 22] = 0; }},
        {"a folder name longer than the record", 2, [](Bytes& b) { b[first_folder + 19] = 1; }},
        {"more folders than the record holds", 2, [](Bytes& b) { b[folders + 3] += 1; }},
        {"fewer folders than the record holds", 2, [](Bytes& b) { b[folders + 3] -= 1; }},
    };
    for (const Case& c : cases) {
        Sample sample(c.version);
        Bytes bytes = sample.record_bytes;
        c.change(bytes);
        // Without a new checksum every case would be damaged for that reason alone, and the check
        // of the field itself would go untested.
        sample.record_bytes = resealed(bytes);
        const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()));
        EXPECT_EQ(found.state, RecordState::Damaged) << c.what;
    }
    // A zero-length name is never written either.
    IntegrityRecord record = record_of(5, sample_header_crc, {1, 2}, {0, 0}, 2);
    // The length argument of 0 makes the name empty, whatever the pointer refers to. encode_record
    // computes the checksum of what it writes, so resealing is not needed here.
    record.folders.add("x", 0, {}, 0);
    Sample sample(2);
    sample.record_bytes = bytes_of(encode_record(record));
    EXPECT_EQ(search(sample.archive(), static_cast<int64_t>(sample.header.size())).state, RecordState::Damaged);
}

// Whatever happens to the record, it is never taken for a sound one.
TEST(IntegrityRecord, ADamagedRecordIsNeverFound) {
    // Two kinds of damage are tried on each version, and neither repairs the checksum: bytes
    // missing from the end, and single bytes changed in place.
    for (const int version : {1, 2, 3}) {
        const Sample sample(version);
        const Bytes archive = sample.archive();
        const int64_t header = static_cast<int64_t>(sample.header.size());
        const size_t record_start = sample.header.size() + sample.coded.size();
        // Any cut takes away part of the magic number, so nothing marks a record and the answer is
        // Missing, not Damaged. The loop runs two bytes past the record's length, to cover a cut
        // at exactly its start and cuts into the coded data.
        for (size_t cut = 1; cut <= sample.record_bytes.size() + 2; ++cut) {
            const RecordSearch found = search(Bytes(archive.begin(), archive.end() - static_cast<long>(cut)), header);
            EXPECT_EQ(found.state, RecordState::Missing) << "cut " << cut;
        }
        for (size_t at = record_start; at < archive.size(); ++at) {
            // The lowest bit, the highest bit and all bits of the byte. Since none of the values
            // is 0, the exclusive or changes the byte each time.
            for (const uint8_t change : {0x01, 0x80, 0xFF}) {
                Bytes changed = archive;
                changed[at] ^= change;
                const RecordSearch found = search(changed, header);
                EXPECT_NE(found.state, RecordState::Found) << "byte " << at - record_start << " ^ " << int{change};
                // Only a change in the magic number hides that there was a record.
                if (at < archive.size() - 8) {
                    EXPECT_EQ(found.state, RecordState::Damaged) << at - record_start;
                }
            }
        }
    }
}

// Bytes added after the record (appended junk, a second archive, the archive itself) leave it
// findable, and counted.
TEST(IntegrityRecord, FoundBeforeBytesAddedAfterIt) {
    // `other` has the same layout and the same coded length, but names another header checksum.
    // When its archive is appended, the last record in the file is whole but belongs to another
    // header, and the search has to go on back to the first one.
    const Sample sample;
    Sample other;
    other.record = record_of(5, 0x0BADF00D, {1, 2}, {0, 0});
    other.record_bytes = bytes_of(encode_record(other.record));
    const int64_t header = static_cast<int64_t>(sample.header.size());
    const int64_t start = static_cast<int64_t>(sample.header.size() + sample.coded.size());
    // With the sample's own archive appended, both records carry the right header checksum and
    // only the place decides. The header's 28 bytes and the coded length of 5 put the record at
    // 33, where the first one starts and the second does not.
    for (const Bytes& added : {Bytes(1, 0), Bytes(5, 0), text("zarvo -0\r\n1\tq\r\n\x1a\x00\x00\x00\x00\x01q"),
                               Bytes(70000, 0xFF), sample.archive(), other.archive()}) {
        const RecordSearch found = search(joined({sample.archive(), added}), header);
        ASSERT_EQ(found.state, RecordState::Found) << added.size();
        EXPECT_EQ(found.start, start);
        EXPECT_EQ(found.trailing, static_cast<int64_t>(added.size()));
    }
}

// Behind a tail crafted to hold a trailer every 16 bytes, each pointing back at one of many
// lead-ins that seem to belong to the header, the record is found. (The search reads each byte
// once: checking every candidate's checksum from its bytes took a minute for a MiB of this.)
// A candidate whose checksum holds decides: with its layout wrong, no record is taken.
TEST(IntegrityRecord, FoundBehindATailOfCraftedTrailers) {
    const Sample sample;
    const Bytes archive = sample.archive();
    const int64_t header = static_cast<int64_t>(sample.header.size());
    const Bytes tail =
        testing::crafted_tail(archive.size(), static_cast<uint64_t>(header), sample_header_crc, 2, 400, 150);
    // Keeps the test meaningful: if the helper came to build a much smaller tail, the search would
    // have little to get through and would pass without showing anything.
    ASSERT_GT(tail.size(), size_t{900000});
    const RecordSearch found = search(joined({archive, tail}), header);
    ASSERT_EQ(found.state, RecordState::Found);
    EXPECT_EQ(found.start, static_cast<int64_t>(sample.header.size() + sample.coded.size()));
    EXPECT_EQ(found.trailing, static_cast<int64_t>(tail.size()));
    EXPECT_EQ(found.record.file_count(), 2);

    // The trailer before the last made to point at the last lead-in with its checksum right: the
    // layout behind it (no folders, but bytes left before the trailer) is wrong. (The last
    // trailer is the one at the end, which is read as such first.)
    Bytes sealed = joined({archive, tail});
    // Steps back from the end over the 150 trailers of 16 bytes each, then over one lead-in, which
    // is 21 bytes and the room that follows it. This is where the last lead-in starts.
    const size_t last_start = sealed.size() - 16 * 150 - (21 + testing::crafted_lead_in_room(2));
    // The start of the last trailer, which is also the end of the one before it. The record forged
    // below ends here.
    const size_t end = sealed.size() - 16;
    const auto put = [&sealed](size_t at, uint64_t value) {
        // Writes the low 32 bits of the value over four bytes, most significant first. The size of
        // `sealed` does not change.
        for (int k = 0; k < 4; ++k) sealed[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    };
    // A trailer is length, checksum and magic number, so its length is 16 bytes before its end and
    // its checksum 12. The length has to be written first, because the checksum on the next line
    // covers it.
    put(end - 16, end - last_start);
    put(end - 12, crc32c(sealed.data() + last_start, end - 12 - last_start));
    EXPECT_NE(search(sealed, header).state, RecordState::Found);
}

// A record inside the last file (an archive stored in an archive whose own record is gone) is not
// the archive's: it does not begin where the archive's coded data would end.
TEST(IntegrityRecord, ARecordThatDoesNotFollowTheCodedDataIsNotTaken) {
    // Both records hold the same header checksum, so only the position tells them apart. In the
    // outer file the inner record starts at 28 + 5 + 28 + 5 = 66, while its coded length of 5
    // would have it start at 28 + 5 = 33.
    const Sample inner;
    Sample outer;
    outer.coded = joined({Bytes{0, 0, 0, 0, 0}, inner.archive()});
    outer.record = record_of(static_cast<int64_t>(outer.coded.size()), sample_header_crc, {2, 3}, {0, 0});
    outer.record_bytes = bytes_of(encode_record(outer.record));
    const Bytes archive = outer.archive();
    // Three bytes fewer break the outer record's magic number and leave the inner record whole, as
    // the last complete one in the file.
    const Bytes cut(archive.begin(), archive.end() - 3);
    EXPECT_EQ(search(cut, static_cast<int64_t>(outer.header.size())).state, RecordState::Missing);
    // The control case: with nothing cut off, the outer record is the one found, at the end of all
    // the coded data.
    EXPECT_EQ(search(archive, static_cast<int64_t>(outer.header.size())).start,
              static_cast<int64_t>(outer.header.size() + outer.coded.size()));
}

// A sound record at the end that belongs to another header is handed back, for the caller to
// reject the header, when no record before it belongs to this one.
TEST(IntegrityRecord, ARecordOfAnotherHeaderIsReportedAsFound) {
    const Sample sample;
    // The record stores sample_header_crc, and the search is told another checksum. Found
    // therefore does not mean that the record belongs to the header: a caller still has to ask
    // header_matches.
    const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()), 0x12345678);
    EXPECT_EQ(found.state, RecordState::Found);
    EXPECT_FALSE(found.record.header_matches(0x12345678));
}

TEST(IntegrityRecord, NoneInAnArchiveWithoutOne) {
    const Sample sample;
    // Three ways to have no record: coded data without one, nothing at all after the header, and a
    // whole record that lies inside the stretch declared to be the header.
    const Bytes plain = joined({sample.header, sample.coded});
    EXPECT_EQ(search(plain, static_cast<int64_t>(sample.header.size())).state, RecordState::Missing);
    EXPECT_EQ(search(sample.header, static_cast<int64_t>(sample.header.size())).state, RecordState::Missing);
    // The header is not searched: a record must lie after it.
    const Bytes record_in_header = joined({sample.record_bytes, sample.coded});
    EXPECT_EQ(search(record_in_header, static_cast<int64_t>(sample.record_bytes.size())).state, RecordState::Missing);
}

// Version 3, written here by hand from its layout: the fixed fields, then `body`, then the
// trailer. L (at 21 and in the trailer) and the checksum are filled in unless `length_at_21`
// says otherwise.
struct V3Fields {
    // The defaults describe a record that is accepted once its body fits them, so a test changes
    // only the field it is about. With `entries` left at 0, the body needs just an owner table and
    // a folder count.
    uint64_t coded_length = 5;
    uint32_t header_crc = sample_header_crc;
    uint32_t entries = 0;
    uint32_t header_length = 40;
    uint32_t member = 0;
    uint32_t previous = 0;
    // 1 marks the last member: the layout test writes 0 here for a record whose last_member is
    // false.
    uint8_t member_flags = 1;
    int64_t length_at_21 = -1;  // -1: the record's own
};

// Appends the lowest `size` bytes of the value, most significant first. Higher bytes are dropped
// silently, so `size` must be large enough for the value and at most 8.
void put_be(Bytes& out, uint64_t value, int size) {
    for (int k = size - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// Makes a complete record around any body, also a malformed one. Since lengths and checksum are
// computed from what is really there, a rejection comes from the fields or the body and not from
// the frame.
Bytes v3_record(const V3Fields& fields, const Bytes& body) {
    Bytes record(4, 0xFF);
    record.push_back(3);
    put_be(record, fields.coded_length, 8);
    put_be(record, fields.header_crc, 4);
    put_be(record, fields.entries, 4);
    // The fixed fields take 38 bytes: lead-in 4, version 1, coded length 8, six numbers of 4 and
    // the flags byte. The trailer takes 16. An empty body thus gives 54.
    const size_t length = 38 + body.size() + 16;
    // The override touches only this copy of the length. The trailer still gets the true one, so
    // the two can be made to disagree.
    put_be(record, fields.length_at_21 >= 0 ? static_cast<uint64_t>(fields.length_at_21) : length, 4);
    put_be(record, fields.header_length, 4);
    put_be(record, fields.member, 4);
    put_be(record, fields.previous, 4);
    record.push_back(fields.member_flags);
    record.insert(record.end(), body.begin(), body.end());
    put_be(record, length, 4);
    // The checksum is computed before put_be appends it, so it covers everything up to its own
    // place, the length just written included.
    put_be(record, crc32c(record.data(), record.size()), 4);
    const Bytes magic = text("zarvorec");
    record.insert(record.end(), magic.begin(), magic.end());
    return record;
}

// Seven bits to a byte, the lowest first, with the top bit set on every byte but the last. 300
// becomes AC 02, and 0 still takes one byte. This is the shortest form; the reader rejects longer
// ones.
Bytes varint(uint64_t value) {
    Bytes out;
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
    out.push_back(static_cast<uint8_t>(value));
    return out;
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. The shift is done on the unsigned value, so INT64_MIN is no special case.
Bytes svarint(int64_t value) { return varint(static_cast<uint64_t>(value) << 1 ^ (value < 0 ? ~uint64_t{0} : 0)); }

// The length comes first and counts bytes. A string that contains a zero byte has to be passed as
// a std::string with an explicit size, because a plain literal would end at that byte.
Bytes bytes_field(const std::string& s) { return joined({varint(s.size()), text(s)}); }

Bytes be32(uint32_t value) {
    Bytes out;
    put_be(out, value, 4);
    return out;
}

// Goes straight to the parser, without a file or a search, so only the record's own bytes decide
// the result.
bool parses(const Bytes& record, IntegrityRecord& parsed) {
    return parse_record(record.data(), static_cast<int64_t>(record.size()), parsed);
}

bool parses(const Bytes& record) {
    IntegrityRecord parsed;
    return parses(record, parsed);
}

// The fixed fields at their offsets, and a body of varints, exactly as the layout says.
TEST(IntegrityRecord, Version3Layout) {
    // The record is described twice, once as an object for the encoder and once as fields and body
    // written out by hand, and both must give the same bytes. The values are chosen so that
    // exchanged or shortened fields show: coded_length has five different bytes and so does not
    // fit in 32 bits.
    IntegrityRecord record;
    record.coded_length = 0x0102030405;
    record.header_crc = 0xDEADBEEF;
    record.header_length = 0x1234;
    record.member_number = 7;
    record.previous_record_crc = 0xA5A5A5A5;
    record.last_member = false;
    record.add_owner(1000, 300, "ann", "");
    record.entries = ZeroedArray<RecordedEntry>(2);
    // Uses the largest nanoseconds and a negative time, which needs the signed form: -2 is stored
    // as 3.
    record.entries[0] = RecordedEntry{0x11223344, RecordedKind::File, entry_torn, 0, 0, {0644, {-2, 999999999}}};
    record.entries[1] = RecordedEntry{0, RecordedKind::CharacterDevice, 0, 0, 0, {0600, {300, 0}}};
    record.extras_for(1).device_major = 4;
    record.extras_for(1).device_minor = 200;
    record.folders.add("d", 1, EntryAttributes{0755, {1, 5}}, 1);
    record.folder_extras.push_back(FolderExtras{0, {}});
    const Bytes bytes = bytes_of(encode_record(record));
    V3Fields fields;
    fields.coded_length = 0x0102030405;
    fields.header_crc = 0xDEADBEEF;
    fields.entries = 2;
    fields.header_length = 0x1234;
    fields.member = 7;
    fields.previous = 0xA5A5A5A5;
    fields.member_flags = 0;
    // Kind and flags share one varint, the kind in the lowest three bits and the flags from bit 3
    // up. After them come permissions, seconds, nanoseconds and the owner's index, then what the
    // kind needs, here the device's two numbers. A folder has its position and name before the
    // same attributes, and its flags at the end.
    const Bytes body = joined({
        varint(1),         varint(1000),
        varint(300),       bytes_field("ann"),
        bytes_field(""),  // owners
        be32(0x11223344),  varint(0 | entry_torn << 3),
        varint(0644),      svarint(-2),
        varint(999999999), varint(0),
        be32(0),           varint(4),
        varint(0600),      svarint(300),
        varint(0),         varint(0),
        varint(4),         varint(200),  // device
        varint(1),         varint(1),
        bytes_field("d"),  varint(0755),
        svarint(1),        varint(5),
        varint(0),         varint(0),
    });
    EXPECT_EQ(bytes, v3_record(fields, body));
    // Seen byte by byte: the lead-in and the numbers at their offsets.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 3}));
    // These checks read at plain offsets, so an error made both in the encoder and in v3_record
    // would still be noticed.
    EXPECT_EQ(be64_at(bytes, 5), 0x0102030405u);
    EXPECT_EQ(be32_at(bytes, 13), 0xDEADBEEFu);
    EXPECT_EQ(be32_at(bytes, 17), 2u);
    EXPECT_EQ(be32_at(bytes, 21), bytes.size());
    EXPECT_EQ(be32_at(bytes, 25), 0x1234u);
    EXPECT_EQ(be32_at(bytes, 29), 7u);
    EXPECT_EQ(be32_at(bytes, 33), 0xA5A5A5A5u);
    EXPECT_EQ(bytes[37], 0);
    EXPECT_EQ(be32_at(bytes, bytes.size() - 16), bytes.size());
    EXPECT_EQ(be32_at(bytes, bytes.size() - 12), crc32c(bytes.data(), bytes.size() - 12));
}

// A record that uses every field, each at the ends of its range, comes back as it went.
IntegrityRecord record_with_every_field() {
    // Three tests depend on this record being accepted, so the values go to the limits of the
    // format and not past them. Owners are added first, because entries and folders refer to them
    // by index and copy their ids.
    IntegrityRecord record;
    record.coded_length = INT64_MAX;
    record.header_crc = 0xFFFFFFFF;
    record.header_length = UINT32_MAX;
    record.member_number = UINT32_MAX;
    record.previous_record_crc = 0x01020304;
    record.last_member = true;
    record.add_owner(0, 0, "root", "root");
    record.add_owner(UINT32_MAX, UINT32_MAX, "", "");
    record.add_owner(1000, 1000, "\xC3\xA9ve", "a group name of some length, \xE2\x9C\x93");
    struct EntryShape {
        RecordedKind kind;
        uint8_t flags;
    };
    // The order matters: the loop below picks out entries 7 (a symbolic link) and 8 (a hard link)
    // by number. A shape inserted before them would give the link target to an entry of another
    // kind.
    const EntryShape shapes[] = {
        {RecordedKind::File, 0},
        {RecordedKind::File, entry_filler},
        {RecordedKind::File, entry_changed},
        {RecordedKind::File, entry_torn | entry_filler},
        {RecordedKind::File, entry_continues},
        {RecordedKind::File, entry_continued | entry_continues | entry_holes | entry_true_name | entry_xattrs},
        {RecordedKind::SymbolicLink, entry_changed | entry_true_name | entry_xattrs},
        {RecordedKind::SymbolicLink, entry_filler},
        {RecordedKind::HardLink, entry_true_name},
        {RecordedKind::HardLink, 0},
        {RecordedKind::Fifo, entry_xattrs},
        {RecordedKind::CharacterDevice, entry_true_name},
        {RecordedKind::BlockDevice, 0},
    };
    const int32_t count = static_cast<int32_t>(std::size(shapes));
    record.entries = ZeroedArray<RecordedEntry>(count);
    const int64_t seconds[] = {INT64_MIN, INT64_MAX, 0, -1, 1, 1700000000};
    for (int32_t i = 0; i < count; ++i) {
        RecordedEntry& entry = record.entries[i];
        entry.content_crc = static_cast<uint32_t>(i) * 0x9E3779B9u;
        entry.kind = shapes[i].kind;
        // The flags that announce optional fields are left out on purpose. The filled extras alone
        // must make the encoder write these fields, and the round trip test expects the flags back
        // after parsing.
        entry.flags = shapes[i].flags & static_cast<uint8_t>(~entry_field_flags);
        entry.owner = static_cast<uint32_t>(i % 3);
        entry.attributes.permissions = static_cast<uint16_t>(i % 2 == 0 ? 07777 : 0);
        // The six times are used in rotation and include both ends of the 64-bit range. The
        // nanoseconds alternate between their largest value and small ones.
        entry.attributes.modified = {seconds[static_cast<size_t>(i) % std::size(seconds)],
                                     static_cast<uint32_t>(i % 2 == 0 ? 999999999 : i)};
        // The ids are not stored per entry, only the owner's index is. They have to equal the
        // owner's here, or the comparison after parsing would fail.
        entry.attributes.uid = record.owners[entry.owner].uid;
        entry.attributes.gid = record.owners[entry.owner].gid;
        if (entry.kind == RecordedKind::HardLink) {
            // A hard link must name the entry it links to: without a first name the record is
            // rejected.
            record.extras_for(i).first_name = record.add_bytes(i == 8 ? "a/first" : "x", i == 8 ? 7 : 1);
        }
        // One link with its target recorded, one without (as records before the field).
        if (i == 7) record.extras_for(i).link_target = record.add_bytes("../target", 9);
        if (entry.kind == RecordedKind::CharacterDevice) {
            // Each number is at its largest in one of the two device entries, so both are tested
            // at 32 bits.
            record.extras_for(i).device_major = UINT32_MAX;
            record.extras_for(i).device_minor = 0;
        }
        if (entry.kind == RecordedKind::BlockDevice) {
            record.extras_for(i).device_major = 8;
            record.extras_for(i).device_minor = UINT32_MAX;
        }
        if ((shapes[i].flags & entry_continued) != 0) record.extras_for(i).part_offset = INT64_MAX;
        if ((shapes[i].flags & entry_holes) != 0) {
            // Holes must be in order and may not touch. The first ends at 1 and the second starts
            // at 2, the smallest gap there can be, and the third ends exactly at INT64_MAX.
            const Hole holes[] = {{0, 1}, {2, 4096}, {INT64_MAX - 10, 10}};
            record.extras_for(i).holes = record.add_holes(holes);
        }
        if ((shapes[i].flags & entry_true_name) != 0) {
            // Holds the line end, the TAB and the end mark, which a line of the archive's header
            // could not carry. The number at the end makes each entry's name different.
            const std::string name = "line\nbreak\ttab\r\x1A " + std::to_string(i);
            record.extras_for(i).true_name = record.add_bytes(name.data(), static_cast<int32_t>(name.size()));
        }
        if ((shapes[i].flags & entry_xattrs) != 0) {
            // The names must be strictly ascending, or the record is rejected. The last two test
            // the order where one name is the beginning of the other.
            const PooledBytes names[] = {record.add_bytes("security.capability", 19), record.add_bytes("user.a", 6),
                                         record.add_bytes("user.ab", 7)};
            // Values may be empty or contain zero bytes, unlike names, so their lengths are given
            // explicitly. The value at each index belongs to the name at the same index.
            const PooledBytes values[] = {record.add_bytes("\x01\x00\x00\x02", 4), record.add_bytes("", 0),
                                          record.add_bytes("v\0w", 3)};
            record.extras_for(i).xattrs = record.add_xattrs(names, values);
        }
    }
    const char* const folders[] = {"d", "d/e", "d/e/\xFF\x01 odd", "z"};
    // Positions may repeat but not go down. The last one equals the number of entries, which is
    // the largest allowed.
    const int32_t positions[] = {0, 0, 5, count};
    for (size_t k = 0; k < std::size(folders); ++k) {
        const uint32_t owner = static_cast<uint32_t>(k % 3);
        EntryAttributes attributes{static_cast<uint16_t>(0700 + k), {seconds[k], static_cast<uint32_t>(k)}};
        attributes.uid = record.owners[owner].uid;
        attributes.gid = record.owners[owner].gid;
        record.folders.add(folders[k], static_cast<int32_t>(std::strlen(folders[k])), attributes, positions[k]);
        FolderExtras extras{owner, {}};
        if (k == 1) {
            const PooledBytes names[] = {record.add_bytes("system.posix_acl_access", 23)};
            const PooledBytes values[] = {record.add_bytes("\x02\x00\x00\x00", 4)};
            extras.xattrs = record.add_xattrs(names, values);
        }
        // Pushed for every folder, also those without extended attributes, because the extras of
        // folder k are looked up at index k.
        record.folder_extras.push_back(extras);
    }
    return record;
}

// A run only has meaning together with the record that holds its bytes. Two records may keep the
// same text at different places, so the tests compare the bytes and not the runs. The explicit
// length keeps zero bytes.
std::string bytes_at(const IntegrityRecord& record, PooledBytes run) {
    return std::string(record.text(run), static_cast<size_t>(run.length));
}

// Compares two attribute lists by content, each through its own record. It returns nothing because
// ASSERT_EQ needs a void function; a failed count leaves only this helper, and the calling test
// goes on.
void expect_same_xattrs(const IntegrityRecord& a, ItemRun a_run, const IntegrityRecord& b, ItemRun b_run) {
    ASSERT_EQ(a_run.count, b_run.count);
    for (int32_t k = 0; k < a_run.count; ++k) {
        const ExtendedAttribute& x = a.xattrs_in(a_run)[static_cast<size_t>(k)];
        const ExtendedAttribute& y = b.xattrs_in(b_run)[static_cast<size_t>(k)];
        EXPECT_EQ(bytes_at(a, x.name), bytes_at(b, y.name));
        EXPECT_EQ(bytes_at(a, x.value), bytes_at(b, y.value));
    }
}

// Compares field by field first, so a failure names the field that was lost, and then encodes the
// parsed record again to catch whatever the comparisons do not cover.
TEST(IntegrityRecord, Version3RoundTripOfEveryField) {
    const IntegrityRecord record = record_with_every_field();
    const Bytes bytes = bytes_of(encode_record(record));
    IntegrityRecord parsed;
    ASSERT_TRUE(parses(bytes, parsed));
    EXPECT_EQ(parsed.version, 3);
    EXPECT_EQ(parsed.coded_length, record.coded_length);
    EXPECT_EQ(parsed.header_crc, record.header_crc);
    EXPECT_EQ(parsed.header_length, record.header_length);
    EXPECT_EQ(parsed.member_number, record.member_number);
    EXPECT_EQ(parsed.previous_record_crc, record.previous_record_crc);
    EXPECT_EQ(parsed.last_member, record.last_member);
    ASSERT_EQ(parsed.owners.size(), record.owners.size());
    for (int32_t k = 0; k < record.owners.size(); ++k) {
        EXPECT_EQ(parsed.owners[k].uid, record.owners[k].uid);
        EXPECT_EQ(parsed.owners[k].gid, record.owners[k].gid);
        EXPECT_EQ(bytes_at(parsed, parsed.owners[k].user), bytes_at(record, record.owners[k].user));
        EXPECT_EQ(bytes_at(parsed, parsed.owners[k].group), bytes_at(record, record.owners[k].group));
    }
    ASSERT_EQ(parsed.file_count(), record.file_count());
    for (int32_t i = 0; i < record.file_count(); ++i) {
        const RecordedEntry& a = record.entries[i];
        const RecordedEntry& b = parsed.entries[i];
        EXPECT_EQ(b.content_crc, a.content_crc) << i;
        EXPECT_EQ(b.kind, a.kind) << i;
        const EntryExtras& x = record.extras_of(i);
        const EntryExtras& y = parsed.extras_of(i);
        // The flags of the optional fields come back set.
        uint8_t flags = a.flags;
        // The original's flags lack these bits, so the expected value is worked out from which
        // extras are filled. The parser has to report the bits that the encoder wrote.
        if (x.part_offset > 0) flags |= entry_continued;
        if (x.holes.count > 0) flags |= entry_holes;
        if (x.true_name.length > 0) flags |= entry_true_name;
        if (x.xattrs.count > 0) flags |= entry_xattrs;
        EXPECT_EQ(b.flags, flags) << i;
        EXPECT_EQ(b.owner, a.owner) << i;
        EXPECT_EQ(b.attributes.permissions, a.attributes.permissions) << i;
        EXPECT_EQ(b.attributes.modified, a.attributes.modified) << i;
        EXPECT_EQ(b.attributes.uid, a.attributes.uid) << i;
        EXPECT_EQ(b.attributes.gid, a.attributes.gid) << i;
        EXPECT_EQ(bytes_at(parsed, y.first_name), bytes_at(record, x.first_name)) << i;
        EXPECT_EQ(y.device_major, x.device_major) << i;
        EXPECT_EQ(y.device_minor, x.device_minor) << i;
        EXPECT_EQ(y.part_offset, x.part_offset) << i;
        ASSERT_EQ(y.holes.count, x.holes.count) << i;
        for (int32_t k = 0; k < x.holes.count; ++k) {
            EXPECT_EQ(parsed.holes_in(y.holes)[static_cast<size_t>(k)].offset,
                      record.holes_in(x.holes)[static_cast<size_t>(k)].offset);
            EXPECT_EQ(parsed.holes_in(y.holes)[static_cast<size_t>(k)].length,
                      record.holes_in(x.holes)[static_cast<size_t>(k)].length);
        }
        EXPECT_EQ(bytes_at(parsed, y.true_name), bytes_at(record, x.true_name)) << i;
        EXPECT_EQ(bytes_at(parsed, y.link_target), bytes_at(record, x.link_target)) << i;
        expect_same_xattrs(record, x.xattrs, parsed, y.xattrs);
    }
    ASSERT_EQ(parsed.folders.count(), record.folders.count());
    // The two arrays run side by side, so their sizes are asserted before the loop uses one index
    // for both.
    ASSERT_EQ(parsed.folder_extras.size(), record.folders.count());
    for (int32_t k = 0; k < record.folders.count(); ++k) {
        EXPECT_STREQ(parsed.folders.name(k), record.folders.name(k));
        EXPECT_EQ(parsed.folders.position(k), record.folders.position(k));
        EXPECT_EQ(parsed.folders.attributes(k).permissions, record.folders.attributes(k).permissions);
        EXPECT_EQ(parsed.folders.attributes(k).modified, record.folders.attributes(k).modified);
        EXPECT_EQ(parsed.folders.attributes(k).uid, record.folders.attributes(k).uid);
        EXPECT_EQ(parsed.folder_extras[k].owner, record.folder_extras[k].owner);
        expect_same_xattrs(record, record.folder_extras[k].xattrs, parsed, parsed.folder_extras[k].xattrs);
    }
    // Written again, it is the same bytes.
    EXPECT_EQ(bytes_of(encode_record(parsed)), bytes);
    EXPECT_GE(static_cast<int64_t>(bytes.size()), record_length_lower_bound(record.file_count()));
}

// The smallest record of each number of entries still keeps the bound a reader relies on.
TEST(IntegrityRecord, Version3KeepsTheLowerBoundOfItsLength) {
    for (const int32_t count : {0, 1, 2, 100, 5000}) {
        IntegrityRecord record;
        // Entries refer to an owner, so one is needed as soon as there is an entry. With empty
        // names and ids of 0 it takes the least room, 4 bytes.
        if (count > 0) record.add_owner(0, 0, "", "");
        record.entries = ZeroedArray<RecordedEntry>(count);
        const Bytes bytes = bytes_of(encode_record(record));
        // The 56 are the 38 fixed bytes, the trailer's 16 and one byte each for the owner and
        // folder counts. An all-zero entry takes 9: its checksum's 4 and five varints of one byte.
        // For 100 entries that makes 56 + 4 + 900 = 960.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(56 + (count > 0 ? 4 : 0) + 9 * count)) << count;
        EXPECT_GE(static_cast<int64_t>(bytes.size()), record_length_lower_bound(count)) << count;
        EXPECT_TRUE(parses(bytes)) << count;
    }
}

// A sound checksum does not make a record sound: each field out of its range, each unknown
// kind or flag, each field for a kind that has none, each byte not accounted for is damage.
TEST(IntegrityRecord, Version3FieldsNoWriterProducesAreRejected) {
    // One owner and an empty folder table are the fixed surroundings of most cases below, which
    // leaves the entry as the only part that varies.
    const Bytes owner = joined({varint(1), varint(0), varint(0), bytes_field("root"), bytes_field("root")});
    const Bytes no_folders = varint(0);
    // One entry: checksum, kind and flags, then `rest` (attributes and more).
    auto entry = [](uint64_t kind_and_flags, const Bytes& rest) {
        return joined({be32(7), varint(kind_and_flags), rest});
    };
    // Permissions, seconds, nanoseconds and the owner's index, in the order the parser reads them.
    // Fields for a kind or a flag come after these four.
    const Bytes attributes = joined({varint(0644), svarint(0), varint(0), varint(0)});
    // `flags` has eight bits here. The cases that need flag 256 (a link's target) or 512 therefore
    // add it to the result themselves, shifted by the same three bits.
    auto kind = [](RecordedKind k, uint8_t flags = 0) { return static_cast<uint64_t>(k) | uint64_t{flags} << 3; };
    // The default for `folders` is a count of zero, which is one byte. Passing {} leaves out even
    // the count, so the body ends with the entry.
    auto one_entry = [&](const Bytes& entry_bytes, const Bytes& folders = varint(0)) {
        V3Fields fields;
        fields.entries = 1;
        return v3_record(fields, joined({owner, entry_bytes, folders}));
    };
    const uint64_t file = kind(RecordedKind::File);
    struct Case {
        const char* what;
        Bytes record;
    };
    // What follows a folder's name: its attributes and a flags varint with no flag set.
    const Bytes folder_tail = joined({attributes, varint(0)});
    // 0644 is normally A4 03, and A4 83 00 spells the same value with a byte too many. Nine bytes
    // of FF fill 63 bits, so a tenth byte of 02 would be bit 64. Holes are stored as the gap since
    // the last one and a length: gap 0 makes two holes touch, and two gaps of 2^62 with lengths of
    // 1 end at 2^63 + 2. For folders, flag 128 announces an attribute list.
    const Case cases[] = {
        {"a varint with a redundant last byte", one_entry(entry(file, joined({Bytes{0xA4, 0x83, 0x00}, svarint(0), varint(0), varint(0)})))},
        {"a varint of eleven bytes",
         one_entry(entry(file, joined({varint(0644), Bytes(10, 0x80), Bytes{0x00}, varint(0), varint(0)})))},
        {"a varint past 64 bits",
         one_entry(entry(file, joined({varint(0644), Bytes(9, 0xFF), Bytes{0x02}, varint(0), varint(0)})))},
        {"a varint cut by the trailer", one_entry(entry(file, joined({varint(0644), svarint(0), varint(0), Bytes{0x80}})), {})},
        {"permissions beyond twelve bits", one_entry(entry(file, joined({varint(010000), svarint(0), varint(0), varint(0)})))},
        {"a billion nanoseconds", one_entry(entry(file, joined({varint(0644), svarint(0), varint(1000000000), varint(0)})))},
        {"an owner past the table", one_entry(entry(file, joined({varint(0644), svarint(0), varint(0), varint(1)})))},
        {"an entry with no owners table", [&] {
             V3Fields fields;
             fields.entries = 1;
             return v3_record(fields, joined({varint(0), entry(file, attributes), no_folders}));
         }()},
        {"a uid of 2^32",
         [&] {
             // No entries here, so the owner table and the folder count are the whole body and
             // only the owner can be at fault.
             V3Fields fields;
             return v3_record(fields, joined({varint(1), varint(uint64_t{1} << 32), varint(0), bytes_field(""),
                                              bytes_field(""), no_folders}));
         }()},
        {"an owner name with a zero byte",
         [&] {
             V3Fields fields;
             return v3_record(fields, joined({varint(1), varint(0), varint(0), bytes_field(std::string("r\0t", 3)),
                                              bytes_field(""), no_folders}));
         }()},
        {"kind 6", one_entry(entry(6, attributes))},
        {"kind 7", one_entry(entry(7, attributes))},
        {"a target for a file", one_entry(entry(file | 256 << 3, joined({attributes, bytes_field("t")})))},
        {"a flag beyond the target", one_entry(entry(kind(RecordedKind::SymbolicLink) | 512 << 3, attributes))},
        {"an empty target", one_entry(entry(kind(RecordedKind::SymbolicLink) | 256 << 3, joined({attributes, bytes_field("")})))},
        {"a target with a zero byte",
         one_entry(entry(kind(RecordedKind::SymbolicLink) | 256 << 3, joined({attributes, bytes_field(std::string("a\0b", 3))})))},
        {"torn, on a link", one_entry(entry(kind(RecordedKind::SymbolicLink, entry_torn), attributes))},
        {"holes, on a link", one_entry(entry(kind(RecordedKind::SymbolicLink, entry_holes),
                                             joined({attributes, varint(1), varint(0), varint(1)})))},
        {"continues, on a link", one_entry(entry(kind(RecordedKind::SymbolicLink, entry_continues), attributes))},
        {"filler, on a FIFO", one_entry(entry(kind(RecordedKind::Fifo, entry_filler), attributes))},
        {"changed, on a device", one_entry(entry(kind(RecordedKind::BlockDevice, entry_changed),
                                                 joined({attributes, varint(1), varint(2)})))},
        {"attributes, on a hard link",
         one_entry(entry(kind(RecordedKind::HardLink, entry_xattrs),
                         joined({attributes, bytes_field("a"), varint(1), bytes_field("user.x"), bytes_field("")})))},
        {"changed and torn", one_entry(entry(kind(RecordedKind::File, entry_changed | entry_torn), attributes))},
        {"changed and filler", one_entry(entry(kind(RecordedKind::File, entry_changed | entry_filler), attributes))},
        {"a hard link without its first name", one_entry(entry(kind(RecordedKind::HardLink), joined({attributes, bytes_field("")})))},
        {"a hard link's first name with a zero byte",
         one_entry(entry(kind(RecordedKind::HardLink), joined({attributes, bytes_field(std::string("a\0b", 3))})))},
        {"a device's major number of 2^32",
         one_entry(entry(kind(RecordedKind::CharacterDevice), joined({attributes, varint(uint64_t{1} << 32), varint(0)})))},
        {"a device's minor number of 2^32",
         one_entry(entry(kind(RecordedKind::CharacterDevice), joined({attributes, varint(1), varint(uint64_t{1} << 32)})))},
        {"a later part at offset 0", one_entry(entry(kind(RecordedKind::File, entry_continued), joined({attributes, varint(0)})))},
        {"a later part past 2^63", one_entry(entry(kind(RecordedKind::File, entry_continued),
                                                   joined({attributes, varint(uint64_t{1} << 63)})))},
        {"no holes in a hole list", one_entry(entry(kind(RecordedKind::File, entry_holes), joined({attributes, varint(0)})))},
        {"a hole of no length",
         one_entry(entry(kind(RecordedKind::File, entry_holes), joined({attributes, varint(1), varint(3), varint(0)})))},
        {"two holes that touch", one_entry(entry(kind(RecordedKind::File, entry_holes),
                                                 joined({attributes, varint(2), varint(0), varint(4), varint(0), varint(4)})))},
        {"holes past 2^63",
         one_entry(entry(kind(RecordedKind::File, entry_holes),
                         joined({attributes, varint(2), varint(uint64_t{1} << 62), varint(1), varint(uint64_t{1} << 62),
                                 varint(1)})))},
        {"an empty true name", one_entry(entry(kind(RecordedKind::File, entry_true_name), joined({attributes, bytes_field("")})))},
        {"a true name with a zero byte", one_entry(entry(kind(RecordedKind::File, entry_true_name),
                                                         joined({attributes, bytes_field(std::string("a\0", 2))})))},
        {"no attributes in their list", one_entry(entry(kind(RecordedKind::File, entry_xattrs), joined({attributes, varint(0)})))},
        {"an attribute without a name",
         one_entry(entry(kind(RecordedKind::File, entry_xattrs), joined({attributes, varint(1), bytes_field(""), bytes_field("v")})))},
        {"an attribute name with a zero byte",
         one_entry(entry(kind(RecordedKind::File, entry_xattrs),
                         joined({attributes, varint(1), bytes_field(std::string("user.\0", 6)), bytes_field("")})))},
        {"attributes out of order",
         one_entry(entry(kind(RecordedKind::File, entry_xattrs), joined({attributes, varint(2), bytes_field("user.b"), bytes_field(""),
                                                                          bytes_field("user.a"), bytes_field("")})))},
        {"an attribute twice",
         one_entry(entry(kind(RecordedKind::File, entry_xattrs), joined({attributes, varint(2), bytes_field("user.a"), bytes_field(""),
                                                                          bytes_field("user.a"), bytes_field("")})))},
        {"a value longer than the record",
         one_entry(entry(kind(RecordedKind::File, entry_xattrs), joined({attributes, varint(1), bytes_field("user.a"), varint(1000)})))},
        {"a folder after more entries than there are",
         one_entry(entry(file, attributes), joined({varint(1), varint(2), bytes_field("d"), folder_tail}))},
        {"folders out of the walk's order",
         one_entry(entry(file, attributes),
                   joined({varint(2), varint(1), bytes_field("d"), folder_tail, varint(0), bytes_field("e"), folder_tail}))},
        {"a folder without a name", one_entry(entry(file, attributes), joined({varint(1), varint(0), bytes_field(""), folder_tail}))},
        {"a folder name with a zero byte",
         one_entry(entry(file, attributes), joined({varint(1), varint(0), bytes_field(std::string("d\0", 2)), folder_tail}))},
        {"a folder flag other than attributes",
         one_entry(entry(file, attributes), joined({varint(1), varint(0), bytes_field("d"), attributes, varint(1),
                                                    varint(1), bytes_field("user.a"), bytes_field("")}))},
        {"a folder's empty attribute list",
         one_entry(entry(file, attributes), joined({varint(1), varint(0), bytes_field("d"), attributes, varint(128), varint(0)}))},
        {"more folders than the record holds", one_entry(entry(file, attributes), joined({varint(2), varint(0), bytes_field("d"), folder_tail}))},
        {"a byte after the folders", one_entry(entry(file, attributes), joined({no_folders, Bytes{0}}))},
        {"no folder count", one_entry(entry(file, attributes), {})},
        {"more entries than the record can hold",
         [&] {
             V3Fields fields;
             // The count claims far more entries than the bytes could hold. The parser has to
             // refuse it from the record's size or when the bytes run out.
             fields.entries = UINT32_MAX;
             return v3_record(fields, joined({owner, entry(file, attributes), no_folders}));
         }()},
        {"fewer entries than the record holds", [&] {
             V3Fields fields;
             // The second entry lies where the folder count is expected. Its checksum 00 00 00 07
             // begins with a zero, which reads as no folders, and the remaining bytes are then
             // left over before the trailer.
             fields.entries = 1;
             return v3_record(fields, joined({owner, entry(file, attributes), entry(file, attributes), no_folders}));
         }()},
        {"a length at 21 other than the trailer's",
         [&] {
             V3Fields fields;
             fields.entries = 1;
             // 54 is the length of a record with an empty body, so the number is plausible in
             // itself and wrong only beside the trailer's.
             fields.length_at_21 = 38 + 16;
             return v3_record(fields, joined({owner, entry(file, attributes), no_folders}));
         }()},
        {"an unknown member flag", [&] {
             V3Fields fields;
             fields.entries = 1;
             // Bit 0 is the known flag for the last member; bit 1 is the unknown one.
             fields.member_flags = 3;
             return v3_record(fields, joined({owner, entry(file, attributes), no_folders}));
         }()},
        {"a body too short for its counts", [&] {
             V3Fields fields;
             // The single byte is read as an owner count of zero, and nothing is left for the
             // folder count.
             return v3_record(fields, Bytes{0});
         }()},
    };
    // Each case differs from a sound record in one thing only.
    EXPECT_TRUE(parses(one_entry(entry(file, attributes))));
    EXPECT_TRUE(
        parses(one_entry(entry(kind(RecordedKind::SymbolicLink) | 256 << 3, joined({attributes, bytes_field("t")})))));
    // Position 1 with one entry is the last one allowed; the case above with position 2 is the
    // first one refused.
    EXPECT_TRUE(
        parses(one_entry(entry(file, attributes), joined({varint(1), varint(1), bytes_field("d"), folder_tail}))));
    for (const Case& c : cases) EXPECT_FALSE(parses(c.record)) << c.what;
}

// Cut anywhere and sealed again, with a checksum that holds, a record is never taken for sound;
// nor with a byte added before its trailer.
TEST(IntegrityRecord, Version3CutAtEveryLengthIsRejected) {
    // Takes a full record apart into fixed fields and body so that v3_record can close it again
    // around a shorter body, with lengths and checksum that are right for it.
    const Bytes whole = bytes_of(encode_record(record_with_every_field()));
    ASSERT_TRUE(parses(whole));
    const size_t body_start = 38;
    const size_t body_end = whole.size() - 16;
    V3Fields fields;
    fields.coded_length = be64_at(whole, 5);
    fields.header_crc = be32_at(whole, 13);
    fields.entries = be32_at(whole, 17);
    fields.header_length = be32_at(whole, 25);
    fields.member = be32_at(whole, 29);
    fields.previous = be32_at(whole, 33);
    fields.member_flags = whole[37];
    const Bytes body(whole.begin() + static_cast<long>(body_start), whole.begin() + static_cast<long>(body_end));
    // Confirms that taking apart and putting together loses nothing. Otherwise the cut records
    // could be rejected for a field that was copied wrongly.
    ASSERT_EQ(v3_record(fields, body), whole);
    // The full length is left out, since that record is the accepted one. The counts in the fixed
    // fields stay as they were, so the parser runs out of bytes at a different place for each cut.
    for (size_t length = 0; length < body.size(); ++length) {
        const Bytes cut(body.begin(), body.begin() + static_cast<long>(length));
        EXPECT_FALSE(parses(v3_record(fields, cut))) << "body cut to " << length;
    }
    // 00 and 01 are complete varints, and 80 is the beginning of one that does not end.
    for (const uint8_t added : {0x00, 0x01, 0x80}) {
        EXPECT_FALSE(parses(v3_record(fields, joined({body, Bytes{added}})))) << int{added};
    }
    // The fixed fields cut: the checksum and lengths still hold, but the version-3 body is gone.
    for (size_t length = 37; length < 38 + 16; ++length) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length - 16));
        // The trailer is made anew for the short record in the same order as in v3_record: the
        // length, then a checksum that covers it, then the magic number.
        put_be(cut, length, 4);
        put_be(cut, crc32c(cut.data(), cut.size()), 4);
        const Bytes magic = text("zarvorec");
        cut.insert(cut.end(), magic.begin(), magic.end());
        ASSERT_EQ(cut.size(), length);
        EXPECT_FALSE(parses(cut)) << "record of " << length << " bytes";
    }
}

}  // namespace
}  // namespace zarvo
