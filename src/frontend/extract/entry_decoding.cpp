#include "frontend/extract/entry_decoding.h"

#include <cerrno>
#include <cstring>

#include "frontend/report/messages.h"

namespace zarvo {

void NewFileSink::note_write_error() {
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
    const int error = errno;
    progress_.end_file();
    print_report("not written\n");
    end_for_standard_output_error(error);
}

bool LinkTargetSink::finish(int32_t size) {
    target_.push_back('\0');
    return size <= max_link_target && std::strlen(target_.data()) == static_cast<size_t>(size);
}

void begin_report_line(EntryDecoding& decoding, const StoredEntry& entry, const ReportLine& line) {
    if (line.verb == nullptr) return;
    print_report("%s %s %ld -> ", line.verb, printable_name(line.name).data(), static_cast<long>(entry.size));
    decoding.progress.begin_file(entry.size);
}

}  // namespace zarvo
