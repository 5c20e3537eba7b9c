// How an extraction, comparison or test run judges what it decodes. With the integrity record,
// every file is checked against its checksum. Without it, all that the data allow is checked: a
// stored archive must hold exactly its blocks, coded data may not be read further past its end
// than an intact archive needs, every block must have a known type, every file must end at a
// block boundary, and nothing may follow the last file.
//
// Decoding stops once the coded data has run out (every byte after that point would be
// invented), and, without a record to check each file, at the first sign of damage: after it the
// decoder's state is wrong and so is every later byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "base/crc32c.h"
#include "codec/coding_session.h"
#include "frontend/extract/opened_archive.h"

namespace zarvo {

enum class FileVerdict {
    Intact,      // restored in full; matches its checksum when the archive has a record
    Torn,        // restored in full and matches its checksum, but it changed while it was read
    Unverified,  // restored in full with no sign of damage, but the record that checks it is lost
    Unchecked,   // restored in full with no sign of damage, in an archive made without a record
    Damaged,     // does not match its checksum, or its part of the archive is damaged
    // The archive's data ends before the file does, or the file was not read in full or changed
    // while it was archived (its bytes are filler).
    Incomplete,
};

struct FileCheck {
    FileVerdict verdict = FileVerdict::Intact;
    const char* reason = nullptr;  // for the message naming the file; null for Intact and Unverified

    // Whether the restored bytes may stand as the file.
    bool usable() const {
        return verdict == FileVerdict::Intact || verdict == FileVerdict::Torn || verdict == FileVerdict::Unverified ||
               verdict == FileVerdict::Unchecked;
    }
    // Whether they stand for the file as it was: usable, and not torn. A torn file is put in
    // place, but the run says so and does not end as a success.
    bool faithful() const { return usable() && verdict != FileVerdict::Torn; }
};

// What a sound record says of entry `index` beyond its checksum, known before decoding it: a
// mark that it is never restored (filler, changed while archived), or that it may be torn. Intact when it says nothing.
FileCheck recorded_state_of(const IntegrityRecord& record, int32_t index);

class ArchiveVerifier {
public:
    // Judges the decoding of `archive`, whose header and record were checked when it was opened:
    // of its member `member`, or of its one member.
    ArchiveVerifier(const OpenedArchive& archive, const MemberView& member);
    explicit ArchiveVerifier(const OpenedArchive& archive) : ArchiveVerifier(archive, archive.member(0)) {}

    // Where the coded data lies, for the session's coder: read through `reader` (a stream of the
    // member's own at its coded data), or through the archive's stream, which is there.
    CodedInput coded_input(std::FILE* reader = nullptr) const {
        return CodedInput(reader != nullptr ? reader : archive_.file(), member_.coded_length);
    }

    // One file, in header order: begin_file, at most `size` calls of next_byte, then end_file.
    void begin_file(int32_t index);
    // The next restored byte, or -1 once decoding has stopped.
    int next_byte(CodingSession& session) {
        if (stopped_) return -1;
        const int c = session.transform_decode();
        if (session.read_past_intact_end() || session.decoder().damage_count() != damage_seen_) {
            note_trouble(session);
            if (stopped_) return -1;
        }
        crc_.update(static_cast<uint8_t>(c));
        ++restored_;
        return c;
    }
    FileCheck end_file(CodingSession& session);
    // The holes the sound record gives the file being decoded, whose bytes must be zeros.
    std::span<const Hole> recorded_holes() const { return holes_; }
    // A byte other than zero was decoded inside one of them.
    void note_data_in_hole() { data_in_hole_ = true; }
    // What the sound record says of entry `index` beyond its checksum, known before decoding
    // it: a mark that it is never restored (filler, changed while archived), or
    // that it may be torn. Intact when it says nothing, and without a sound record.
    FileCheck recorded_state(int32_t index) const;
    // Whether the record says entry `index` is never restored: nothing is made for it.
    bool withheld(int32_t index) const { return !recorded_state(index).usable(); }
    // Whether decoding has stopped: every file from here on is incomplete.
    bool stopped() const { return stopped_; }

    // After the last file decoded: reports what is wrong with the archive's end, when
    // `decoded_to_end` (its last file was decoded). False when anything about the archive was
    // wrong, here or before.
    bool finish(CodingSession& session, bool decoded_to_end = true);

private:
    enum class StopCause { RanOut, Damage };

    void note_trouble(CodingSession& session);
    void stop(StopCause cause);
    bool decoding_is_checked() const { return record_ != nullptr; }
    FileCheck check_restored_file(CodingSession& session);
    FileCheck check_unfinished_file() const;

    const OpenedArchive& archive_;
    const MemberView& member_;
    const StoredFiles& stored_;
    const IntegrityRecord* record_;  // the sound record that checks every file, or null
    bool archive_damaged_;           // anything wrong with the archive found so far
    bool decoding_damaged_ = false;  // the coded data ran out, or showed damage or a wrong checksum
    int32_t last_nonempty_ = -1;     // after decoding it, nothing more is read

    // The file being decoded.
    int32_t index_ = 0;
    int64_t restored_ = 0;
    Crc32c crc_;
    uint64_t damage_seen_ = 0;     // the decoder's damage count when the file began
    bool stream_damaged_ = false;  // in this file
    bool data_in_hole_ = false;    // in this file
    std::span<const Hole> holes_;
    bool stopped_ = false;
    StopCause stop_cause_ = StopCause::RanOut;
    int32_t stopped_in_ = -1;  // the file being decoded when decoding stopped
};

}  // namespace zarvo
