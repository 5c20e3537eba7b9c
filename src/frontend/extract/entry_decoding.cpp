/*
 * Holds the slower steps of the sinks that decode_entry feeds byte by byte. File sinks keep their
 * first write error and let decoding go on, while a failed standard output ends the run. The
 * closing calls come after the last byte.
 */
#include "frontend/extract/entry_decoding.h"

#include <cerrno>
#include <cstring>

#include "frontend/platform/file_system.h"
#include "frontend/report/messages.h"

namespace zarvo {

void NewFileSink::note_write_error() {
    if (write_error_ == 0) write_error_ = errno;
}

void SparseFileSink::next_hole() {
    // Holes the record gives in order, each after the one before.
    hole_start_ = hole_ < holes_.size() ? holes_[hole_].offset : INT64_MAX;
    // Past the last hole both bounds are INT64_MAX, so put() writes every later byte.
    hole_end_ = hole_ < holes_.size() ? holes_[hole_].offset + holes_[hole_].length : INT64_MAX;
    ++hole_;
}

void SparseFileSink::seek_past_hole() {
    if (fseeko(file_, static_cast<off_t>(skipped_), SEEK_CUR) != 0) note_write_error();
    skipped_ = 0;
}

void SparseFileSink::finish() {
    if (skipped_ == 0) return;
    int error = 0;
    // Seeking alone does not lengthen a file: 10 data bytes, then a hole of 5, need length 15 set.
    if (!platform::set_file_length(file_, position_, error) && write_error_ == 0) write_error_ = error;
    skipped_ = 0;
}

void SparseFileSink::note_write_error() {
    if (write_error_ == 0) write_error_ = errno;
}

void CompareSink::report_difference(int file_byte, uint8_t archive_byte) {
    progress_.end_file();
    print_report("differ at %d: file=%d archive=%d\n", static_cast<int>(position_), file_byte,
                 static_cast<int>(archive_byte));
    differs_ = true;
}

bool CompareSink::file_is_longer() const { return read_byte(existing_) != EOF; }

void StandardOutputDataSink::end_run() {
    // Saved first, since the printing below may change errno.
    const int error = errno;
    progress_.end_file();
    print_report("not written\n");
    end_for_standard_output_error(error);
}

bool LinkTargetSink::finish(int32_t size) {
    target_.push_back('\0');
    // A zero byte inside shortens strlen: "ab", zero, "cd" has size 5 but measures 2.
    return size <= max_link_target && std::strlen(target_.data()) == static_cast<size_t>(size);
}

void begin_report_line(EntryDecoding& decoding, const StoredEntry& entry, const ReportLine& line) {
    if (line.verb == nullptr) return;
    print_report("%s %s %ld -> ", line.verb, printable_name(line.name).data(), static_cast<long>(entry.size));
    decoding.progress.begin_file(entry.size);
}

}  // namespace zarvo
