// The one loop that decodes an entry. Every entry of an archive shares one coded stream, so each
// is decoded in full whatever becomes of its bytes; a sink takes them as they come: a new file,
// a file already there that they are compared with, standard output, a link's target, or
// nothing. The archive's verifier judges every byte and, at the end, the entry. The loop is a
// template over its sink, so that a sink's put() is inlined: at level 0, where decoding a byte
// costs little, a call per byte through a virtual function made extraction 30% slower.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "base/stream_bytes.h"
#include "base/text.h"
#include "codec/coding_session.h"
#include "frontend/archive/entry_attributes.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/extract/verification.h"
#include "frontend/report/progress.h"

namespace zarvo {

struct FilePart;

// One entry of the archive, in header order, with what the record says of it.
struct StoredEntry {
    int32_t index = 0;      // in its member's header
    const char* name = "";  // its true name: as stored, unless the record holds another
    int32_t size = 0;
    bool link = false;                          // a symbolic link, whose content is its target
    const EntryAttributes* recorded = nullptr;  // null when the archive does not say
    RecordedKind kind = RecordedKind::File;     // as the record says; File when it does not
    // The record whose attributes may be used (every member's joined), for the entry's details,
    // which it holds at `in_archive`; null when there is none.
    const IntegrityRecord* record = nullptr;
    std::span<const Hole> holes = {};  // the file's recorded holes, in order, from its (part's) start
    // Not chosen, but a hard link that is needs its content.
    bool pulled_in = false;
    int32_t in_archive = 0;          // among the entries of every member
    const FilePart* part = nullptr;  // a part of a file cut across members; null for a whole entry
};

// What decoding needs: the run's coding, the member's verifier and the progress of report lines,
// and where the member's data goes when it goes to standard output (held until its turn).
struct EntryDecoding {
    CodingSession& session;
    ArchiveVerifier& verifier;
    Progress& progress;
    std::FILE* data = nullptr;
    int32_t member = 0;  // the member being decoded, among the archive's
};

// What a sink is: put(byte) takes each decoded byte in turn.
template <typename Sink>
concept EntrySink = requires(Sink& sink, uint8_t byte) {
    sink.put(byte);
};

// An entry that is passed over, tested or cannot be created: its bytes go nowhere.
class DiscardSink {
public:
    void put(uint8_t) {}
};

// The bytes of a new file, written to its (temporary) stream.
class NewFileSink {
public:
    explicit NewFileSink(std::FILE* file) : file_(file) {}
    void put(uint8_t byte) {
        if (write_byte(byte, file_) == EOF) note_write_error();
    }
    // errno of the first write that failed, 0 when none did (or it left none).
    int write_error() const { return write_error_; }

private:
    void note_write_error();

    std::FILE* file_;
    int write_error_ = 0;
};

// Compared with a file already there, which is never written. The first difference is printed
// on the entry's report line, which it closes; after it the file is read no further.
class CompareSink {
public:
    CompareSink(std::FILE* existing, Progress& progress) : existing_(existing), progress_(progress) {}
    void put(uint8_t byte) {
        if (!differs_) {
            const int file_byte = read_byte(existing_);
            if (file_byte != byte) report_difference(file_byte, byte);
        }
        ++position_;
    }
    bool differs() const { return differs_; }
    // After the last byte: whether the file holds more than the archive's copy.
    bool file_is_longer() const;

private:
    void report_difference(int file_byte, uint8_t archive_byte);

    std::FILE* existing_;
    Progress& progress_;
    int64_t position_ = 0;
    bool differs_ = false;
};

// Standard output, as the bytes come: they leave before their check is known. A write that
// fails (a reader that went away) closes the report line and ends the run, since nothing more
// can reach it.
class StandardOutputDataSink {
public:
    StandardOutputDataSink(std::FILE* out, Progress& progress) : out_(out), progress_(progress) {}
    void put(uint8_t byte) {
        if (write_byte(byte, out_) == EOF) end_run();
    }

private:
    [[noreturn]] void end_run();

