/*
 * Decodes the parts of a file cut across members and settles the whole file once, at its last
 * part. prepare_extraction picks the file's mode and must run before extract_part. Each part then
 * goes through decode_into_file, which sends its bytes to the sink for that mode and reports to
 * the shared PartedFile through part_done. The caller holding the last part waits for the others,
 * takes the worst check of all and finishes the file. A part without a PartedFile is decoded to
 * nowhere and reported as damaged.
 */
#include "frontend/extract/parted_files.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "frontend/archive/stored_names.h"
#include "frontend/extract/extraction.h"
#include "frontend/platform/member_streams.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

using platform::Lookup;

// Until the file is complete, only its owner may read it.
constexpr uint32_t private_permissions = 0600;

// How bad a check is, for the check of a file from those of its parts.
int badness(FileVerdict verdict) {
    // A higher number is worse, and a value outside the list counts as Damaged. Parts that are
    // Intact, Torn and Unverified rank 0, 2 and 3, so their file is Unverified.
    switch (verdict) {
        case FileVerdict::Intact: return 0;
        case FileVerdict::Unchecked: return 1;
        case FileVerdict::Torn: return 2;
        case FileVerdict::Unverified: return 3;
        case FileVerdict::Incomplete: return 4;
        case FileVerdict::Damaged: return 5;
    }
    return 5;
}

// Compared with the file already there over the part's range; only the first difference counts.
class PartCompareSink {
public:
    PartCompareSink(std::FILE* existing, int64_t offset) : existing_(existing), position_(offset) {}
    void put(uint8_t byte) {
        // A negative position means no difference so far. A file that ends early reads as EOF,
        // which equals no byte: with a part at offset 1000 and a matching file of 1004 bytes, the
        // difference is at 1004.
        if (difference_.position < 0) {
            const int file_byte = existing_ != nullptr ? read_byte(existing_) : EOF;
            if (file_byte != byte) difference_ = PartDifference{position_, file_byte, byte};
        }
        // Counted from the part's offset, so positions are those of the whole file and can be
        // compared between parts.
        ++position_;
    }
    const PartDifference& difference() const { return difference_; }

private:
    std::FILE* existing_;
    int64_t position_;
    PartDifference difference_;
};

// The part's bytes through its member's verifier, on the file's report line: the first part
// opens it with `verb`, and every part shows its progress there.
template <typename Sink>
FileCheck decode_part(EntryDecoding& decoding, const StoredEntry& entry, Sink& sink, const char* verb) {
    const FilePart& part = *entry.part;
    // The line shows the whole file's path and size when the parts agree. A null verb prints
    // nothing, for a caller that has opened its own line.
    if (part.number == 0 && verb != nullptr) {
        const int64_t size = part.file != nullptr ? part.file->size() : entry.size;
        print_report("%s %s %" PRId64 " -> ", verb,
                     printable_name(part.file != nullptr ? part.file->path.data() : entry.name).data(), size);
    }
    CodingSession& session = decoding.session;
    ArchiveVerifier& verifier = decoding.verifier;
    Progress& progress = decoding.progress;
    progress.begin_file(entry.size);
    verifier.begin_file(entry.index);
    for (int32_t i = 0; i < entry.size; ++i) {
        progress.show(i);
        const int c = verifier.next_byte(session);
        // A negative value ends the part early, with the sink short of bytes; end_file is still
        // called, since the verdict comes from there.
        if (c < 0) break;
        sink.put(static_cast<uint8_t>(c));
    }
    progress.end_file();
    return verifier.end_file(session);
}

// Parts are numbered from 0: of three, the last is number 2.
bool is_last(const StoredEntry& entry) { return entry.part->number + 1 == entry.part->count; }

