/*
 * Turns a forward-only descriptor into a sequence of one-member archives. The constructor reads
 * the first line byte by byte to learn the level, then puts a stdio stream over the descriptor
 * that hands that line out again before going on with new bytes. Calls to next() pull a member
 * through that stream, gather its coded data in memory, check its place in the chain and wrap the
 * data in a seekable stream of its own. The chain state (count, last record CRC, last member seen)
 * carries over from one call to the next.
 */
#include "frontend/extract/streamed_archive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "base/fatal.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/platform/stream_reader.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

// The longest first line: "zarvo -N record" and its line end.
constexpr int32_t longest_first_line = 32;

// A member's coded data in memory, read through a stream that owns it.
struct HeldBytes {
    ZeroedArray<uint8_t> bytes;
    int64_t position = 0;

    // Gives fewer bytes than asked near the end of the data, and 0 at its end, which stdio takes
    // as end of file.
    static ssize_t read(void* cookie, char* buffer, size_t size) {
        auto& held = *static_cast<HeldBytes*>(cookie);
        const int64_t left = held.bytes.size() - held.position;
        const int64_t count = static_cast<int64_t>(size) < left ? static_cast<int64_t>(size) : left;
        if (count > 0) std::memcpy(buffer, held.bytes.data() + held.position, static_cast<size_t>(count));
        held.position += count;
        return count;
    }
    // stdio expects the resulting absolute position back in *offset: with 100 bytes held, SEEK_END
    // and -10 give 90. A position before the start is refused and leaves the current one as it
    // was.
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto& held = *static_cast<HeldBytes*>(cookie);
        int64_t to = *offset;
        if (whence == SEEK_CUR) to += held.position;
        if (whence == SEEK_END) to += held.bytes.size();
        if (to < 0) return -1;
        held.position = to;
        *offset = to;
        return 0;
    }
    // Runs when the stream is closed, and frees the coded data with it.
    static int close(void* cookie) {
        delete static_cast<HeldBytes*>(cookie);
        return 0;
    }
};

// Ownership passes to the stream only once it exists: released earlier, the bytes would have no
// owner if fopencookie failed.
FileHandle stream_of(std::unique_ptr<HeldBytes> held) {
    const cookie_io_functions_t functions{HeldBytes::read, nullptr, HeldBytes::seek, HeldBytes::close};
    std::FILE* file = fopencookie(held.get(), "rb", functions);
    if (file == nullptr) fatal("Out of memory");
    held.release();
    return FileHandle(file);
}

}  // namespace

StreamedArchive::StreamedArchive(const char* name, int descriptor)
    : name_(name), descriptor_(descriptor), first_line_(make_text()) {
    const Text shown = printable_name(name);
    if (isatty(descriptor) == 1) {
        fatal(
            "-: standard input is a terminal; an archive is read from it only through a pipe or a file (zarvo -d - "
            "< archive.zarvo)");
    }
    // Byte by byte, so that nothing beyond the line is read before the member reader takes over.
    while (replayed_.size() < longest_first_line) {
        uint8_t byte = 0;
        // A result of 0 is the end of the stream; what was read so far is judged below.
        if (platform::read_descriptor(descriptor, &byte, 1, name) == 0) break;
        replayed_.push_back(byte);
        if (byte == '\n' || byte == static_cast<uint8_t>(header_end)) break;
    }
    // A stream cut within its first line is an archive cut short, not something else.
    const bool line_ended = replayed_.size() > 0 && replayed_[replayed_.size() - 1] == '\n';
    // Cut short means that at least one byte came, no line end, and the bytes agree with the magic
    // as far as both go. The size test matters: comparing zero bytes would match, while an empty
    // stream is to be refused below as no archive.
    if (!line_ended && replayed_.size() < longest_first_line &&
        std::strncmp(reinterpret_cast<const char*>(replayed_.data()), header_magic,
                     std::min(std::strlen(header_magic), static_cast<size_t>(replayed_.size()))) == 0 &&
        replayed_.size() > 0) {
        warn("%s: the stream ends at offset %d, within the archive's first line\n", shown.data(),
             static_cast<int>(replayed_.size()));
        // reader_ stays null on this path, so next() returns null at once and offset() gives 0.
        complete_ = false;
        return;
    }
    // The line end is taken off only for parsing; replayed_ keeps it, since the member reader must
    // meet the line as it was in the stream.
    int32_t length = replayed_.size();
    while (length > 0 && (replayed_[length - 1] == '\n' || replayed_[length - 1] == '\r')) --length;
    append_text(first_line_, reinterpret_cast<const char*>(replayed_.data()), static_cast<size_t>(length));
    const char* line = c_str(first_line_);
    const size_t magic = std::strlen(header_magic);
    // The order of the tests matters: line[magic] is looked at only after the whole magic matched,
    // so the index falls on the terminator at the furthest.
    if (std::strncmp(line, header_magic, magic) != 0 || line[magic] < '0' || line[magic] > '9') {
        warn("%s: not a zarvo archive\n", shown.data());
        fatal();
    }
    level_ = line[magic] - '0';
    // The marker must be all that follows the level digit; anything more or less on the line is
    // refused too.
    if (std::strcmp(line + magic + 1, record_marker) != 0) {
        warn(
            "%s: an archive without the integrity record cannot be read from a stream, where nothing says where "
            "its data end; read it from a file\n",
            shown.data());
        fatal();
    }
    // No seek function, as the source only goes forward, and no close function, so closing the
    // stream leaves the descriptor open. The cookie is this object, which must therefore stay at
    // its address while the stream lives.
    const cookie_io_functions_t functions{read, nullptr, nullptr, nullptr};
    stream_.reset(fopencookie(this, "rb", functions));
    if (stream_ == nullptr) fatal("Out of memory");
    reader_ = std::make_unique<ForwardMemberReader>(stream_.get(), line);
}