    std::FILE* out_;
    Progress& progress_;
};

// The bytes of a new file that has holes: the bytes of a hole (zeros, which the verifier checks)
// are not written but passed over, so the file system keeps no data for them again.
class SparseFileSink {
public:
    SparseFileSink(std::FILE* file, std::span<const Hole> holes) : file_(file), holes_(holes) { next_hole(); }
    void put(uint8_t byte) {
        if (position_ >= hole_start_) {
            ++position_;
            ++skipped_;
            if (position_ == hole_end_) next_hole();
            return;
        }
        if (skipped_ > 0) seek_past_hole();
        ++position_;
        if (write_byte(byte, file_) == EOF) note_write_error();
    }
    // After the last byte: a hole at the end is the file's length set, with no data.
    void finish();
    int write_error() const { return write_error_; }

private:
    void next_hole();
    void seek_past_hole();
    void note_write_error();

    std::FILE* file_;
    std::span<const Hole> holes_;
    size_t hole_ = 0;
    int64_t position_ = 0;
    int64_t hole_start_ = INT64_MAX;  // of the hole being, or next, passed over
    int64_t hole_end_ = INT64_MAX;
    int64_t skipped_ = 0;  // bytes passed over and not yet sought past
    int write_error_ = 0;
};

// A link's target, kept as text (whose contents it replaces) up to the longest target a system
// can hold.
class LinkTargetSink {
public:
    explicit LinkTargetSink(Text& target) : target_(target) { target_ = make_text(); }
    void put(uint8_t byte) {
        if (taken_ < max_link_target) target_.push_back(static_cast<char>(byte));
        ++taken_;
    }
    // After the last byte: the target, terminated; false when it cannot be a link's target
    // (too long, or holding a zero byte), so the archive does not hold what was archived.
    bool finish(int32_t size);

private:
    static constexpr int32_t max_link_target = 4095;  // without its terminating zero

    Text& target_;
    int32_t taken_ = 0;
};

// The report line an entry is decoded on: "<verb> <name> <size> -> ", then its progress; the
// caller closes it with its word. Without a verb there is no line and no progress.
struct ReportLine {
    const char* verb = nullptr;
    const char* name = nullptr;  // as printed, before escaping
};

// Prints the line's prefix and starts its progress, when there is a line.
void begin_report_line(EntryDecoding& decoding, const StoredEntry& entry, const ReportLine& line);

// Decodes `entry` in full into `sink`, or until decoding stops, and returns the verifier's
// judgement of it.
template <EntrySink Sink>
FileCheck decode_entry(EntryDecoding& decoding, const StoredEntry& entry, Sink& sink, const ReportLine& line = {}) {
    // Held here, so that the loop keeps them in registers.
    CodingSession& session = decoding.session;
    ArchiveVerifier& verifier = decoding.verifier;
    // Without a line open, progress shows nothing.
    Progress& progress = decoding.progress;
    begin_report_line(decoding, entry, line);
    verifier.begin_file(entry.index);
    const std::span<const Hole> holes = verifier.recorded_holes();
    if (holes.empty()) {
        for (int32_t i = 0; i < entry.size; ++i) {
            progress.show(i);
            const int c = verifier.next_byte(session);
            if (c < 0) break;
            sink.put(static_cast<uint8_t>(c));
        }
    } else {
        // The bytes of every recorded hole must be zeros.
        size_t hole = 0;
        for (int32_t i = 0; i < entry.size; ++i) {
            progress.show(i);
            const int c = verifier.next_byte(session);
            if (c < 0) break;
            while (hole < holes.size() && i >= holes[hole].offset + holes[hole].length) ++hole;
            if (c != 0 && hole < holes.size() && i >= holes[hole].offset) verifier.note_data_in_hole();
            sink.put(static_cast<uint8_t>(c));
        }
    }
    progress.end_file();
    return verifier.end_file(session);
}

}  // namespace zarvo
