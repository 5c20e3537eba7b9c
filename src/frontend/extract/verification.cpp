#include "frontend/extract/verification.h"

#include <cinttypes>

#include "frontend/report/messages.h"

namespace zarvo {

ArchiveVerifier::ArchiveVerifier(const OpenedArchive& archive, const MemberView& member)
    : archive_(archive),
      member_(member),
      stored_(*member.stored),
      record_(member.record),
      archive_damaged_(member.damaged) {
    for (int32_t i = 0; i < stored_.sizes.size(); ++i) {
        if (stored_.sizes[i] > 0) last_nonempty_ = i;
    }
}

void ArchiveVerifier::begin_file(int32_t index) {
    index_ = index;
    restored_ = 0;
    crc_ = Crc32c();
    stream_damaged_ = false;
    data_in_hole_ = false;
    holes_ = decoding_is_checked() ? record_->holes_in(record_->extras_of(index).holes) : std::span<const Hole>();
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
        const bool all_there = decoding_is_checked() && record_->coded_length == member_.coded_length;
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
        if (!record_->content_matches(index_, crc_.value())) {
            decoding_damaged_ = true;
            archive_damaged_ = true;
            return {FileVerdict::Damaged, "checksum mismatch, the archive's copy is damaged"};
        }
        // The record vouches for both, and they disagree: it is not what was archived.
        if (data_in_hole_) {
            archive_damaged_ = true;
            return {FileVerdict::Damaged, "holds bytes other than zero where its record says it has a hole"};
        }
        return recorded_state(index_);
    }
    if (stream_damaged_) return {FileVerdict::Damaged, "its data in the archive is damaged"};
    if (archive_.record_announced()) {
        // Decoded in part from bytes that may not be its data: it may be wrong.
        if (stored_.sizes[index_] > 0 && session.coded_reads() > member_.unsure_from) {
            decoding_damaged_ = true;
            return {FileVerdict::Damaged,
                    "may be wrong, its last bytes were decoded from where the archive may be cut"};
        }
        return {FileVerdict::Unverified, nullptr};
    }
    // At the coded levels the last bytes are decoded from what follows the coded data, which
    // should have been the end of the file.
    if (index_ == last_nonempty_ && archive_.summary().level > 0 && session.coded_bytes_left_over() > 0) {
        return {FileVerdict::Damaged, "its last bytes may be wrong, other bytes follow the archive's data"};
    }
    // Nothing seen wrong, but without the record nothing vouches for the bytes either.
    return {FileVerdict::Unchecked, nullptr};
}

FileCheck recorded_state_of(const IntegrityRecord& record, int32_t index) {
    if (record.has_flag(index, entry_changed)) {
        return {FileVerdict::Incomplete, "changed while being archived, its bytes in the archive are filler"};
    }
    if (record.has_flag(index, entry_filler)) {
        return {FileVerdict::Incomplete, "was not read in full when it was archived, its missing bytes are filler"};
    }
    if (record.has_flag(index, entry_torn)) {
        return {FileVerdict::Torn, "changed while being archived, it may be torn (parts of two versions)"};
    }
    return {};
}

FileCheck ArchiveVerifier::recorded_state(int32_t index) const {
    if (!decoding_is_checked()) return {};
    return recorded_state_of(*record_, index);
}

FileCheck ArchiveVerifier::end_file(CodingSession& session) {
    // An empty file is whole even after decoding stopped.
    if (restored_ < stored_.sizes[index_]) return check_unfinished_file();
    return check_restored_file(session);
}

bool ArchiveVerifier::finish(CodingSession& session, bool decoded_to_end) {
    const Text shown = printable_name(archive_.name());
    // After the record went missing the coded data's end is unknown: what follows it is no surprise.
    const bool end_known = !archive_.record_announced() || decoding_is_checked();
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
