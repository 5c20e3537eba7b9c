/*
 * Encodes records, places them in small made-up archives and checks what find_record makes of the
 * bytes. Sample holds a header, five coded bytes and an encoded record; the tests cut, change,
 * extend or nest its archive and hand the result to search, which puts it in a temporary file
 * first. What makes a record the archive's own is its place, directly after the coded data,
 * together with the checksum of the header. The tests tell apart a record that is found, one that
 * is damaged and one that is missing.
 */
#include "frontend/integrity_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32c.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An empty vector may give a null pointer, so nothing is written for it. The rewind lets the
// reader start at the first byte.
File file_holding(const Bytes& bytes) {
    File file(std::tmpfile());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

// `crcs` and `flags` run in parallel, one of each per file. The loop counts by `crcs`, so both
// must have the same length.
IntegrityRecord record_of(int64_t coded_length, uint32_t header_crc, const std::vector<uint32_t>& crcs,
                          const std::vector<uint8_t>& flags) {
    IntegrityRecord record;
    record.coded_length = coded_length;
    record.header_crc = header_crc;
    record.content_crcs = ZeroedArray<uint32_t>(static_cast<int32_t>(crcs.size()));
    record.flags = ZeroedArray<uint8_t>(static_cast<int32_t>(flags.size()));
    for (size_t i = 0; i < crcs.size(); ++i) {
        record.content_crcs[i] = crcs[i];
        record.flags[i] = flags[i];
    }
    return record;
}

Bytes bytes_of(const ZeroedArray<uint8_t>& array) { return Bytes(array.data(), array.data() + array.size()); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Not computed from Sample's header: find_record is given the checksum, so the record and the call
// only have to agree on it.
constexpr uint32_t sample_header_crc = 0xDEADBEEF;

// An archive-like file: a header, coded data, and the record of both.
struct Sample {
    Bytes header = text("zarvo -5 record\r\n3\ta\r\n0\tb\r\n\x1a");
    Bytes coded = {0x12, 0x34, 0x56, 0x78, 0x9A};
    // The 5 is the length of `coded`. Members are initialised in the order of their declaration,
    // so `record` has to stand before `record_bytes`. A test that replaces `record` must encode it
    // again, because archive() joins the bytes already encoded.
    IntegrityRecord record = record_of(5, sample_header_crc, {0x11111111, 0x22222222}, {0, entry_filler});
    Bytes record_bytes = bytes_of(encode_record(record));
    Bytes archive() const { return joined({header, coded, record_bytes}); }
};

// The default checksum is the one Sample's record carries; passing another plays an archive with a
// different header.
RecordSearch search(const Bytes& archive, int64_t header_length, uint32_t header_crc = sample_header_crc) {
    File file = file_holding(archive);
    return find_record(file.get(), static_cast<int64_t>(archive.size()), header_length, header_crc);
}

uint32_t be32_at(const Bytes& bytes, size_t at) {
    // High byte first. The casts come before the shifts because a byte is promoted to int, where
    // 0xDE shifted by 24 would not fit.
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

TEST(IntegrityRecord, LayoutBeginsLikeTheEndOfCodedDataAndEndsWithItsLength) {
    const Sample sample;
    const Bytes& bytes = sample.record_bytes;
    // 21 bytes stand before the entries (4 of 0xFF, 1 of version, 8 of coded length, 4 of header
    // checksum, 4 of file count), 5 are taken by each entry, and 16 follow (4 of record length, 4
    // of checksum, 8 of magic number): 47 for two files.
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
    // The checksum covers everything before itself, the record's length included.
    EXPECT_EQ(be32_at(bytes, 35), crc32c(bytes.data(), 35));
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), text("zarvorec"));
}

TEST(IntegrityRecord, FoundFromTheEndWithEveryField) {
    for (const size_t files : {size_t{0}, size_t{1}, size_t{300}}) {
        Sample sample;
        std::vector<uint32_t> crcs;
        std::vector<uint8_t> flags;
        for (size_t i = 0; i < files; ++i) {
            // Multiplying by an odd number modulo 2^32 gives the files different checksums, so
            // entries read back in the wrong order would show.
            crcs.push_back(static_cast<uint32_t>(i * 2654435761u));
            // Files 3, 10, 17 and so on are filler.
            flags.push_back(i % 7 == 3 ? entry_filler : 0);
        }
        sample.record = record_of(5, 0xCAFEF00D, crcs, flags);
        sample.record_bytes = bytes_of(encode_record(sample.record));
        const RecordSearch found = search(sample.archive(), static_cast<int64_t>(sample.header.size()), 0xCAFEF00D);
        ASSERT_EQ(found.state, RecordState::Found) << files;
        EXPECT_EQ(found.start, static_cast<int64_t>(sample.header.size() + sample.coded.size()));
        EXPECT_EQ(found.trailing, 0);
        EXPECT_EQ(found.record.coded_length, 5);
        EXPECT_TRUE(found.record.header_matches(0xCAFEF00D));
        EXPECT_FALSE(found.record.header_matches(0xCAFEF00C));
        ASSERT_EQ(found.record.file_count(), static_cast<int32_t>(files));
        for (size_t i = 0; i < files; ++i) {
            EXPECT_TRUE(found.record.content_matches(static_cast<int32_t>(i), crcs[i]));
            EXPECT_FALSE(found.record.content_matches(static_cast<int32_t>(i), crcs[i] ^ 1));
            EXPECT_EQ(found.record.flags[i], flags[i]);
        }
    }
}

// Whatever happens to the record, it is never taken for a sound one.
TEST(IntegrityRecord, ADamagedRecordIsNeverFound) {
    const Sample sample;
    const Bytes archive = sample.archive();
    const int64_t header = static_cast<int64_t>(sample.header.size());
    const size_t record_start = sample.header.size() + sample.coded.size();
    // The record is 47 bytes, so the cuts run from 1 to 49: part of the record, all of it, then
    // two bytes of coded data as well. Even the shortest takes the end of the magic number, by
    // which a record is recognised.
    for (size_t cut = 1; cut <= sample.record_bytes.size() + 2; ++cut) {
        const RecordSearch found = search(Bytes(archive.begin(), archive.end() - static_cast<long>(cut)), header);
        EXPECT_EQ(found.state, RecordState::Missing) << "cut " << cut;
    }
    for (size_t at = record_start; at < archive.size(); ++at) {
        // The lowest bit, the highest bit and all bits of the byte.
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
        // With the archive added to itself, both records carry the same header checksum and a
        // coded length of 5. The header is 28 bytes, so the record belongs at 33; the copy's lies
        // at 113 and must be passed over, which makes all 80 added bytes trailing.
        const RecordSearch found = search(joined({sample.archive(), added}), header);
        ASSERT_EQ(found.state, RecordState::Found) << added.size();
        EXPECT_EQ(found.start, start);
        EXPECT_EQ(found.trailing, static_cast<int64_t>(added.size()));
    }
}

// A record inside the last file (an archive stored in an archive whose own record is gone) is not
// the archive's: it does not begin where the archive's coded data would end.
TEST(IntegrityRecord, ARecordThatDoesNotFollowTheCodedDataIsNotTaken) {
    const Sample inner;
    Sample outer;
    // The inner record has the same header checksum as the outer one, so only its place can rule
    // it out: it begins at 28 + 5 + 33 = 66, while its coded length of 5 would put it at 33.
    outer.coded = joined({Bytes{0, 0, 0, 0, 0}, inner.archive()});
    outer.record = record_of(static_cast<int64_t>(outer.coded.size()), sample_header_crc, {2, 3}, {0, 0});
    outer.record_bytes = bytes_of(encode_record(outer.record));
    const Bytes archive = outer.archive();
    // Losing three bytes breaks the outer magic number and leaves the inner record whole.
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
    // Here nothing at all follows the header.
    EXPECT_EQ(search(sample.header, static_cast<int64_t>(sample.header.size())).state, RecordState::Missing);
    // The header is not searched: a record must lie after it.
    const Bytes record_in_header = joined({sample.record_bytes, sample.coded});
    // The record's 47 bytes are passed as the header, which leaves five coded bytes to search.
    EXPECT_EQ(search(record_in_header, static_cast<int64_t>(sample.record_bytes.size())).state, RecordState::Missing);
}

}  // namespace
}  // namespace zarvo
