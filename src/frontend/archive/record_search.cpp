#include "frontend/archive/record_search.h"

#include <cstring>

#include "base/zeroed_array.h"

namespace zarvo {

namespace {

// How far before the end of the file a record is looked for when bytes were added after it.
constexpr int64_t search_window = int64_t{1} << 20;
constexpr int64_t trailer_length = record_trailer_length;

bool read_at(std::FILE* archive, int64_t offset, uint8_t* into, int64_t length) {
    return fseeko(archive, offset, SEEK_SET) == 0 &&
           std::fread(into, 1, static_cast<size_t>(length), archive) == static_cast<size_t>(length);
}

// The record whose trailer ends the file.
RecordSearch record_at_end(std::FILE* archive, int64_t archive_size, int64_t header_length) {
    RecordSearch search;
    uint8_t trailer[trailer_length];
    if (archive_size - header_length < trailer_length ||
        !read_at(archive, archive_size - trailer_length, trailer, trailer_length)) {
        return search;
    }
    int64_t length = 0;
    if (!is_record_trailer(trailer, length)) return search;
    search.state = RecordState::Damaged;
    // The header holds at least four bytes per entry, so a sound record is never near 2^31.
    if (length < min_record_length || length > archive_size - header_length || length > INT32_MAX) return search;
    ZeroedArray<uint8_t> bytes(static_cast<int32_t>(length));
    if (!read_at(archive, archive_size - length, bytes.data(), length)) return search;
    if (parse_record(bytes.data(), length, search.record)) {
        search.state = RecordState::Found;
        search.start = archive_size - length;
    }
    return search;
}

bool belongs_to(const IntegrityRecord& record, int64_t start, int64_t header_length, uint32_t header_crc) {
    return header_length + record.coded_length == start && record.header_matches(header_crc);
}

// A record followed by other bytes: the last one in the window that is sound and belongs to the
// header.
RecordSearch record_before_end(std::FILE* archive, int64_t archive_size, int64_t header_length, uint32_t header_crc) {
    RecordSearch search;
    const int64_t window = archive_size - header_length < search_window ? archive_size - header_length : search_window;
    if (window <= min_record_length) return search;
    const int64_t window_start = archive_size - window;
    ZeroedArray<uint8_t> tail(static_cast<int32_t>(window));
    if (!read_at(archive, window_start, tail.data(), window)) return search;
    for (int64_t end = window - 1; end >= min_record_length; --end) {
        int64_t length = 0;
        if (!is_record_trailer(tail.data() + end - trailer_length, length)) continue;
        if (length < min_record_length || length > end) continue;
        IntegrityRecord record;
        const int64_t start = window_start + end - length;
        if (parse_record(tail.data() + end - length, length, record) &&
            belongs_to(record, start, header_length, header_crc)) {
            search.state = RecordState::Found;
            search.record = std::move(record);
            search.start = start;
            search.trailing = window - end;
            return search;
        }
    }
    return search;
}

}  // namespace

RecordSearch find_record(std::FILE* archive, int64_t archive_size, int64_t header_length, uint32_t header_crc) {
    RecordSearch at_end = record_at_end(archive, archive_size, header_length);
    if (at_end.state == RecordState::Found && belongs_to(at_end.record, at_end.start, header_length, header_crc)) {
        return at_end;
    }
    RecordSearch before = record_before_end(archive, archive_size, header_length, header_crc);
    return before.state == RecordState::Found ? std::move(before) : std::move(at_end);
}

}  // namespace zarvo
