/*
 * Gives stdio streams whose bytes go through fopencookie callbacks defined here. One kind keeps
 * what is written in memory chunks until release() names a target, empties the chunks into it and
 * lets later writes pass straight through; a mutex guards the chunks, counters, target and failure
 * state that the writing and the releasing thread share. The other kind reads or writes an open
 * file with pread and pwrite at a position kept per stream, so several streams can work on one
 * descriptor.
 */
#include "frontend/platform/member_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/fatal.h"

namespace zarvo::platform {

HeldOutput::HeldOutput() = default;

std::FILE* HeldOutput::stream() {
    if (stream_ == nullptr) {
        // No close function: the cookie is this object, which outlives the stream and closes it in
        // its destructor.
        const cookie_io_functions_t functions{nullptr, &HeldOutput::write, &HeldOutput::seek, nullptr};
        stream_ = ::fopencookie(this, "w", functions);
        if (stream_ == nullptr) throw std::bad_alloc();
    }
    return stream_;
}

HeldOutput::~HeldOutput() {
    // Whoever wanted its bytes has flushed them: what the stream still buffers is dropped, and
    // never reaches a target that may be gone.
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set before fclose, whose flush calls take(): that call then fails at once and touches
        // neither target nor chunks. The lock ends first, because take() locks the same mutex.
        failed_ = true;
    }
    if (stream_ != nullptr) std::fclose(stream_);
}

ssize_t HeldOutput::write(void* cookie, const char* bytes, size_t length) {
    return static_cast<HeldOutput*>(cookie)->take(bytes, length);
}

// Only where the stream is, which ftell asks: the bytes written so far.
int HeldOutput::seek(void* cookie, off64_t* offset, int whence) {
    auto* output = static_cast<HeldOutput*>(cookie);
    if (whence != SEEK_CUR || *offset != 0) {
        errno = ESPIPE;
        return -1;
    }
    const std::lock_guard<std::mutex> lock(output->mutex_);
    *offset = output->written_;
    return 0;
}

ssize_t HeldOutput::take(const char* bytes, size_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        errno = error_ != 0 ? error_ : EIO;
        return -1;
    }
    if (target_ != nullptr) {
        // Cleared first, so that error_ cannot record a stale value from an earlier call; if it
        // stays 0, later writes report EIO.
        errno = 0;
        if (std::fwrite(bytes, 1, length, target_) != length) {
            failed_ = true;
            error_ = errno;
            return -1;
        }
        written_ += static_cast<int64_t>(length);
        return static_cast<ssize_t>(length);
    }
    // Fills the last chunk before adding another, so a write may span several: 1,500,000 bytes
    // with nothing held put 1,048,576 in a first chunk and 451,424 in a second.
    for (size_t done = 0; done < length;) {
        if (chunks_.empty() || chunks_.back().size() == chunk_size) {
            ZeroedArray<uint8_t> chunk(chunk_size);
            chunk.resize(0);
            chunks_.push_back(std::move(chunk));
        }
        ZeroedArray<uint8_t>& chunk = chunks_.back();
        const size_t room = static_cast<size_t>(chunk_size - chunk.size());
        const size_t part = length - done < room ? length - done : room;
        const int32_t at = chunk.size();
        chunk.resize(at + static_cast<int32_t>(part));
        std::memcpy(chunk.data() + at, bytes + done, part);
        done += part;
    }
    held_ += static_cast<int64_t>(length);
    written_ += static_cast<int64_t>(length);
    return static_cast<ssize_t>(length);
}

bool HeldOutput::release(std::FILE* target, int& error) {
    // Held for the whole drain: a take() on the writing thread waits until the older chunks are
    // out, so its bytes cannot overtake them. Bytes still in the stream's own buffer are not in
    // chunks_ yet and follow when it is flushed. written_ stays as it is, since take() has counted
    // the held bytes.
    const std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    for (const ZeroedArray<uint8_t>& chunk : chunks_) {
        const auto length = static_cast<size_t>(chunk.size());
        errno = 0;
        if (!failed_ && std::fwrite(chunk.data(), 1, length, target) != length) {
            failed_ = true;
            error_ = errno;
        }
    }
    chunks_.clear();
    held_ = 0;
    error = error_;
    return !failed_;
}

int64_t HeldOutput::held() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

namespace {

// The file's descriptor and this stream's own position in it.
struct PositionedStream {
    int descriptor;
    int64_t position;
};

ssize_t read_at(void* cookie, char* bytes, size_t length) {
    auto* reader = static_cast<PositionedStream*>(cookie);
    for (;;) {
        const ssize_t got = ::pread(reader->descriptor, bytes, length, reader->position);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) reader->position += got;
        return got;
    }
}

ssize_t write_at(void* cookie, const char* bytes, size_t length) {
    auto* writer = static_cast<PositionedStream*>(cookie);
    size_t done = 0;
    while (done < length) {
        const ssize_t put = ::pwrite(writer->descriptor, bytes + done, length - done, writer->position);
        if (put < 0 && errno == EINTR) continue;
        // After a partial write the count so far is returned, which matches how far the position
        // has moved.
        if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        writer->position += put;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

int seek_to(void* cookie, off64_t* offset, int whence) {
    auto* reader = static_cast<PositionedStream*>(cookie);
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = reader->position;
    } else if (whence == SEEK_END) {
        struct stat status {};
        if (::fstat(reader->descriptor, &status) != 0) return -1;
        base = status.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // Refuses a place before the start of the file and leaves the position alone: with base 100,
    // an offset of -101 fails and -100 gives position 0.
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    reader->position = base + *offset;
    *offset = reader->position;
    return 0;
}

int close_stream(void* cookie) {
    delete static_cast<PositionedStream*>(cookie);
    return 0;
}

FileHandle positioned_stream(std::FILE* file, int64_t offset, bool writing, int& error) {
    // The opened stream owns this cookie, and close_stream deletes it. The descriptor still
    // belongs to `file`, which must stay open while the stream is in use.
    auto* stream = new PositionedStream{::fileno(file), offset};
    const cookie_io_functions_t functions{writing ? nullptr : &read_at, writing ? &write_at : nullptr, &seek_to,
                                          &close_stream};
    std::FILE* opened = ::fopencookie(stream, writing ? "w" : "r", functions);
    if (opened == nullptr) {
        error = errno;
        // With no stream to call close_stream, the cookie is deleted here, and the handle returned
        // is null.
        delete stream;
    }
    return FileHandle(opened);
}

}  // namespace

FileHandle reader_of(std::FILE* file, int64_t offset, int& error) {
    return positioned_stream(file, offset, false, error);
}

FileHandle writer_of(std::FILE* file, int64_t offset, int& error) {
    return positioned_stream(file, offset, true, error);
}

}  // namespace zarvo::platform
