#include "frontend/extract/verification.h"

#include <cinttypes>

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

int64_t file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

}  // namespace

ArchiveVerifier::ArchiveVerifier(std::FILE* archive, const char* archive_name, const HeaderSummary& summary,
                                 const StoredFiles& stored)
    : archive_(archive),
      archive_name_(archive_name),
      stored_(stored),
      level_(summary.level),
      record_announced_(summary.record_marker) {
    const int64_t header_length = stored.header_length;
    const int64_t archive_size = file_size(archive);
    coded_length_ = archive_size > header_length ? archive_size - header_length : 0;
    for (int32_t i = 0; i < stored.sizes.size(); ++i) {
        if (stored.sizes[i] > 0) last_nonempty_ = i;
    }
    if (record_announced_) {
        const Text shown = printable_name(archive_name);
        RecordSearch search = find_record(archive, archive_size, header_length, stored.header_crc);
        record_state_ = search.state;
        if (search.state == RecordState::Found) {
            if (!search.record.header_matches(stored.header_crc)) {
                warn("%s: header does not match the integrity record: the archive is damaged\n", shown.data());
                header_rejected_ = true;
                archive_damaged_ = true;
            } else if (search.record.file_count() != stored.sizes.size()) {
                record_state_ = RecordState::Damaged;
            } else {
                record_ = std::move(search.record);
                coded_length_ = search.start - header_length;
                if (record_.coded_length != coded_length_) {
                    const int64_t difference = coded_length_ - record_.coded_length;
                    warn("%s: coded data is %" PRId64 " bytes %s than the integrity record says\n", shown.data(),
                         difference > 0 ? difference : -difference, difference > 0 ? "longer" : "shorter");
                    archive_damaged_ = true;
                }
                if (search.trailing > 0) {
                    warn("%s: %" PRId64 " bytes follow the integrity record\n", shown.data(), search.trailing);
                    archive_damaged_ = true;
                }
            }
        }
        if (record_state_ != RecordState::Found) {
            warn("%s: integrity record is %s: the files cannot be verified\n", shown.data(),
                 record_state_ == RecordState::Missing ? "missing" : "damaged");
            archive_damaged_ = true;
            // Where the coded data ends is lost with the record, but the record is at least this
            // long: whatever lies nearer the end may be the record, or the place of data cut off.
            unsure_from_ = archive_size - header_length - record_length_lower_bound(stored.sizes.size());
        }
    }
    fseeko(archive, header_length, SEEK_SET);
}

void ArchiveVerifier::begin_file(int32_t index) {
    index_ = index;
    restored_ = 0;
    crc_ = Crc32c();
    stream_damaged_ = false;
}

void ArchiveVerifier::stop(StopCause cause) {
    stopped_ = true;
    stop_cause_ = cause;
    stopped_in_ = index_;
    decoding_damaged_ = true;
    archive_damaged_ = true;
}

void ArchiveVerifier::note_trouble(CodingSession& session) {
    if (session.read_past_intact_end()) {
        // When the record vouches for the coded data's length, all of it is there: decoding went
        // wrong before it ran out.
        const bool all_there = decoding_is_checked() && record_.coded_length == coded_length_;
        stop(all_there ? StopCause::Damage : StopCause::RanOut);
        return;
    }
    damage_seen_ = session.decoder().damage_count();
    stream_damaged_ = true;
    decoding_damaged_ = true;
    archive_damaged_ = true;
    // Checksums tell the good files after the damage from the bad; without them nothing can.
    if (!decoding_is_checked()) stop(StopCause::Damage);
}

FileCheck ArchiveVerifier::check_unfinished_file() const {
    if (stop_cause_ == StopCause::RanOut) {
        return {FileVerdict::Incomplete, "incomplete, the archive ends before this file does"};
    }
    if (stopped_in_ == index_) return {FileVerdict::Damaged, "its data in the archive is damaged"};
    return {FileVerdict::Incomplete, "not restored, the archive is damaged before this file"};
}

FileCheck ArchiveVerifier::check_restored_file(CodingSession& session) {
    if (stored_.sizes[index_] > 0 && !session.decoder().at_block_boundary()) {
        // Its stream, or a header in it, is not what was written: what follows is misframed.
        stream_damaged_ = true;
        decoding_damaged_ = true;
        archive_damaged_ = true;
        if (!decoding_is_checked()) stop(StopCause::Damage);
    }
    if (decoding_is_checked()) {
        if (!record_.content_matches(index_, crc_.value())) {
            decoding_damaged_ = true;
            archive_damaged_ = true;
            return {FileVerdict::Damaged, "checksum mismatch, the archive's copy is damaged"};
        }
        if ((record_.flags[index_] & entry_filler) != 0) {
            return {FileVerdict::Incomplete, "was not read in full when it was archived, its missing bytes are filler"};
        }
        return {};
    }
    if (stream_damaged_) return {FileVerdict::Damaged, "its data in the archive is damaged"};
    if (record_announced_) {
        // Decoded in part from bytes that may not be its data: it may be wrong.
        if (stored_.sizes[index_] > 0 && session.coded_reads() > unsure_from_) {
            decoding_damaged_ = true;
            return {FileVerdict::Damaged,
                    "may be wrong, its last bytes were decoded from where the archive may be cut"};
        }
        return {FileVerdict::Unverified, nullptr};
    }
    // At the coded levels the last bytes are decoded from what follows the coded data, which
    // should have been the end of the file.
    if (index_ == last_nonempty_ && level_ > 0 && session.coded_bytes_left_over() > 0) {
        return {FileVerdict::Damaged, "its last bytes may be wrong, other bytes follow the archive's data"};
    }
    // Nothing seen wrong, but without the record nothing vouches for the bytes either.
    return {FileVerdict::Unchecked, nullptr};
}

FileCheck ArchiveVerifier::end_file(CodingSession& session) {
    // An empty file is whole even after decoding stopped.
    if (restored_ < stored_.sizes[index_]) return check_unfinished_file();
    return check_restored_file(session);
}

bool ArchiveVerifier::finish(CodingSession& session, bool decoded_to_end) {
    const Text shown = printable_name(archive_name_);
    // After the record went missing the coded data's end is unknown: what follows it is no surprise.
    const bool end_known = !record_announced_ || decoding_is_checked();
    if (!stopped_ && end_known && decoded_to_end) {
        const int64_t left_over = session.coded_bytes_left_over();
        if (left_over > 0) {
            warn("%s: %" PRId64 " bytes left over after the last file\n", shown.data(), left_over);
            archive_damaged_ = true;
        }
    }
    if (decoding_damaged_) warn("%s: archive is truncated or damaged\n", shown.data());
    return !archive_damaged_;
}

}  // namespace zarvo
