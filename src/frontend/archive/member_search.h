// Finding the members of an archive without decoding any of them. Every member ends with a
// record of version 3 that gives its own length, its member's header length and coded length,
// its number and the checksum of the record before it, so members are found two ways:
//
// From the end, in a file: the record whose trailer ends the file is the last member's; its
// header length and coded length give where that member starts, where the record before it
// ends, whose trailer gives its length; and so on back to the first member. A few small reads
// per member, so that a listing of an archive of any size answers at once.
//
// Forward, in a stream read once (a pipe): after a member's header (up to its 0x1A), its record
// is the first place p of what follows where a record of version 3 begins whose coded length
// equals p, whose header checksum, header length and entry count are those of the header just
// read, and whose trailer holds, its checksum too. Nothing is decoded and nothing read twice; a
// stretch that merely looks like a record would need the lead-in, the version and an 8-byte
// length equal to its own offset, then the header's checksum, and then a record checksum that
// holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/zeroed_array.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"

namespace zarvo {

// One member whose header and record were found sound, and where it lies.
struct FoundMember {
    int64_t start = 0;  // of its header, in the archive
    StoredFiles stored;
    int64_t record_start = 0;  // its coded data lies between the header and the record
    int64_t record_length = 0;
    uint32_t record_crc = 0;  // its record's own checksum, as its trailer gives it
    IntegrityRecord record;

    int64_t coded_start() const { return start + stored.header_length; }
    int64_t coded_length() const { return record_start - coded_start(); }
    int64_t end() const { return record_start + record_length; }
};

// Whether `member`'s record is one of an archive of members, read against its own header: of
// version 3, for this header's length, checksum and entries, no bytes for an entry that has
// none, holes within their part, and a part's offset only on a part.
bool record_fits_member(const FoundMember& member);

// Whether `next` follows `member` in the chain: the next number, and the checksum of its record.
bool follows_in_chain(const FoundMember& member, const FoundMember& next);

// The members from the end of the file back towards its start, in archive order, each sound and
// each following the one before it in the chain. The walk stops at the first step that fails; it
// reached the start when the first one found starts at offset 0 and is member 0. `first_line` is
// the first line of the archive's header, which every member's header begins with.
struct MembersFromEnd {
    std::vector<FoundMember> members;
    bool reaches_start = false;
};
MembersFromEnd find_members_from_end(std::FILE* archive, int64_t archive_size, const char* first_line);

// Reads members from a stream, one after another, each through its record, reading every byte
// once. The stream is at the start of a member's header when reading begins.
class ForwardMemberReader {
public:
    // The coded data of the member being read, in order, in pieces.
    using CodedSink = std::function<void(const uint8_t* bytes, size_t length)>;

    // `first_line` as for find_members_from_end.
    ForwardMemberReader(std::FILE* stream, const char* first_line);

    enum class Next {
        Member,    // `member` is the next one, and the stream is right after its record
        End,       // the stream ended where a member would begin
        NoHeader,  // what follows is no member's header
        NoRecord,  // a header, but no sound record after it: cut, or damaged
    };
    // Reads the next member; its coded data goes to `coded` when given. `member.start` counts
    // from where reading began.
    Next next(FoundMember& member, const CodedSink& coded = nullptr);
    // Bytes read so far.
    int64_t offset() const { return offset_; }

private:
    bool read_header(FoundMember& member, bool& ended);
    bool find_record(FoundMember& member, const CodedSink& coded);
    // The next byte of the stream, or EOF; counted in offset_.
    int next_byte();

    std::FILE* stream_;
    const char* first_line_;
    int64_t offset_ = 0;
    // Read past a record while an earlier place was proved not to be one: the next member's.
    std::vector<uint8_t> pushed_back_;
    size_t pushed_taken_ = 0;
};

}  // namespace zarvo
