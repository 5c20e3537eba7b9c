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
    EntryAttributes attributes;
    attributes.permissions = static_cast<uint16_t>((0644 + 0111 * i) & 07777);
    attributes.modified.seconds = 978307200 - static_cast<int64_t>(i) * 1300000000;
    attributes.modified.nanoseconds = static_cast<uint32_t>((i * 123456789u + 999999999u) % 1000000000u);
    return attributes;
}

const char* const sample_folders[] = {"d", "d/empty \xC3\xA9", "e"};

IntegrityRecord record_of(int64_t coded_length, uint32_t header_crc, const std::vector<uint32_t>& crcs,
                          const std::vector<uint8_t>& flags, int version = current_record_version) {
    IntegrityRecord record;
    record.version = version;
    record.coded_length = coded_length;
    record.header_crc = header_crc;
    record.content_crcs = ZeroedArray<uint32_t>(static_cast<int32_t>(crcs.size()));
    record.flags = ZeroedArray<uint8_t>(static_cast<int32_t>(flags.size()));
    for (size_t i = 0; i < crcs.size(); ++i) {
        record.content_crcs[i] = crcs[i];
        record.flags[i] = flags[i];
    }
    if (version >= 2) {
        record.attributes = ZeroedArray<EntryAttributes>(static_cast<int32_t>(crcs.size()));
        for (size_t i = 0; i < crcs.size(); ++i) record.attributes[i] = attributes_for(i);
        for (size_t k = 0; k < std::size(sample_folders); ++k) {
            const int32_t position = static_cast<int32_t>(k == 0 ? 0 : crcs.size());
            record.folders.add(sample_folders[k], static_cast<int32_t>(std::strlen(sample_folders[k])),
                               attributes_for(k + 7), position);
        }
    }
    return record;
}

// The record's own checksum made right again after a change of its bytes.
Bytes resealed(Bytes record) {
    const size_t checked = record.size() - 12;
    const uint32_t crc = crc32c(record.data(), checked);
    for (int k = 0; k < 4; ++k) record[checked + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    return record;
}

Bytes bytes_of(const ZeroedArray<uint8_t>& array) { return Bytes(array.data(), array.data() + array.size()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

constexpr uint32_t sample_header_crc = 0xDEADBEEF;

// An archive-like file: a header, coded data, and the record of both.
struct Sample {
    explicit Sample(int version = current_record_version)
        : record(record_of(5, sample_header_crc, {0x11111111, 0x22222222},
                           {static_cast<uint8_t>(version >= 2 ? entry_link : 0), entry_filler}, version)),
          record_bytes(bytes_of(encode_record(record))) {}
    Bytes header = text("zarvo -5 record\r\n3\ta\r\n0\tb\r\n\x1a");
    Bytes coded = {0x12, 0x34, 0x56, 0x78, 0x9A};
    IntegrityRecord record;
    Bytes record_bytes;
    Bytes archive() const { return joined({header, coded, record_bytes}); }
};

// The sample's header lists two entries.
RecordSearch search(const Bytes& archive, int64_t header_length, uint32_t header_crc = sample_header_crc,
                    int64_t entry_count = 2) {
    File file = file_with(archive);
    return find_record(file.get(), static_cast<int64_t>(archive.size()), {header_length, header_crc, entry_count});
}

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
    EXPECT_EQ(be32_at(bytes, 31), bytes.size());
    EXPECT_EQ(be32_at(bytes, 35), crc32c(bytes.data(), 35));
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), text("zarvorec"));
}

uint64_t be64_at(const Bytes& bytes, size_t at) { return uint64_t{be32_at(bytes, at)} << 32 | be32_at(bytes, at + 4); }

