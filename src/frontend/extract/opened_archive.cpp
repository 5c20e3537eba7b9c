#include "frontend/extract/opened_archive.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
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

bool is_header_delimiter(char c) { return c == '\t' || c == '\r' || c == '\n' || c == 0x1A; }

// Whether what a record of version 3 says of entry `i` agrees with the header: no bytes for an
// entry that has no content, holes that end within the file, a link's target as long as its
// content, a true name that may stand behind the header's.
bool entry_fits_header(const IntegrityRecord& record, const StoredFiles& stored, int32_t i) {
    const int64_t size = stored.sizes[i];
    const EntryExtras& extras = record.extras_of(i);
    if (!kind_has_content(record.entries[i].kind) && size != 0) return false;
    const std::span<const Hole> holes = record.holes_in(extras.holes);
    if (!holes.empty() && holes.back().offset + holes.back().length > size) return false;
    if (extras.link_target.length > 0 && extras.link_target.length != size) return false;
    return extras.true_name.length == 0 ||
           may_be_true_name(record.text(extras.true_name), extras.true_name.length, stored.names[i]);
}

// Whether what a record of version 3 says of the header agrees with it: the header's length, the
// first member's place in the chain, each entry, and a first name before every hard link. A
// record that does not is no sound record of this header.
bool fits_header(const IntegrityRecord& record, const StoredFiles& stored, ZeroedArray<int32_t>& first_of) {
    if (record.version < 3) return true;
    if (record.header_length != stored.header_length || record.member_number != 0 || record.previous_record_crc != 0) {
        return false;
    }
    for (int32_t i = 0; i < record.file_count(); ++i) {
        if (!entry_fits_header(record, stored, i)) return false;
    }
    return resolve_hard_links(record, stored.names, first_of);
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

bool may_be_true_name(const char* true_name, int32_t true_length, const char* substitute) {
    if (static_cast<size_t>(true_length) != std::strlen(substitute)) return false;
    bool differs = false;
    for (int32_t k = 0; k < true_length; ++k) {
        if (true_name[k] == substitute[k]) continue;
        // A '/' or '.' put there would give the substitute other folders than its true name.
        if (!is_header_delimiter(true_name[k]) || substitute[k] == '/' || substitute[k] == '.') return false;
        differs = true;
    }
    return differs;
}

bool resolve_hard_links(const IntegrityRecord& record, const ZeroedArray<const char*>& names,
                        ZeroedArray<int32_t>& first_of) {
    first_of = ZeroedArray<int32_t>();
    bool any = false;
    for (int32_t i = 0; i < record.file_count() && !any; ++i) any = record.entries[i].kind == RecordedKind::HardLink;
    if (!any) return true;
    const auto name_of = [&](int32_t k) {
        const PooledBytes true_name = record.extras_of(k).true_name;
        return true_name.length > 0 ? record.text(true_name) : names[k];
    };
    // The files by name, then by place, so that each hard link finds the last one before it of
    // its first name at once, however many there are.
    ZeroedArray<int32_t> files;
    for (int32_t k = 0; k < record.file_count(); ++k) {
        if (record.entries[k].kind == RecordedKind::File) files.push_back(k);
    }
    const auto before = [&](int32_t a, const char* name, int32_t at) {
        const int order = std::strcmp(name_of(a), name);
        return order < 0 || (order == 0 && a < at);
    };
    if (files.size() > 1) {
        std::sort(files.data(), files.data() + files.size(),
                  [&](int32_t a, int32_t b) { return before(a, name_of(b), b); });
    }
    first_of = ZeroedArray<int32_t>(record.file_count());
    for (int32_t i = 0; i < record.file_count(); ++i) {
        first_of[i] = -1;
        if (record.entries[i].kind != RecordedKind::HardLink) continue;
        const char* first = record.text(record.extras_of(i).first_name);
        const int32_t* begin = files.data();
        const int32_t* end = begin + files.size();
        const int32_t* found =
            std::lower_bound(begin, end, i, [&](int32_t k, int32_t at) { return before(k, first, at); });
        if (found == begin || std::strcmp(name_of(found[-1]), first) != 0) return false;
        first_of[i] = found[-1];
    }
    return true;
}

const char* OpenedArchive::entry_name(int32_t i) const {
    const IntegrityRecord* record = recorded_attributes();
    if (record != nullptr && record->extras_of(i).true_name.length > 0)
        return record->text(record->extras_of(i).true_name);
    return stored_.names[i];
}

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
        } else if (search.record.file_count() != stored_.sizes.size() ||
                   !fits_header(search.record, stored_, first_of_)) {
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
