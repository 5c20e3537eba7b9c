// Small archives for the extract room's tests, made here rather than by the compressor: a
// level-0 archive holds its files' bytes as they are, each file with bytes as one Plain block,
// so a test can change any byte of a file's data, of a block header or of the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/block_format.h"
#include "base/crc32c.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "support/temp_folder.h"

namespace zarvo::testing {

struct ArchiveFile {
    std::string name;
    std::string content;
};

enum class RecordKind { None, Version1, Version2, Version3 };

// The record's folders, each with permissions 0750 and a time in 2001.
inline constexpr uint16_t sample_folder_permissions = 0750;

struct StoredArchive {
    Bytes bytes;
    size_t header_length = 0;
    size_t record_start = 0;  // the archive's size without a record
    // Where file `i`'s bytes begin, after its block header.
    std::vector<size_t> content_offsets;
};

// `adjust` may change the record before it is written, to give entries other kinds or marks.
inline StoredArchive level0_archive(const std::vector<ArchiveFile>& files, RecordKind kind,
                                    const std::vector<std::string>& folders = {},
                                    const std::function<void(IntegrityRecord&)>& adjust = {}) {
    StoredArchive archive;
    std::string header = std::string(header_magic) + "0" + (kind != RecordKind::None ? record_marker : "") + "\r\n";
    for (const ArchiveFile& file : files) header += std::to_string(file.content.size()) + "\t" + file.name + "\r\n";
    header += header_end;
    archive.bytes.assign(header.begin(), header.end());
    archive.header_length = archive.bytes.size();
    for (const ArchiveFile& file : files) {
        if (!file.content.empty()) {
            write_block_header(BlockType::Plain, static_cast<uint32_t>(file.content.size()),
                               [&archive](uint8_t byte) { archive.bytes.push_back(byte); });
        }
        archive.content_offsets.push_back(archive.bytes.size());
        archive.bytes.insert(archive.bytes.end(), file.content.begin(), file.content.end());
    }
    archive.record_start = archive.bytes.size();
    if (kind == RecordKind::None) return archive;

    IntegrityRecord record;
    record.version = kind == RecordKind::Version1 ? 1 : kind == RecordKind::Version2 ? 2 : 3;
    record.coded_length = static_cast<int64_t>(archive.record_start - archive.header_length);
    record.header_crc = crc32c(archive.bytes.data(), archive.header_length);
    record.header_length = static_cast<int64_t>(archive.header_length);
    const int32_t count = static_cast<int32_t>(files.size());
    record.entries = ZeroedArray<RecordedEntry>(count);
    for (int32_t i = 0; i < count; ++i) {
        const std::string& content = files[i].content;
        record.entries[i].content_crc = crc32c(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    }
    if (kind == RecordKind::Version3) record.add_owner(0, 0, "root", "root");
    if (kind != RecordKind::Version1) {
        for (int32_t i = 0; i < count; ++i) record.entries[i].attributes = EntryAttributes{0640, {1000000000, 0}};
        for (const std::string& folder : folders) {
            record.folders.add(folder.data(), static_cast<int32_t>(folder.size()),
                               EntryAttributes{sample_folder_permissions, {1000000000, 0}}, 0);
        }
    }
    if (adjust) adjust(record);
    const ZeroedArray<uint8_t> encoded = encode_record(record);
    archive.bytes.insert(archive.bytes.end(), encoded.data(), encoded.data() + encoded.size());
    return archive;
}

}  // namespace zarvo::testing
