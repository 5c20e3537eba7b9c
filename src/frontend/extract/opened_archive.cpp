#include "frontend/extract/opened_archive.h"

#include <cinttypes>
#include <span>
#include <utility>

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

}  // namespace

OpenedArchive::OpenedArchive(const char* name, Announcement announce)
    : name_(name), file_(open_archive_or_fatal(name, "rb")) {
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
    RecordSearch search = find_record(file_.get(), size_, header_length, stored_.header_crc);
    record_state_ = search.state;
    if (search.state == RecordState::Found) {
        if (!search.record.header_matches(stored_.header_crc)) {
            warn("%s: header does not match the integrity record: the archive is damaged\n", shown.data());
            header_rejected_ = true;
            damaged_ = true;
        } else if (search.record.file_count() != stored_.sizes.size() || !fits_header(search.record, stored_)) {
            record_state_ = RecordState::Damaged;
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
