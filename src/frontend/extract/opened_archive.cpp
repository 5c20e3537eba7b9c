#include "frontend/extract/opened_archive.h"

#include <cinttypes>
#include <utility>

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

int64_t file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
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
    RecordSearch search = find_record(file_.get(), size_, {header_length, stored_.header_crc, stored_.sizes.size()});
    record_state_ = search.state;
    if (search.state == RecordState::Found) {
        if (!search.record.header_matches(stored_.header_crc)) {
            warn("%s: header does not match the integrity record: the archive is damaged\n", shown.data());
            header_rejected_ = true;
            damaged_ = true;
        } else if (search.record.file_count() != stored_.sizes.size()) {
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