// Parts that do not agree: decoded to nowhere, on a line of their own.
FileCheck decode_disagreeing(const StoredEntry& entry, EntryDecoding& decoding, const char* verb, const char* path) {
    // The bytes still pass through the session and verifier that the member's entries share, but
    // the verdict they give is dropped: the part alone cannot make the file.
    DiscardSink nowhere;
    print_report("%s %s %ld -> ", verb, printable_name(path).data(), static_cast<long>(entry.size));
    decode_part(decoding, entry, nowhere, nullptr);
    return {FileVerdict::Damaged,
            "a part of a file cut across members whose other parts are missing or do not agree: not restored"};
}

// The part decoded as its file's mode says; `verb` opens the line.
void decode_into_file(const StoredEntry& entry, EntryDecoding& decoding, const char* verb) {
    // Needs a part that has a PartedFile. A failure to open or write does not return early,
    // because the last part waits until every part has reached part_done.
    PartedFile& file = *entry.part->file;
    FileCheck check;
    int write_error = 0;
    PartDifference difference;
    int error = 0;
    switch (file.mode) {
        case PartedFile::Mode::Write: {
            // The part's holes are passed over; one at the file's end is its length, set once
            // every part is written, since the parts are written side by side.
            FileHandle writer = platform::writer_of(file.output.stream(), entry.part->offset, error);
            if (writer == nullptr) {
                // Without a writer the part is still decoded and checked, and the reason goes on
                // as its write error.
                DiscardSink nowhere;
                check = decode_part(decoding, entry, nowhere, verb);
                write_error = error;
                break;
            }
            SparseFileSink written(writer.get(), entry.holes);
            check = decode_part(decoding, entry, written, verb);
            write_error = written.write_error();
            // Closing can bring out a write failure not seen before; it counts only when no
            // earlier one is known, so the first cause is kept.
            if (writer != nullptr && !close_checked(writer, error) && write_error == 0) write_error = error;
            break;
        }
        case PartedFile::Mode::Compare: {
            // Each part reads through a handle of its own, placed at its offset, as parts decoded
            // side by side could not share one file position.
            FileHandle reader = platform::reader_of(file.existing.get(), entry.part->offset, error);
            PartCompareSink compared(reader.get(), entry.part->offset);
            check = decode_part(decoding, entry, compared, verb);
            difference = compared.difference();
            break;
        }
        case PartedFile::Mode::Stream: {
            StandardOutputDataSink written(decoding.data, decoding.progress);
            check = decode_part(decoding, entry, written, verb);
            break;
        }
        case PartedFile::Mode::Discard:
        case PartedFile::Mode::Test: {
            DiscardSink nowhere;
            check = decode_part(decoding, entry, nowhere, verb);
            break;
        }
    }
    // Last, once the part's own writer is closed: after this the thread with the last part may
    // finish the file.
    file.part_done(entry.part->number, check, write_error, difference);
}

// The last part's end of a compared file.
bool finish_comparison(PartedFile& file, const FileCheck& check) {
    const PartDifference& difference = file.difference();
    // The check comes before any difference, because decoded bytes that are not usable prove
    // nothing about the existing file.
    if (!check.usable()) {
        if (difference.position < 0) print_report("not compared\n");
        report_check(file.path.data(), check);
        return false;
    }
    if (difference.position >= 0) {
        print_report("differ at %" PRId64 ": file=%d archive=%d\n", difference.position, difference.file_byte,
                     difference.archive_byte);
        return false;
    }
    // Each part has matched its own range, so only extra bytes remain to be looked for: for a size
    // of 10, a byte readable at offset 10 makes the file longer.
    if (fseeko(file.existing.get(), file.size(), SEEK_SET) == 0 && read_byte(file.existing.get()) != EOF) {
        print_report("file is longer\n");
        return false;
    }
    print_report("identical\n");
    report_check(file.path.data(), check);
    file.placed = PlacedContent{check.faithful(), file.holder, platform::identity_of(file.existing.get())};
    // A check can be usable without being faithful: the file then counts as identical on the
    // report line, but the result is still false.
    return check.faithful();
}

