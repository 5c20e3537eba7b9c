/*
 * Reads a descriptor in pieces of a requested size, with a way to look ahead and to return bytes.
 * take() serves returned bytes first, then the byte more() read ahead, then the descriptor; ended_
 * stops further reads once the end was seen.
 */
#include "frontend/platform/stream_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fatal.h"
#include "frontend/report/messages.h"

namespace zarvo::platform {

namespace {

constexpr char standard_input_name[] = "standard input";

}  // namespace

bool StreamReader::is_terminal() const { return isatty(descriptor_) == 1; }

// Returns at least one byte, or 0 at the end, for a length above 0. On a non-blocking descriptor
// it waits in poll without a time limit; other errors are reported and go to fatal().
int64_t read_descriptor(int descriptor, void* bytes, int64_t length, const char* name) {
    for (;;) {
        const ssize_t got = ::read(descriptor, bytes, static_cast<size_t>(length));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{descriptor, POLLIN, 0};
            poll(&ready, 1, -1);
            continue;
        }
        report_error(name, errno);
        fatal();
    }
}

ZeroedArray<uint8_t> StreamReader::take(int32_t most) {
    // Grown as bytes come, so that a short stream costs little whatever the member size.
    constexpr int32_t first_size = 1 << 20;
    ZeroedArray<uint8_t> bytes(std::min(most, first_size));
    int32_t filled = 0;
    if (given_back_.size() > 0) {
        const int32_t count = std::min(most, given_back_.size() - given_back_from_);
        std::memcpy(bytes.data(), given_back_.data() + given_back_from_, static_cast<size_t>(count));
        filled = count;
        given_back_from_ += count;
        if (given_back_from_ == given_back_.size()) given_back_ = ZeroedArray<uint8_t>();
    }
    if (filled < most && ahead_ >= 0) {
        bytes[static_cast<size_t>(filled++)] = static_cast<uint8_t>(ahead_);
        ahead_ = -1;
    }
    while (filled < most && !ended_) {
        // There must be room before each read, since a read of length 0 would look like the end.
        // With 5 MiB asked for, the size goes 1, 2, 4, 5 MiB; the doubling is done in 64 bits, as
        // it could exceed int32_t.
        if (filled == bytes.size()) bytes.resize(static_cast<int32_t>(std::min<int64_t>(int64_t{2} * filled, most)));
        const int64_t got =
            read_descriptor(descriptor_, bytes.data() + filled, bytes.size() - filled, standard_input_name);
        if (got == 0) ended_ = true;
        filled += static_cast<int32_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

void StreamReader::give_back(ZeroedArray<uint8_t>&& bytes, int32_t from) {
    // Only what was taken last, before anything else is read.
    if (ahead_ >= 0) {
        // The byte read ahead follows `bytes` in the stream, so it goes at their end: "abc" given
        // back from 1 with "d" ahead is taken again as "bcd".
        bytes.push_back(static_cast<uint8_t>(ahead_));
        ahead_ = -1;
    }
    given_back_ = std::move(bytes);
    given_back_from_ = from;
}

// May block until a byte or the end arrives; the byte it reads is kept in ahead_.
bool StreamReader::more() {
    if (given_back_.size() > 0 || ahead_ >= 0) return true;
    if (ended_) return false;
    uint8_t byte = 0;
    if (read_descriptor(descriptor_, &byte, 1, standard_input_name) == 0) {
        ended_ = true;
        return false;
    }
    ahead_ = byte;
    return true;
}

}  // namespace zarvo::platform
