#include "frontend/compress/file_compression.h"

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

bool report_size_change(const char* path, int32_t size, int64_t now, bool shrank) {
    if (shrank || now < size) {
        warn("%s: file shrank to %" PRId64 " bytes while being compressed; the missing bytes are stored as 255\n",
             printable_name(path).data(), now);
        return false;
    }
    if (now > size) {
        warn("%s: file grew to %" PRId64 " bytes while being compressed; only the first %ld are stored\n",
             printable_name(path).data(), now, static_cast<long>(size));
        return false;
    }
    return true;
}

// The holes found before the file was read, when they are still there: a hole that took data
// meanwhile is no hole of what was read.
void keep_holes(std::FILE* input, int32_t size, const ZeroedArray<platform::FileHole>& before,
                ZeroedArray<platform::FileHole>& holes, CompressedFile& result) {
    ZeroedArray<platform::FileHole> after;
    if (!platform::find_holes(input, size, after) || after.size() != before.size()) return;
    for (int32_t k = 0; k < before.size(); ++k) {
        if (!(after[k] == before[k])) return;
    }
    for (int32_t k = 0; k < before.size(); ++k) holes.push_back(before[k]);
    result.hole_count = before.size();
}

// Codes `size` bytes of `input` (null when it could not be opened: its bytes are filler) and
// prints the report line of `path`.
CompressedFile compress_input(std::FILE* input, const char* path, int32_t size, SegmentCoder& coder, std::FILE* archive,
                              Progress& progress, FileCodingEvents* watcher = nullptr,
                              ZeroedArray<platform::FileHole>* holes = nullptr) {
    // Whatever writes to the file while it is read moves its times or its size.
    platform::FileState before;
    const bool state_known = input != nullptr && platform::state_of(input, before);
    // Found before and after the reading, after the first state was taken: any write between
    // the two looks moves the file's times, and the holes are kept only if nothing moved.
    ZeroedArray<platform::FileHole> holes_before;
    const bool look_for_holes = holes != nullptr && state_known && size > 0;
    if (look_for_holes) platform::find_holes(input, size, holes_before);
    const long start = std::ftell(archive);
    std::printf("%s %ld -> ", printable_name(path).data(), static_cast<long>(size));
    progress.begin_file(size);
    ReportedEvents events(progress, watcher);
    CodedFile coded;
    try {
        coded = coder.code_file(input, size, events);
    } catch (const TemporaryFileError& failure) {
        std::fflush(stdout);
        errno = failure.error();
        std::perror("tmpfile");
        fatal();
    }
    progress.end_file();
    CompressedFile result;
    result.crc = coded.crc;
    if (input == nullptr) {
        std::printf("%ld\n", std::ftell(archive) - start);
        result.as_listed = false;
        result.read_in_full = size == 0;
        return result;
    }
    const int64_t now = platform::current_size(input);
    std::printf("%ld\n", std::ftell(archive) - start);
    result.as_listed = report_size_change(path, size, now, coded.shrank);
    result.read_in_full = !coded.shrank;
    platform::FileState after;
    if (state_known && platform::state_of(input, after) && after != before) {
        warn("%s: changed while being read; the archive may hold a mix of its old and new bytes\n",
             printable_name(path).data());
        result.as_listed = false;
        result.torn = true;
    }
    if (look_for_holes && holes_before.size() > 0 && result.as_listed)
        keep_holes(input, size, holes_before, *holes, result);
    return result;
}

}  // namespace

CompressedFile compress_file(const char* path, int32_t size, ReachedFile input, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress, FileCodingEvents* watcher, ZeroedArray<platform::FileHole>* holes) {
    // Listed, then gone or replaced: its place in the archive is kept, as for a file that shrank.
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
    CompressedFile result = compress_input(input.file.get(), path, size, coder, archive, progress, watcher, holes);
    result.changed =
        input.state == ReachedFile::State::Changed || input.state == ReachedFile::State::BelowChangedFolder;
    return result;
}

CompressedFile note_entry_without_content(const char* path, const char* what) {
    std::printf("%s -> %s\n", printable_name(path).data(), what);
    return CompressedFile{};
}

CompressedFile compress_link(const char* path, const char* target, SegmentCoder& coder, std::FILE* archive,
                             Progress& progress) {
    // The target goes through the same coding as a file's content, from a file of its own.
    FileHandle input(std::tmpfile());
    const size_t length = std::strlen(target);
    if (input == nullptr || std::fwrite(target, 1, length, input.get()) != length || std::fflush(input.get()) != 0) {
        std::fflush(stdout);
        std::perror("tmpfile");
        fatal();
    }
    std::rewind(input.get());
    return compress_input(input.get(), path, static_cast<int32_t>(length), coder, archive, progress);
}

}  // namespace zarvo