// The last part's end of a written file: its attributes, then its name, only when every part is
// sound and written.
bool finish_writing(PartedFile& file, const FileCheck& check, const StoredEntry& entry, const RestoreRules& rules) {
    const char* path = file.path.data();
    int error = 0;
    int write_error = file.write_error();
    // Gives the file its full length when it ends in a hole, which no part has written. A failure
    // here counts as a write error, so the file is not given its name.
    if (write_error == 0 && !platform::set_file_length(file.output.stream(), file.size(), error)) write_error = error;
    if (check.usable() && write_error == 0) {
        RestoreTarget target;
        // Attributes go on through the open descriptor, before the file is closed and named.
        target.fd = file.output.descriptor();
        rules.restorer.restore(target, path, details_of(entry), rules.policy.file_permissions(entry.recorded));
    }
    // Taken while the stream is still open, for use in `placed` after the close.
    const platform::FileIdentity identity = platform::identity_of(file.output.stream());
    // close stands first in the condition so that it runs even when a write error is already
    // known. That earlier error is the one reported.
    if (!file.output.close(false, error) || write_error != 0) {
        print_report("not extracted\n");
        report_write_error(path, write_error != 0 ? write_error : error);
        report_check(path, check);
        return false;
    }
    if (!check.usable()) {
        print_report("not extracted\n");
        report_check(path, check);
        return false;
    }
    // The name is the last step, so content that failed its check or a write never appears under
    // it.
    if (!file.output.take_free_name(error)) {
        report_name_not_taken(path, error);
        return false;
    }
    print_report("%s\n", closing_word(check.verdict, "done", false));
    report_check(path, check);
    file.placed = PlacedContent{check.faithful(), file.holder, identity};
    return check.faithful();
}

}  // namespace

void PartedFile::part_done(int32_t number, const FileCheck& check, int write_error, const PartDifference& difference) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Parts may finish in any order. The lowest difference is kept whatever the order: if part
        // 1 reports 5000 and part 0 then reports 120, 120 stays. Of write errors, the first to
        // arrive is kept.
        checks_[static_cast<size_t>(number)] = check;
        if (write_error_ == 0) write_error_ = write_error;
        if (difference.position >= 0 && (difference_.position < 0 || difference.position < difference_.position)) {
            difference_ = difference;
        }
        ++done_;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    changed_.notify_all();
}

