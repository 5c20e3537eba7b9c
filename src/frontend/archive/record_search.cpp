#include "frontend/archive/record_search.h"

#include <cstring>

#include "base/crc32c.h"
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

// The running CRC-32C of the window at every offset, made on the first call: then the checksum
// of any stretch of it takes two look-ups and a combination, and no byte is read twice.
class WindowChecksums {
public:
    WindowChecksums(const uint8_t* window, int64_t length) : window_(window), length_(length) {}

    uint32_t of(int64_t begin, int64_t end) {
        if (prefixes_.size() == 0) compute();
        return crc32c_of_suffix(prefixes_[begin], prefixes_[end], static_cast<uint64_t>(end - begin));
    }

private:
    void compute() {
        prefixes_ = ZeroedArray<uint32_t>(static_cast<int32_t>(length_ + 1));
        Crc32c running;
        prefixes_[0] = running.value();
        for (int64_t i = 0; i < length_; ++i) {
            running.update(window_[i]);
            prefixes_[i + 1] = running.value();
        }
    }

    const uint8_t* window_;
    int64_t length_;
    ZeroedArray<uint32_t> prefixes_;
};

// A record followed by other bytes: the last one in the window that belongs to the header and is
// sound. A tail may be crafted to hold a trailer at every offset, each pointing back at a lead-in
// that seems to belong: each candidate is turned away by its fixed fields, or by its checksum
// taken from the window's running one, in constant or logarithmic time. The first, from the end,
// whose checksum holds is the one: no writer makes two such records, so its layout is checked
// (once, in time of its length) and decides.
RecordSearch record_before_end(std::FILE* archive, int64_t archive_size, const HeaderFacts& header) {
    RecordSearch search;
    const int64_t header_length = header.length;
    const int64_t window = archive_size - header_length < search_window ? archive_size - header_length : search_window;
    if (window <= min_record_length) return search;
    const int64_t window_start = archive_size - window;
    ZeroedArray<uint8_t> tail(static_cast<int32_t>(window));
    if (!read_at(archive, window_start, tail.data(), window)) return search;
    WindowChecksums checksums(tail.data(), window);
    for (int64_t end = window - 1; end >= min_record_length; --end) {
        int64_t length = 0;
        if (!is_record_trailer(tail.data() + end - trailer_length, length)) continue;
        if (length < min_record_length || length > end) continue;
        const int64_t at = end - length;
        const int64_t start = window_start + at;
        RecordFrame frame;
        if (!read_record_frame(tail.data() + at, length, frame) || header_length + frame.coded_length != start ||
            frame.header_crc != header.crc || frame.entry_count != header.entry_count) {
            continue;
        }
        if (checksums.of(at, at + frame.checked_length) != frame.own_crc) continue;
        IntegrityRecord record;
        if (!parse_record_layout(tail.data() + at, length, frame, record)) return search;
        search.state = RecordState::Found;
        search.record = std::move(record);
        search.start = start;
        search.trailing = window - end;
        return search;
    }
    return search;
}

}  // namespace

RecordSearch find_record(std::FILE* archive, int64_t archive_size, const HeaderFacts& header) {
    RecordSearch at_end = record_at_end(archive, archive_size, header.length);
    if (at_end.state == RecordState::Found && belongs_to(at_end.record, at_end.start, header.length, header.crc)) {
        return at_end;
    }
    RecordSearch before = record_before_end(archive, archive_size, header);
    return before.state == RecordState::Found ? std::move(before) : std::move(at_end);
}

}  // namespace zarvo
