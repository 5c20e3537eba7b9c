#include "frontend/compress/file_compression.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// The codec's events on the file's report line, and to the watcher if there is one.
class ReportedEvents final : public FileCodingEvents {
public:
    ReportedEvents(Progress& progress, FileCodingEvents* watcher) : progress_(progress), watcher_(watcher) {}
    void progress(int64_t done) override {
        progress_.show(done);
        if (watcher_ != nullptr) watcher_->progress(done);
    }
    void transform_failed(const TransformFailure& failure) override {
        warn("Transform fails at %ld, input=%d decoded=%d, skipping...\n", static_cast<long>(failure.position),
             failure.input, failure.decoded);
        if (watcher_ != nullptr) watcher_->transform_failed(failure);
    }

private:
    Progress& progress_;
    FileCodingEvents* watcher_;
};

static_assert(FileCodingEvents::progress_interval == progress_interval);

bool report_size_change(const char* path, int64_t size, int64_t now, bool shrank) {
    if (shrank || now < size) {
        warn("%s: file shrank to %" PRId64 " bytes while being compressed; the missing bytes are stored as 255\n",
             printable_name(path).data(), now);
        return false;
    }
    if (now > size) {
        warn("%s: file grew to %" PRId64 " bytes while being compressed; only the first %" PRId64 " are stored\n",
             printable_name(path).data(), now, size);
        return false;
    }
    return true;
}

// The holes found before the file was read, when they are still there: a hole that took data
// meanwhile is no hole of what was read.
void keep_holes(std::FILE* input, int64_t from, int32_t size, const ZeroedArray<platform::FileHole>& before,
                ZeroedArray<platform::FileHole>& holes, CompressedFile& result) {
    ZeroedArray<platform::FileHole> after;
    if (!platform::find_holes(input, from, size, after) || after.size() != before.size()) return;
    for (int32_t k = 0; k < before.size(); ++k) {
        if (!(after[k] == before[k])) return;
    }
    for (int32_t k = 0; k < before.size(); ++k) holes.push_back(before[k]);
    result.hole_count = before.size();
}

// Codes `size` bytes of `input` (null when it could not be opened: its bytes are filler) and
// prints the report line of `path`; for a part of a file, from the part's offset.
CompressedFile compress_input(std::FILE* input, const char* path, int32_t size, SegmentCoder& coder, std::FILE* archive,
                              Progress& progress, FileCodingEvents* watcher = nullptr,
                              ZeroedArray<platform::FileHole>* holes = nullptr, const ListedPart* part = nullptr) {
    // Whatever writes to the file while it is read moves its times or its size.
    platform::FileState before;
    const bool state_known = input != nullptr && platform::state_of(input, before);
    // Found before and after the reading, after the first state was taken: any write between
    // the two looks moves the file's times, and the holes are kept only if nothing moved.
    ZeroedArray<platform::FileHole> holes_before;
    const bool look_for_holes = holes != nullptr && state_known && size > 0;
    const int64_t from = part != nullptr ? part->offset : 0;
    if (look_for_holes) platform::find_holes(input, from, size, holes_before);
    const long start = std::ftell(archive);
    if (part == nullptr) {
        print_report("%s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    } else {
        print_report("%s (part %d of %d) %ld -> ", printable_name(path).data(), static_cast<int>(part->number),
                     static_cast<int>(part->count), static_cast<long>(size));
        // Beyond the file's end there is nothing to read: the part is filler, as for a file that shrank.
        if (input != nullptr) fseeko(input, part->offset, SEEK_SET);
    }
    progress.begin_file(size);
    ReportedEvents events(progress, watcher);
    CodedFile coded;
    try {
        coded = coder.code_file(input, size, events);
    } catch (const TemporaryFileError& failure) {
        report_error("tmpfile", failure.error());
        fatal();
    }
    progress.end_file();
    CompressedFile result;
    result.crc = coded.crc;
    if (input == nullptr) {
        print_report("%ld\n", std::ftell(archive) - start);
        result.as_listed = false;
        result.read_in_full = size == 0;
        return result;
    }
    const int64_t now = platform::current_size(input);
    print_report("%ld\n", std::ftell(archive) - start);
    result.as_listed = report_size_change(path, part != nullptr ? part->file_size : size, now, coded.shrank);
    result.read_in_full = !coded.shrank;
    platform::FileState after;
    if (state_known && platform::state_of(input, after) && after != before) {
        warn("%s: changed while being read; the archive may hold a mix of its old and new bytes\n",
             printable_name(path).data());
        result.as_listed = false;
        result.torn = true;
    }
    if (look_for_holes && holes_before.size() > 0 && result.as_listed)
        keep_holes(input, from, size, holes_before, *holes, result);
    return result;
}

// Listed, then gone or replaced: its place in the archive is kept, as for a file that shrank.
void report_unreached(const char* path, int64_t size, const ReachedFile& input) {
    const Text shown = printable_name(path);
    switch (input.state) {
        case ReachedFile::State::Open: break;
        case ReachedFile::State::Unreadable:
            warn("%s: cannot be read (%s); its %ld listed bytes are stored as 255\n", shown.data(),
                 std::strerror(input.error), static_cast<long>(size));
            break;
        case ReachedFile::State::Changed:
            warn("%s: changed while being archived; its %ld listed bytes are stored as 255\n", shown.data(),
                 static_cast<long>(size));
            break;
        case ReachedFile::State::BelowChangedFolder:
        case ReachedFile::State::BelowUnreadableFolder: break;  // the folder was reported
    }
}

// A part of a stream read into memory, as a stream whose positions are those of the part's bytes
// in the whole entry.
struct PartInMemory {
    const uint8_t* bytes;
    int64_t length;
    int64_t base;      // the part's offset in the entry
    int64_t position;  // in the entry: base at the part's first byte

    std::FILE* open() {
        const cookie_io_functions_t functions{read, nullptr, seek, nullptr};
        return fopencookie(this, "rb", functions);
    }
    static ssize_t read(void* cookie, char* buffer, size_t size) {
        auto& part = *static_cast<PartInMemory*>(cookie);
        // The C library seeks to a block boundary and reads up to where it was asked to go:
        // what lies before the part is read and dropped.
        if (part.position < part.base) {
            const int64_t count = std::min(static_cast<int64_t>(size), part.base - part.position);
            std::memset(buffer, 0, static_cast<size_t>(count));
            part.position += count;
            return count;
        }
        const int64_t at = part.position - part.base;
        const int64_t count = std::min(static_cast<int64_t>(size), std::max<int64_t>(part.length - at, 0));
        if (count > 0) std::memcpy(buffer, part.bytes + at, static_cast<size_t>(count));
        part.position += count;
        return count;
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto& part = *static_cast<PartInMemory*>(cookie);
        int64_t to = *offset;
        if (whence == SEEK_CUR) to += part.position;
        if (whence == SEEK_END) to += part.base + part.length;
        if (to < 0) return -1;
        part.position = to;
        *offset = to;
        return 0;
    }
};

bool changed_since_listed(const ReachedFile& input) {
    return input.state == ReachedFile::State::Changed || input.state == ReachedFile::State::BelowChangedFolder;
}

}  // namespace