void PartedFile::wait_for_other_parts() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count includes the caller's own part, so its part_done must come before this wait.
    const auto all_done = [this] { return done_ == static_cast<int32_t>(checks_.size()); };
    // The run's stop is looked at now and then: a failed member ends the wait too.
    while (!all_done()) {
        if (run_.stopping()) throw RunStopped();
        // The wait is bounded because a stop of the run need not signal changed_; it is noticed
        // within about 100 ms.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

FileCheck PartedFile::check() const {
    // Takes no lock, so it is called only after wait_for_other_parts. An unusable `withheld` is
    // the starting point, and a part replaces it only when strictly worse; among equals the
    // earliest part's check stays.
    FileCheck worst = withheld.usable() ? FileCheck{} : withheld;
    for (const FileCheck& check : checks_) {
        if (badness(check.verdict) > badness(worst.verdict)) worst = check;
    }
    return worst;
}

void prepare_extraction(PartedFile& file, OutputFolder& output, const char* path, const StoredEntry& first) {
    file.path = make_text();
    append_text(file.path, path);
    // Discard holds until a file is open to compare with or to write, so each early return below
    // leaves the parts decoded but not kept.
    file.mode = PartedFile::Mode::Discard;
    if (!may_create(first.name) || !file.withheld.usable()) return;
    // The first look makes no folders; they are made only once a folder on the way is known to be
    // missing.
    OutputFolder::Place place = output.reach(first.name, false);
    if (place.outcome == Lookup::Found) {
        std::FILE* found = nullptr;
        int error = 0;
        const Lookup existing = place.folder.open_file(place.leaf, found, error);
        if (existing == Lookup::Found) {
            // A file already there is compared and not overwritten.
            file.existing.reset(found);
            file.mode = PartedFile::Mode::Compare;
            return;
        }
        if (existing != Lookup::Missing) {
            report_refusal(existing, path, error, path);
            return;
        }
    } else if (place.outcome == Lookup::Missing) {
        place = output.reach(first.name, true);
    }
    // Still Found when only the file itself was missing; otherwise this is the outcome of the walk
    // that made folders.
    if (place.outcome != Lookup::Found) {
        report_refusal(place.outcome, place.in_the_way.data(), place.error, path);
        return;
    }
    int error = 0;
    if (!file.output.create(place.folder, place.leaf, private_permissions, error)) {
        report_refusal(Lookup::Failed, path, error, path);
        return;
    }
    file.mode = PartedFile::Mode::Write;
}

bool extract_part(const char* path, const StoredEntry& entry, EntryDecoding& decoding, const RestoreRules& rules) {
    PartedFile* file = entry.part->file;
    if (file == nullptr) {
        const FileCheck check = decode_disagreeing(entry, decoding, "Extracting", path);
        print_report("not extracted\n");
        report_check(path, check);
        return false;
    }
    const char* verb = file->mode == PartedFile::Mode::Compare ? "Comparing"
                       : file->mode == PartedFile::Mode::Write ? "Extracting"
                                                               : "Skipping";
    // A withheld file is in Discard mode and would otherwise be shown as skipped. The verb is
    // printed by part 0 only.
    if (!file->withheld.usable()) verb = "Extracting";
    decode_into_file(entry, decoding, verb);
    // For an earlier part, true says only that nothing is settled yet; the file's result comes
    // with its last part.
    if (!is_last(entry)) return true;
    file->wait_for_other_parts();
    const FileCheck check = file->check();
    switch (file->mode) {
        case PartedFile::Mode::Write: return finish_writing(*file, check, entry, rules);
        case PartedFile::Mode::Compare: return finish_comparison(*file, check);
        default: break;
    }
    // Reached in Discard mode: the parts were decoded for their checks alone.
    print_report("not extracted\n");
    report_check(file->path.data(), check);
    return false;
}

bool write_part_to_stream(std::FILE* out, const StoredEntry& entry, EntryDecoding& decoding) {
    PartedFile* file = entry.part->file;
    if (file == nullptr) {
        const FileCheck check = decode_disagreeing(entry, decoding, "Writing", entry.name);
        print_report("not extracted\n");
        report_check(entry.name, check);
        return false;
    }
    // The member's held output, or standard output itself when its turn is now.
    if (decoding.data == nullptr) decoding.data = out;
    decode_into_file(entry, decoding, "Writing");
    if (!is_last(entry)) return true;
    file->wait_for_other_parts();
    // The content is already out by now, so a bad check can change only the closing word and the
    // result.
    const FileCheck check = file->check();
    print_report("%s\n",
                 file->mode == PartedFile::Mode::Stream ? closing_word(check.verdict, "done", false) : "not extracted");
    report_check(file->path.data(), check);
    return file->mode == PartedFile::Mode::Stream && check.faithful();
}

FileVerdict test_part(const StoredEntry& entry, EntryDecoding& decoding, bool& judged) {
    PartedFile* file = entry.part->file;
    judged = true;
    if (file == nullptr) {
        const FileCheck check = decode_disagreeing(entry, decoding, "Testing", entry.name);
        print_report("damaged\n");
        report_check(entry.name, check);
        return FileVerdict::Damaged;
    }
    decode_into_file(entry, decoding, "Testing");
    judged = is_last(entry);
    // With `judged` false, the Intact returned is no verdict on the file; the last part's call
    // gives that.
    if (!judged) return FileVerdict::Intact;
    file->wait_for_other_parts();
    const FileCheck check = file->check();
    // A refused name makes the file damaged even when all its parts decode soundly.
    print_report("%s\n", file->refused_name ? "damaged" : closing_word(check.verdict, "ok", true));
    report_check(file->path.data(), check);
    return file->refused_name ? FileVerdict::Damaged : check.verdict;
}

}  // namespace zarvo