// reader_ is declared after stream_ and so is destroyed first, while the stream it was given is
// still open.
StreamedArchive::~StreamedArchive() = default;

// One call serves either replayed bytes or new ones, not both: the short count at the seam makes
// stdio call again for the rest.
ssize_t StreamedArchive::read(void* cookie, char* bytes, size_t length) {
    auto& archive = *static_cast<StreamedArchive*>(cookie);
    if (archive.replay_at_ < archive.replayed_.size()) {
        size_t count = static_cast<size_t>(archive.replayed_.size() - archive.replay_at_);
        if (count > length) count = length;
        std::memcpy(bytes, archive.replayed_.data() + archive.replay_at_, count);
        archive.replay_at_ += static_cast<int32_t>(count);
        return static_cast<ssize_t>(count);
    }
    return static_cast<ssize_t>(
        platform::read_descriptor(archive.descriptor_, bytes, static_cast<int64_t>(length), archive.name_));
}

// Call it until it returns null before trusting complete(): bytes after the last member are found
// only by the call that follows that member.
std::unique_ptr<OpenedArchive> StreamedArchive::next() {
    if (reader_ == nullptr) return nullptr;
    const Text shown = printable_name(name_);
    auto held = std::make_unique<HeldBytes>();
    bool too_long = false;
    FoundMember member;
    // Taken before the reader moves on, so that messages give the offset where the member begins.
    const int64_t start = reader_->offset();
    const ForwardMemberReader::Next next = reader_->next(member, [&](const uint8_t* bytes, size_t length) {
        ZeroedArray<uint8_t>& coded = held->bytes;
        // Array sizes are int32_t, so a block that would pass that limit is dropped; the reader
        // still goes on to the record, and the member is refused below.
        if (static_cast<int64_t>(coded.size()) + static_cast<int64_t>(length) > INT32_MAX) {
            too_long = true;
            return;
        }
        const int32_t at = coded.size();
        const auto grown = static_cast<int32_t>(at + static_cast<int32_t>(length));
        if (grown > coded.capacity()) {
            // Doubling keeps the number of copies low over many small blocks. From a capacity of
            // 1000, needing 1001 gives 2000, but needing 5000 gives 5000, as does any need whose
            // doubled capacity would overflow.
            const int64_t doubled = int64_t{2} * coded.capacity();
            coded.resize(static_cast<int32_t>(doubled > grown && doubled <= INT32_MAX ? doubled : grown));
        }
        coded.resize(grown);
        std::memcpy(coded.data() + at, bytes, length);
    });
    if (last_seen_) {
        if (next != ForwardMemberReader::Next::End) {
            warn("%s: bytes follow the last member, from offset %" PRId64 "\n", shown.data(), start);
            complete_ = false;
        }
        return nullptr;
    }
    if (next == ForwardMemberReader::Next::End) {
        warn("%s: the stream ends at offset %" PRId64 ", before its last member: members after member %" PRId64
             " are missing\n",
             shown.data(), start, members_ - 1);
        complete_ = false;
        return nullptr;
    }
    if (next != ForwardMemberReader::Next::Member) {
        warn("%s: member %" PRId64 " at offset %" PRId64 " is %s\n", shown.data(), members_, start,
             next == ForwardMemberReader::Next::NoHeader ? "no member's header: the stream is damaged"
                                                         : "cut or damaged (no sound record after its header)");
        complete_ = false;
        return nullptr;
    }
    const IntegrityRecord& record = member.record;
    // With members 0 and 1 accepted, the next must be numbered 2 and carry the CRC of member 1's
    // record; the first must carry 0. Its coded data must also be long enough for the sizes it
    // states, which is checked before an archive is built on them.
    const bool in_place = record.member_number == members_ && record.previous_record_crc == previous_record_crc_ &&
                          member.coded_length() >= fewest_coded_bytes(member.stored.sizes, level_);
    if (too_long || !in_place) {
        warn(too_long ? "%s: member %" PRId64 " at offset %" PRId64
                        " holds more coded data than is read from a stream\n"
                      : "%s: member %" PRId64 " at offset %" PRId64
                        " is not in its place in the chain of members (repeated, moved, or from another archive)\n",
             shown.data(), members_, start);
        complete_ = false;
        return nullptr;
    }
    // The chain moves on only for an accepted member, as the next one is checked against these
    // values.
    ++members_;
    previous_record_crc_ = member.record_crc;
    last_seen_ = record.last_member;
    // The coded data ends the held bytes; the verifier reads no further than its length.
    const int32_t coded = held->bytes.size();
    held->bytes.resize(coded);
    // The stream takes the held bytes along, so the archive returned does not depend on the
    // reader's position when next() is called again.
    return std::make_unique<OpenedArchive>(name_, level_, std::move(member), stream_of(std::move(held)));
}

}  // namespace zarvo