CompressedFile compress_file(const char* path, int32_t size, ReachedFile input, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress, FileCodingEvents* watcher, ZeroedArray<platform::FileHole>* holes) {
    report_unreached(path, size, input);
    CompressedFile result = compress_input(input.file.get(), path, size, coder, archive, progress, watcher, holes);
    result.changed = changed_since_listed(input);
    return result;
}

CompressedFile compress_file_part(const char* path, const ListedPart& part, int32_t length, ReachedFile input,
                                  SegmentCoder& coder, std::FILE* archive, Progress& progress,
                                  ZeroedArray<platform::FileHole>* holes) {
    report_unreached(path, length, input);
    CompressedFile result =
        compress_input(input.file.get(), path, length, coder, archive, progress, nullptr, holes, &part);
    result.changed = changed_since_listed(input);
    return result;
}

CompressedFile note_entry_without_content(const char* path, const char* what) {
    print_report("%s -> %s\n", printable_name(path).data(), what);
    return CompressedFile{};
}

CompressedFile compress_stream_part(const char* name, const uint8_t* bytes, int32_t length, const ListedPart* part,
                                    SegmentCoder& coder, std::FILE* archive, Progress& progress) {
    // The coder reads a stream it may seek in: the part, in memory, at the offset it has in the
    // entry, where the x86 transform takes its addresses from.
    const int64_t base = part != nullptr ? part->offset : 0;
    PartInMemory held{bytes, length, base, base};
    FileHandle input(held.open());
    if (input == nullptr || fseeko(input.get(), base, SEEK_SET) != 0) {
        report_error("standard input", errno);
        fatal();
    }
    const long start = std::ftell(archive);
    if (part == nullptr) {
        print_report("%s %ld -> ", printable_name(name).data(), static_cast<long>(length));
    } else if (part->count == 0) {
        print_report("%s (part %d) %ld -> ", printable_name(name).data(), static_cast<int>(part->number),
                     static_cast<long>(length));
    } else {
        print_report("%s (part %d of %d) %ld -> ", printable_name(name).data(), static_cast<int>(part->number),
                     static_cast<int>(part->count), static_cast<long>(length));
    }
    progress.begin_file(length);
    ReportedEvents events(progress, nullptr);
    CodedFile coded;
    try {
        coded = coder.code_file(input.get(), length, events);
    } catch (const TemporaryFileError& failure) {
        report_error("tmpfile", failure.error());
        fatal();
    }
    progress.end_file();
    print_report("%ld\n", std::ftell(archive) - start);
    CompressedFile result;
    result.crc = coded.crc;
    return result;
}

CompressedFile compress_link(const char* path, const char* target, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress) {
    // The target goes through the same coding as a file's content, from a file of its own.
    FileHandle input(std::tmpfile());
    const size_t length = std::strlen(target);
    if (input == nullptr || std::fwrite(target, 1, length, input.get()) != length || std::fflush(input.get()) != 0) {
        report_error("tmpfile", errno);
        fatal();
    }
    std::rewind(input.get());
    return compress_input(input.get(), path, static_cast<int32_t>(length), coder, archive, progress);
}

}  // namespace zarvo
