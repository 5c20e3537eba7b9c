#include "frontend/archive/member_search.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/big_endian.h"
#include "base/crc32c.h"
#include "base/stream_bytes.h"
#include "frontend/archive/header_agreement.h"

namespace zarvo {

namespace {

constexpr int64_t trailer_length = record_trailer_length;
// A record of version 3 begins with 38 bytes of fixed fields.
constexpr int64_t fixed_length = 38;
constexpr int version_at = 4;
constexpr int coded_length_at = 5;
constexpr int header_crc_at = 13;
constexpr int entry_count_at = 17;
constexpr int record_length_at = 21;
constexpr int header_length_at = 25;
constexpr uint8_t member_version = 3;
// Most a header may take (as archive_header.cpp reads them).
constexpr int64_t max_header_length = int64_t{1} << 30;

uint64_t be_at(const uint8_t* bytes, int size) {
    return get_be(size, [&bytes] { return *bytes++; });
}

bool read_at(std::FILE* file, int64_t offset, uint8_t* into, int64_t length) {
    return fseeko(file, offset, SEEK_SET) == 0 &&
           std::fread(into, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
}

// The member whose record ends at `end`; false when there is no sound one there.
bool member_ending_at(std::FILE* archive, int64_t end, const char* first_line, FoundMember& member) {
    uint8_t trailer[trailer_length];
    int64_t length = 0;
    if (end < min_record_length || !read_at(archive, end - trailer_length, trailer, trailer_length) ||
        !is_record_trailer(trailer, length) || length < min_record_length || length > end || length > INT32_MAX) {
        return false;
    }
    ZeroedArray<uint8_t> bytes(static_cast<int32_t>(length));
    if (!read_at(archive, end - length, bytes.data(), length) || !parse_record(bytes.data(), length, member.record) ||
        member.record.version != member_version) {
        return false;
    }
    member.record_start = end - length;
    member.record_length = length;
    member.record_crc = trailer_checksum(trailer);
    const int64_t header_length = member.record.header_length;
    member.start = member.record_start - member.record.coded_length - header_length;
    if (member.start < 0 || header_length > max_header_length) return false;
    ZeroedArray<uint8_t> header(static_cast<int32_t>(header_length));
    return read_at(archive, member.start, header.data(), header_length) &&
           parse_member_header(header.data(), header_length, first_line, member.stored) && record_fits_member(member);
}

}  // namespace

bool record_fits_member(const FoundMember& member) {
    const IntegrityRecord& record = member.record;
    const StoredFiles& stored = member.stored;
    if (record.version != member_version || record.header_length != stored.header_length ||
        !record.header_matches(stored.header_crc) || record.file_count() != stored.sizes.size() ||
        record.coded_length != member.coded_length()) {
        return false;
    }
    for (int32_t i = 0; i < record.file_count(); ++i) {
        if (!entry_fits_header(record, stored, i)) return false;
    }
    return true;
}

bool follows_in_chain(const FoundMember& member, const FoundMember& next) {
    return !member.record.last_member && next.record.member_number == member.record.member_number + 1 &&
           next.record.previous_record_crc == member.record_crc;
}

MembersFromEnd find_members_from_end(std::FILE* archive, int64_t archive_size, const char* first_line) {
    MembersFromEnd found;
    for (int64_t end = archive_size; end > 0;) {
        FoundMember member;
        if (!member_ending_at(archive, end, first_line, member)) break;
        // Found from the end, each must be the one the member after it names.
        if (!found.members.empty() && !follows_in_chain(member, found.members.back())) break;
        end = member.start;
        found.members.push_back(std::move(member));
    }
    std::reverse(found.members.begin(), found.members.end());
    found.reaches_start = !found.members.empty() && found.members.front().start == 0 &&
                          found.members.front().record.member_number == 0 &&
                          found.members.front().record.previous_record_crc == 0;
    return found;
}

ForwardMemberReader::ForwardMemberReader(std::FILE* stream, const char* first_line)
    : stream_(stream), first_line_(first_line) {}

bool ForwardMemberReader::read_header(FoundMember& member, bool& ended) {
    ended = false;
    member.start = offset_;
    ZeroedArray<uint8_t> header;
    const size_t first = std::strlen(first_line_);
    for (;;) {
        const int c = next_byte();
        if (c == EOF) {
            ended = header.size() == 0;
            return false;
        }
        header.push_back(static_cast<uint8_t>(c));
        // What is not a member's first line is turned away at once.
        const auto at = static_cast<size_t>(header.size() - 1);
        if (at < first + 2 && c != static_cast<uint8_t>(at < first ? first_line_[at] : at == first ? '\r' : '\n')) {
            return false;
        }
        if (c == header_end) break;
        if (header.size() >= max_header_length) return false;
    }
    return parse_member_header(header.data(), header.size(), first_line_, member.stored);
}

namespace {

// The coded data read so far that may still hold the record, each byte with the running
// checksum of the coded data up to it.
class ScanWindow {
public:
    int64_t begin() const { return begin_; }  // offset in the coded data of the first byte kept
    int64_t end() const { return begin_ + bytes_.size(); }
    void add(uint8_t byte) {
        running_.update(byte);
        bytes_.push_back(byte);
        prefixes_.push_back(running_.value());
    }
    const uint8_t* at(int64_t offset) const { return bytes_.data() + (offset - begin_); }
    // The checksum of the coded data before `offset`.
    uint32_t prefix(int64_t offset) const {
        return offset == begin_ ? first_prefix_ : prefixes_[static_cast<size_t>(offset - begin_ - 1)];
    }
    // Gives up the bytes before `offset` (to the sink, when there is one).
    void drop_before(int64_t offset, const ForwardMemberReader::CodedSink& coded) {
        const auto count = static_cast<size_t>(offset - begin_);
        if (count == 0) return;
        if (coded) coded(bytes_.data(), count);
        first_prefix_ = prefix(offset);
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(count));
        prefixes_.erase(prefixes_.begin(), prefixes_.begin() + static_cast<long>(count));
        begin_ = offset;
    }

private:
    int64_t begin_ = 0;
    uint32_t first_prefix_ = Crc32c().value();
    Crc32c running_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> prefixes_;
};

// A place where the record may begin, and the length its fields give.
struct Candidate {
    int64_t start;
    int64_t length;
};

// How much of what is kept may go before it is given up, so that dropping stays cheap.
constexpr int64_t drop_step = int64_t{1} << 16;

}  // namespace

bool ForwardMemberReader::find_record(FoundMember& member, const CodedSink& coded) {
    const StoredFiles& header = member.stored;
    ScanWindow window;
    std::vector<Candidate> candidates;  // in order of their starts
    for (;;) {
        const int c = next_byte();
        if (c == EOF) return false;
        window.add(static_cast<uint8_t>(c));
        // The fixed fields of a record beginning at `start` are all read now.
        const int64_t start = window.end() - fixed_length;
        if (start >= 0) {
            const uint8_t* fields = window.at(start);
            if (fields[0] == 0xFF && fields[1] == 0xFF && fields[2] == 0xFF && fields[3] == 0xFF &&
                fields[version_at] == member_version &&
                be_at(fields + coded_length_at, 8) == static_cast<uint64_t>(start) &&
                be_at(fields + header_crc_at, 4) == header.header_crc &&
                be_at(fields + entry_count_at, 4) == static_cast<uint64_t>(header.sizes.size()) &&
                be_at(fields + header_length_at, 4) == static_cast<uint64_t>(header.header_length)) {
                const auto length = static_cast<int64_t>(be_at(fields + record_length_at, 4));
                if (length >= fixed_length + trailer_length && length <= INT32_MAX) {
                    candidates.push_back(Candidate{start, length});
                }
            }
        }
        // The first place that proves to be the record decides; the places after it wait for it.
        while (!candidates.empty() && window.end() >= candidates.front().start + candidates.front().length) {
            const Candidate first = candidates.front();
            candidates.erase(candidates.begin());
            const uint8_t* trailer = window.at(first.start + first.length - trailer_length);
            int64_t length = 0;
            const int64_t checked = first.length - 12;
            if (!is_record_trailer(trailer, length) || length != first.length ||
                crc32c_of_suffix(window.prefix(first.start), window.prefix(first.start + checked),
                                 static_cast<uint64_t>(checked)) != trailer_checksum(trailer)) {
                continue;
            }
            if (!parse_record(window.at(first.start), first.length, member.record)) return false;
            member.record_crc = trailer_checksum(trailer);
            member.record_start = member.coded_start() + first.start;
            member.record_length = first.length;
            // The coded data ends where the record begins; what is kept of it goes on now.
            window.drop_before(first.start, coded);
            // Bytes read past the record belong to what follows. Seldom any: only when an earlier
            // place that ended later proved not to be the record.
            if (window.end() != first.start + first.length) {
                std::vector<uint8_t> after(window.at(first.start + first.length), window.at(window.end()));
                after.insert(after.end(), pushed_back_.begin() + static_cast<long>(pushed_taken_), pushed_back_.end());
                pushed_back_ = std::move(after);
                pushed_taken_ = 0;
                offset_ -= window.end() - (first.start + first.length);
            }
            return record_fits_member(member);
        }
        const int64_t keep_from = candidates.empty() ? std::max<int64_t>(start + 1, 0) : candidates.front().start;
        if (keep_from - window.begin() >= drop_step) window.drop_before(keep_from, coded);
    }
}

int ForwardMemberReader::next_byte() {
    int c = EOF;
    if (pushed_taken_ < pushed_back_.size()) {
        c = pushed_back_[pushed_taken_++];
    } else {
        c = read_byte(stream_);
        if (c == EOF) return EOF;
    }
    ++offset_;
    return c;
}

ForwardMemberReader::Next ForwardMemberReader::next(FoundMember& member, const CodedSink& coded) {
    member = FoundMember();
    bool ended = false;
    if (!read_header(member, ended)) return ended ? Next::End : Next::NoHeader;
    return find_record(member, coded) ? Next::Member : Next::NoRecord;
}

}  // namespace zarvo