// Version 2 keeps version 1's fields where they were, up to the entries, and never comes out
// shorter than version 1 would for the same header.
TEST(IntegrityRecord, Version2Layout) {
    const Sample sample;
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
        const size_t entry = 21 + 19 * i;
        const EntryAttributes expected = attributes_for(i);
        EXPECT_EQ(be32_at(bytes, entry), i == 0 ? 0x11111111u : 0x22222222u);
        EXPECT_EQ(bytes[entry + 4], i == 0 ? entry_link : entry_filler);
        EXPECT_EQ(bytes[entry + 5] << 8 | bytes[entry + 6], expected.permissions);
        EXPECT_EQ(static_cast<int64_t>(be64_at(bytes, entry + 7)), expected.modified.seconds);
        EXPECT_EQ(be32_at(bytes, entry + 15), expected.modified.nanoseconds);
    }
    size_t at = 21 + 19 * 2;
    EXPECT_EQ(be32_at(bytes, at), std::size(sample_folders));
    at += 4;
    for (size_t k = 0; k < std::size(sample_folders); ++k) {
        const EntryAttributes expected = attributes_for(k + 7);
        EXPECT_EQ(bytes[at] << 8 | bytes[at + 1], expected.permissions);
        EXPECT_EQ(static_cast<int64_t>(be64_at(bytes, at + 2)), expected.modified.seconds);
        EXPECT_EQ(be32_at(bytes, at + 10), expected.modified.nanoseconds);
        EXPECT_EQ(be32_at(bytes, at + 14), k == 0 ? 0u : 2u);  // entries before it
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

TEST(IntegrityRecord, FoundFromTheEndWithEveryField) {
    for (const int version : {1, 2}) {
        for (const size_t files : {size_t{0}, size_t{1}, size_t{300}}) {
            Sample sample;
            std::vector<uint32_t> crcs;
            std::vector<uint8_t> flags;
            for (size_t i = 0; i < files; ++i) {
                crcs.push_back(static_cast<uint32_t>(i * 2654435761u));
                flags.push_back(i % 7 == 3 ? entry_filler : i % 5 == 1 && version >= 2 ? entry_link : 0);
            }
            sample.record = record_of(5, 0xCAFEF00D, crcs, flags, version);
            sample.record_bytes = bytes_of(encode_record(sample.record));
            const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()), 0xCAFEF00D);
            ASSERT_EQ(found.state, RecordState::Found) << files;
            const IntegrityRecord& record = found.record;
            EXPECT_EQ(found.start, static_cast<int64_t>(sample.header.size() + sample.coded.size()));
            EXPECT_EQ(found.trailing, 0);
            EXPECT_EQ(record.version, version);
            EXPECT_EQ(record.holds_attributes(), version >= 2);
            EXPECT_EQ(record.coded_length, 5);
            EXPECT_TRUE(record.header_matches(0xCAFEF00D));
            EXPECT_FALSE(record.header_matches(0xCAFEF00C));
            ASSERT_EQ(record.file_count(), static_cast<int32_t>(files));
            for (size_t i = 0; i < files; ++i) {
                const int32_t index = static_cast<int32_t>(i);
                EXPECT_TRUE(record.content_matches(index, crcs[i]));
                EXPECT_FALSE(record.content_matches(index, crcs[i] ^ 1));
                EXPECT_EQ(record.flags[i], flags[i]);
                EXPECT_EQ(record.is_link(index), (flags[i] & entry_link) != 0);
                if (version < 2) continue;
                EXPECT_EQ(record.attributes[i].permissions, attributes_for(i).permissions);
                EXPECT_EQ(record.attributes[i].modified, attributes_for(i).modified);
            }
            ASSERT_EQ(record.folders.count(), version >= 2 ? static_cast<int32_t>(std::size(sample_folders)) : 0);
            for (int32_t k = 0; k < record.folders.count(); ++k) {
                EXPECT_STREQ(record.folders.name(k), sample_folders[k]);
                EXPECT_EQ(record.folders.position(k), k == 0 ? 0 : static_cast<int32_t>(files));
                EXPECT_EQ(record.folders.attributes(k).permissions, attributes_for(k + 7).permissions);
                EXPECT_EQ(record.folders.attributes(k).modified, attributes_for(k + 7).modified);
            }
        }
    }
}

// A record whose checksum holds but whose fields no writer produces is damaged, not trusted.
TEST(IntegrityRecord, FieldsNoWriterProducesMakeItDamaged) {
    const size_t entry = 21;  // of the first entry
    const size_t folders = 21 + 19 * 2;
    const size_t first_folder = folders + 4;
    struct Case {
        const char* what;
        int version;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"a link in version 1", 1, [](Bytes& b) { b[entry + 4] = entry_link; }},
        {"an unknown flag", 2, [](Bytes& b) { b[entry + 4] = 4; }},
        {"an unknown version", 2, [](Bytes& b) { b[4] = 3; }},
        {"permissions beyond twelve bits", 2, [](Bytes& b) { b[entry + 5] = 0x10; }},
        {"a billion nanoseconds", 2,
         [](Bytes& b) {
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
        sample.record_bytes = resealed(bytes);
        const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()));
        EXPECT_EQ(found.state, RecordState::Damaged) << c.what;
    }
    // A zero-length name is never written either.
    IntegrityRecord record = record_of(5, sample_header_crc, {1, 2}, {0, 0});
    record.folders.add("x", 0, {}, 0);
    Sample sample;
    sample.record_bytes = bytes_of(encode_record(record));
    EXPECT_EQ(search(sample.archive(), static_cast<int64_t>(sample.header.size())).state, RecordState::Damaged);
}

