#include "frontend/extract/opened_archive.h"

#include <cinttypes>
#include <span>
#include <utility>

#include "base/block_format.h"
#include "base/level.h"

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

int64_t file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

// Whether what a record of version 3 says of the header agrees with it: the header's length, the
// first member's place in the chain, no bytes for entries that have no content, holes that end
// within their file. A record that does not is no sound record of this header.
bool fits_header(const IntegrityRecord& record, const StoredFiles& stored) {
    if (record.version < 3) return true;
    if (record.header_length != stored.header_length || record.member_number != 0 || record.previous_record_crc != 0) {
        return false;
    }
    for (int32_t i = 0; i < record.file_count(); ++i) {
        const int64_t size = stored.sizes[i];
        if (!kind_has_content(record.entries[i].kind) && size != 0) return false;
        const std::span<const Hole> holes = record.holes_in(record.extras_of(i).holes);
        if (!holes.empty() && holes.back().offset + holes.back().length > size) return false;
    }
    return true;
}

// At the coded levels, a bound on how much the coder can pack into a byte. The coder keeps an
// interval of W = high - low + 1 values, W >= 2 before each bit (normalization leaves the top
// bytes of low and high apart), W = 2^32 at the start. A bit is coded with a probability of 1 to
// 4095 in 4096, and the interval kept is floor((W - 1) p / 4096) + 1 values for a 1, or
// W - 1 - floor((W - 1) p / 4096) for a 0: at most W - max(1, floor((W - 1) / 4096)) either way.
// So ln W falls by at least 1/8192 per bit: by ln(W / (W - 1)) >= 1/W for W <= 8192, and by
// -ln(4095/4096 + 1/W) >= -ln(8191/8192) beyond. Each byte written multiplies W by 256, and W
// stays within 1 and 2^32, so B bits and n bytes written give B / 8192 <= (32 + 8n) ln 2:
// n >= B / (8192 * 8 ln 2) - 4, and with the flush byte the coded data hold at least
// B / 45426 - 3 bytes, one per 5,678.3 bytes coded, less 3. (log2(4096/4095) a bit, the cost of
// the likeliest prediction, would give one per 2,840, and 64 MiB of zeros come close to that at
// every level, at 2,836; but where the interval is narrow the rounding lets a bit cost less.)
constexpr int64_t coded_bytes_per_byte_written = 5679;
constexpr int64_t coder_slack_bytes = 3;

}  // namespace

int64_t fewest_coded_bytes(const ZeroedArray<int32_t>& sizes, int level) {
    // Every file of s bytes is one or more segments, each at least one block of its own, whose
    // header takes 5 bytes: what is coded holds the files' bytes and those headers.
    const int64_t segment = segment_size_for_level(level);
    int64_t stream = 0;
    for (int32_t i = 0; i < sizes.size(); ++i) {
        const int64_t size = sizes[i];
        stream += size + block_header_size * ((size + segment - 1) / segment);
    }
    // Level 0 stores that stream as it is.
    if (level == 0) return stream;
    const int64_t fewest = stream / coded_bytes_per_byte_written - coder_slack_bytes;
    return fewest > 0 ? fewest : 0;
}

OpenedArchive::OpenedArchive(const char* name, Announcement announce)
    : name_(name), file_(open_archive_or_fatal(name)) {
    summary_ = read_header_summary(file_.get(), name, reader_);
    if (announce != nullptr) announce(name, summary_);
    stored_ = parse_header(file_.get(), name, summary_.file_count);
    size_ = file_size(file_.get());
    coded_length_ = size_ > stored_.header_length ? size_ - stored_.header_length : 0;
    if (record_announced()) check_record();
    fseeko(file_.get(), stored_.header_length, SEEK_SET);
}

void OpenedArchive::check_record() {
    const Text shown = printable_name(name_);
    const int64_t header_length = stored_.header_length;
    RecordSearch search = find_record(file_.get(), size_, {header_length, stored_.header_crc, stored_.sizes.size()});
    record_state_ = search.state;
    if (search.state == RecordState::Found) {
        if (!search.record.header_matches(stored_.header_crc)) {
            warn("%s: header does not match the integrity record: the archive is damaged\n", shown.data());
            header_rejected_ = true;
            damaged_ = true;
        } else if (search.record.file_count() != stored_.sizes.size() || !fits_header(search.record, stored_)) {
            record_state_ = RecordState::Damaged;
        } else if (search.record.coded_length < fewest_coded_bytes(stored_.sizes, summary_.level)) {
            // The record vouches for sizes its coded data cannot hold: neither can be trusted.
            int64_t listed = 0;
            for (int32_t i = 0; i < stored_.sizes.size(); ++i) listed += stored_.sizes[i];
            warn("%s: header lists %" PRId64 " bytes, more than the integrity record's %" PRId64
                 " bytes of coded data can hold: the archive is damaged\n",
                 shown.data(), listed, search.record.coded_length);
            header_rejected_ = true;
            damaged_ = true;
        } else {
            record_ = std::move(search.record);
            coded_length_ = search.start - header_length;
            if (record_.coded_length != coded_length_) {
                const int64_t difference = coded_length_ - record_.coded_length;
                warn("%s: coded data is %" PRId64 " bytes %s than the integrity record says\n", shown.data(),
                     difference > 0 ? difference : -difference, difference > 0 ? "longer" : "shorter");
                damaged_ = true;
            }
            if (!record_.last_member) {
                warn("%s: more members follow the first, which this version of zarvo does not read\n", shown.data());
                damaged_ = true;
            }
            if (search.trailing > 0) {
                warn("%s: %" PRId64 " bytes follow the integrity record\n", shown.data(), search.trailing);
                damaged_ = true;
            }
        }
    }
    if (record_state_ != RecordState::Found) {
        warn("%s: integrity record is %s: the files cannot be verified\n", shown.data(),
             record_state_ == RecordState::Missing ? "missing" : "damaged");
        damaged_ = true;
        // Where the coded data ends is lost with the record, but the record is at least this
        // long: whatever lies nearer the end may be the record, or the place of data cut off.
        unsure_from_ = size_ - header_length - record_length_lower_bound(stored_.sizes.size());
    }
}

}  // namespace zarvo
