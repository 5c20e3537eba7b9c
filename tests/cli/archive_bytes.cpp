/*
 * Builds small archives byte by byte and takes archives apart again, so that tests can compare the
 * program with a second reading of the format. The builders lay down a text header ending in 0x1A,
 * then the coded data, then in some cases an integrity record whose lengths and checksums are
 * computed from the bytes already laid down. The readers find the same borders again: the header's
 * end from the front, the record's start from the back, and the blocks by walking between the two.
 * Only the full decoding at the end runs the program's own coder.
 */
#include "cli/archive_bytes.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "base/crc32c.h"
#include "codec/coding_session.h"
#include "support/byte_order.h"
#include "support/temporary_files.h"

namespace zarvo::testing {

namespace {

void append(Bytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// The bounds check makes a cut or damaged archive fail with an exception instead of a read past
// the vector. The record's length field is read through it too.
uint32_t checked_be32_at(const Bytes& bytes, size_t at) {
    if (at + 4 > bytes.size()) throw std::runtime_error("block header past the archive's end");
    return be32_at(bytes, at);
}

}  // namespace

namespace {

// After the header, each file with content becomes one block of type 0: five header bytes, then
// the content as it is. A file of 3 bytes therefore adds 8 bytes of coded data. An empty file has
// its line in the header but no block.
Bytes stored_archive_with_first_line(const std::vector<StoredFile>& files, const std::string& first_line) {
    Bytes archive;
    append(archive, first_line);
    for (const StoredFile& file : files)
        append(archive, std::to_string(file.content.size()) + "\t" + file.name + "\r\n");
    archive.push_back(0x1A);
    for (const StoredFile& file : files) {
        if (file.content.empty()) continue;
        archive.push_back(0);
        put_be32(archive, static_cast<uint32_t>(file.content.size()));
        archive.insert(archive.end(), file.content.begin(), file.content.end());
    }
    return archive;
}

uint32_t crc_of(const Bytes& bytes, size_t begin, size_t end) { return crc32c(bytes.data() + begin, end - begin); }

}  // namespace

Bytes stored_archive(const std::vector<StoredFile>& files) {
    return stored_archive_with_first_line(files, "zarvo -0\r\n");
}

namespace {

constexpr uint16_t recorded_file_permissions = 0640;
constexpr uint16_t recorded_folder_permissions = 0750;
constexpr uint32_t recorded_seconds = 1000000000;

// Adds 14 bytes: two of permissions, high byte first, eight of seconds and four of nanoseconds.
void append_attributes(Bytes& record, uint16_t permissions) {
    record.push_back(static_cast<uint8_t>(permissions >> 8));
    record.push_back(static_cast<uint8_t>(permissions));
    put_be32(record, 0);  // seconds, high half
    put_be32(record, recorded_seconds);
    put_be32(record, 0);  // nanoseconds
}

// Written here from the record's layout, not by the program's own writer. Version 2 gives every
// entry and folder the same permissions and time.
Bytes archive_with_record(const std::vector<StoredFile>& files, const std::vector<uint8_t>& flags,
                          const std::vector<std::string>& folders, int version) {
    Bytes archive = stored_archive_with_first_line(files, "zarvo -0 record\r\n");
    // Taken before the record is appended, since the coded length and the header checksum must
    // describe the archive without it.
    const size_t header = header_length(archive);
    Bytes record(4, 0xFF);
    record.push_back(static_cast<uint8_t>(version));
    const uint64_t coded = archive.size() - header;
    put_be32(record, static_cast<uint32_t>(coded >> 32));
    put_be32(record, static_cast<uint32_t>(coded));
    put_be32(record, crc_of(archive, 0, header));
    put_be32(record, static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        put_be32(record, crc_of(files[i].content, 0, files[i].content.size()));
        // A flag list shorter than the file list leaves the remaining files with flag 0.
        record.push_back(i < flags.size() ? flags[i] : 0);
        if (version >= 2) append_attributes(record, recorded_file_permissions);
    }
    if (version >= 2) {
        put_be32(record, static_cast<uint32_t>(folders.size()));
        for (const std::string& folder : folders) {
            append_attributes(record, recorded_folder_permissions);
            put_be32(record, 0);  // before every entry
            put_be32(record, static_cast<uint32_t>(folder.size()));
            append(record, folder);
        }
    }
    // The 16 are the bytes still to come: this length, the checksum and the 8-byte tag. In version
    // 1 with one file, 26 bytes precede it, so the field holds 42, the size of the whole record.
    put_be32(record, static_cast<uint32_t>(record.size() + 16));
    // Covers everything before it, the length field included, so it must be computed after that
    // field is in place.
    put_be32(record, crc_of(record, 0, record.size()));
    append(record, "zarvorec");
    archive.insert(archive.end(), record.begin(), record.end());
    return archive;
}

}  // namespace

Bytes stored_archive_with_record(const std::vector<StoredFile>& files, const std::vector<uint8_t>& flags) {
    return archive_with_record(files, flags, {}, 1);
}

Bytes stored_archive_with_tree_record(const std::vector<StoredFile>& files, const std::vector<uint8_t>& flags,
                                      const std::vector<std::string>& folders) {
    return archive_with_record(files, flags, folders, 2);
}

// The coded data is taken as given, so the caller supplies one checksum per file. The header must
// be complete up to its 0x1A, and its first line must end in " record" for coded_data_end to find
// the record.
Bytes archive_with_record_for(const std::string& header, const Bytes& coded,
                              const std::vector<uint32_t>& content_crcs) {
    Bytes archive(header.begin(), header.end());
    archive.insert(archive.end(), coded.begin(), coded.end());
    Bytes record(4, 0xFF);
    record.push_back(1);
    // Widened to 64 bits first, because shifting a 32-bit size by 32 would be undefined.
    put_be32(record, static_cast<uint32_t>(uint64_t{coded.size()} >> 32));
    put_be32(record, static_cast<uint32_t>(coded.size()));
    put_be32(record, crc_of(archive, 0, header.size()));
    put_be32(record, static_cast<uint32_t>(content_crcs.size()));
    for (const uint32_t crc : content_crcs) {
        put_be32(record, crc);
        record.push_back(0);
    }
    put_be32(record, static_cast<uint32_t>(record.size() + 16));
    put_be32(record, crc_of(record, 0, record.size()));
    append(record, "zarvorec");
    archive.insert(archive.end(), record.begin(), record.end());
    return archive;
}

// The first 0x1A ends the header, so no file name may contain that byte. The result counts it and
// is the offset of the first coded byte.
size_t header_length(const Bytes& archive) {
    const auto end = std::find(archive.begin(), archive.end(), uint8_t{0x1A});
    if (end == archive.end()) throw std::runtime_error("no header end");
    return static_cast<size_t>(end - archive.begin()) + 1;
}

size_t coded_data_end(const Bytes& archive) {
    static const std::string marker = " record\r\n";
    const auto line_end = std::find(archive.begin(), archive.end(), uint8_t{'\n'});
    // The length test comes first: on a line shorter than the marker, the subtraction below it
    // would step before the archive's beginning.
    if (line_end == archive.end() || line_end + 1 - archive.begin() < static_cast<long>(marker.size()) ||
        std::string(line_end + 1 - static_cast<long>(marker.size()), line_end + 1) != marker) {
        return archive.size();
    }
    if (archive.size() < 16) throw std::runtime_error("no room for an integrity record");
    // The last 16 bytes start with the record's length, which counts the whole record, so
    // subtracting it from the archive's size gives the record's first byte.
    const uint32_t record_length = checked_be32_at(archive, archive.size() - 16);
    if (record_length > archive.size()) throw std::runtime_error("integrity record longer than the archive");
    return archive.size() - record_length;
}

// The stream does not mark where one file ends, so the sizes decide: blocks go to a file until
// their lengths cover it. A size of 0 gives an empty list and reads nothing.
std::vector<std::vector<Block>> stored_blocks(const Bytes& archive, const std::vector<uint32_t>& sizes) {
    std::vector<std::vector<Block>> files;
    size_t at = header_length(archive);
    const size_t end = coded_data_end(archive);
    for (uint32_t size : sizes) {
        std::vector<Block>& blocks = files.emplace_back();
        for (uint32_t covered = 0; covered < size;) {
            if (at >= end) throw std::runtime_error("block stream ends early");
            const int type = archive[at];
            const uint32_t length = checked_be32_at(archive, at + 1);
            // A type 2 body opens with an 8-byte prefix that the block's length leaves out. With
            // such a header at 50 and a length of 100, the recorded offset is 63 and the next
            // header is at 163.
            at += 5 + (type == 2 ? 8 : 0);
            blocks.push_back({type, length, at});
            at += length;
            covered += length;
        }
    }
    if (at != end) throw std::runtime_error("bytes after the last block");
    return files;
}

Bytes tiny_jpeg() {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                  0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                         0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    const Bytes scan = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    const Bytes entropy = random_bytes(3000, 11);
    // Without the stuffing, a chance 0xFF 0xD9 among the random bytes would read as the end of the
    // image. It also makes the result longer by one byte for each 0xFF drawn.
    for (uint8_t b : entropy) {
        jpeg.push_back(b);
        if (b == 0xFF) jpeg.push_back(0x00);  // stuffed, as in real entropy-coded data
    }
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

std::map<std::string, Bytes> read_as_the_format_says(const Bytes& archive) {
    const size_t header = header_length(archive);
    const std::string text(archive.begin(), archive.begin() + static_cast<long>(header) - 1);
    // Kept in header order, because the files are decoded from one continuous stream; the map
    // returned sorts by name and could not guide the decoding.
    std::vector<std::pair<std::string, int32_t>> list;
    for (size_t line = text.find("\r\n") + 2; line < text.size();) {
        const size_t end = text.find("\r\n", line);
        const size_t tab = text.find('\t', line);
        list.emplace_back(text.substr(tab + 1, end - tab - 1), std::stoi(text.substr(line, tab - line)));
        line = end + 2;
    }
    const File file = file_with(archive);
    std::fseek(file.get(), static_cast<long>(header), SEEK_SET);
    // Index 7 is the digit after "zarvo -", the level the archive was made with.
    CodingSession session(archive[7] - '0');
    session.start(CoderMode::Decompress, file.get());
    std::map<std::string, Bytes> files;
    for (const auto& [name, size] : list) {
        // Creates the entry even for a size of 0, so empty files appear in the result. A name
        // listed twice collects both contents in one entry.
        Bytes& content = files[name];
        for (int32_t i = 0; i < size; ++i) content.push_back(static_cast<uint8_t>(session.transform_decode()));
    }
    return files;
}

}  // namespace zarvo::testing