// Whatever happens to the record, it is never taken for a sound one.
TEST(IntegrityRecord, ADamagedRecordIsNeverFound) {
    for (const int version : {1, 2}) {
        const Sample sample(version);
        const Bytes archive = sample.archive();
        const int64_t header = static_cast<int64_t>(sample.header.size());
        const size_t record_start = sample.header.size() + sample.coded.size();
        for (size_t cut = 1; cut <= sample.record_bytes.size() + 2; ++cut) {
            const RecordSearch found = search(Bytes(archive.begin(), archive.end() - static_cast<long>(cut)), header);
            EXPECT_EQ(found.state, RecordState::Missing) << "cut " << cut;
        }
        for (size_t at = record_start; at < archive.size(); ++at) {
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
    const Sample sample;
    Sample other;
    other.record = record_of(5, 0x0BADF00D, {1, 2}, {0, 0});
    other.record_bytes = bytes_of(encode_record(other.record));
    const int64_t header = static_cast<int64_t>(sample.header.size());
    const int64_t start = static_cast<int64_t>(sample.header.size() + sample.coded.size());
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
    const size_t last_start = sealed.size() - 16 * 150 - (21 + testing::crafted_lead_in_room(2));
    const size_t end = sealed.size() - 16;
    const auto put = [&sealed](size_t at, uint64_t value) {
        for (int k = 0; k < 4; ++k) sealed[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    };
    put(end - 16, end - last_start);
    put(end - 12, crc32c(sealed.data() + last_start, end - 12 - last_start));
    EXPECT_NE(search(sealed, header).state, RecordState::Found);
}

// A record inside the last file (an archive stored in an archive whose own record is gone) is not
// the archive's: it does not begin where the archive's coded data would end.
TEST(IntegrityRecord, ARecordThatDoesNotFollowTheCodedDataIsNotTaken) {
    const Sample inner;
    Sample outer;
    outer.coded = joined({Bytes{0, 0, 0, 0, 0}, inner.archive()});
    outer.record = record_of(static_cast<int64_t>(outer.coded.size()), sample_header_crc, {2, 3}, {0, 0});
    outer.record_bytes = bytes_of(encode_record(outer.record));
    const Bytes archive = outer.archive();
    const Bytes cut(archive.begin(), archive.end() - 3);
    EXPECT_EQ(search(cut, static_cast<int64_t>(outer.header.size())).state, RecordState::Missing);
    EXPECT_EQ(search(archive, static_cast<int64_t>(outer.header.size())).start,
              static_cast<int64_t>(outer.header.size() + outer.coded.size()));
}

// A sound record at the end that belongs to another header is handed back, for the caller to
// reject the header, when no record before it belongs to this one.
TEST(IntegrityRecord, ARecordOfAnotherHeaderIsReportedAsFound) {
    const Sample sample;
    const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()), 0x12345678);
    EXPECT_EQ(found.state, RecordState::Found);
    EXPECT_FALSE(found.record.header_matches(0x12345678));
}

TEST(IntegrityRecord, NoneInAnArchiveWithoutOne) {
    const Sample sample;
    const Bytes plain = joined({sample.header, sample.coded});
    EXPECT_EQ(search(plain, static_cast<int64_t>(sample.header.size())).state, RecordState::Missing);
    EXPECT_EQ(search(sample.header, static_cast<int64_t>(sample.header.size())).state, RecordState::Missing);
    // The header is not searched: a record must lie after it.
    const Bytes record_in_header = joined({sample.record_bytes, sample.coded});
    EXPECT_EQ(search(record_in_header, static_cast<int64_t>(sample.record_bytes.size())).state, RecordState::Missing);
}

}  // namespace
}  // namespace zarvo
