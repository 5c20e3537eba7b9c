// Streams for members coded or decoded on threads of their own. A member's output (its coded
// data, or the bytes it writes to standard output) is held in memory until its turn comes and
// then passes straight to where the archive's bytes go, so that members reach it in order and
// the one whose turn it is holds nothing; a member's input is read from the archive through a
// stream of its own, whose position no other thread moves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/zeroed_array.h"
#include "frontend/platform/file_handle.h"

namespace zarvo::platform {

// A stream whose bytes are held until release(), then written to the target given there.
class HeldOutput {
public:
    HeldOutput();
    ~HeldOutput();  // closes the stream; what is still held is dropped
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // Made on first use, so that a HeldOutput costs little until its work begins; written by one
    // thread at a time; ftell() gives the bytes written so far.
    std::FILE* stream();

    // Writes what is held to `target`, and everything written from then on goes straight there.
    // Any thread may call it, once, while the writer goes on writing, or before it began. False, with errno in
    // `error`, when a write to the target failed (and then every later write fails).
    bool release(std::FILE* target, int& error);
    // Bytes held now: none once released.
    int64_t held() const;

private:
    static ssize_t write(void* cookie, const char* bytes, size_t length);
    static int seek(void* cookie, off64_t* offset, int whence);
    ssize_t take(const char* bytes, size_t length);

    static constexpr int32_t chunk_size = 1 << 20;

    mutable std::mutex mutex_;
    std::vector<ZeroedArray<uint8_t>> chunks_;
    int64_t held_ = 0;
    int64_t written_ = 0;
    std::FILE* target_ = nullptr;
    bool failed_ = false;
    int error_ = 0;  // of the first write that failed, which every later write gives again
    std::FILE* stream_ = nullptr;
};

// A stream that reads the open file `file` from `offset` on, with a position of its own: other
// streams on the same file, in this thread or others, move nothing of it. Null, with errno in
// `error`, when it cannot be made.
FileHandle reader_of(std::FILE* file, int64_t offset, int& error);
// The same for writing: the parts of one file, decoded side by side, each written where it lies.
FileHandle writer_of(std::FILE* file, int64_t offset, int& error);

}  // namespace zarvo::platform
