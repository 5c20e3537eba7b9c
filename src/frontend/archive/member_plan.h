// Where an archive is cut into members. Each member is a complete archive of the entries it
// holds, coded on its own, so members are the unit of parallel work; the cut points depend only
// on the entries' sizes (the inputs), the member size and therefore the level, never on the
// machine or the number of threads, so the same inputs give the same archive anywhere.
//
// The rule: entries are taken in order, counting their input bytes. An entry that does not fit in
// what remains of the member ends it and starts the next one, unless it is larger than a part may
// be (the member size, or the header's limit below 2 GiB): then it fills what remains of the
// member and goes on in new members, one part in each, every part at most that large, and the
// member of its last part takes the entries after it. So only entries larger than the member size
// are ever cut, and every part of one entry lies in a member of its own. An entry of no bytes
// always fits.
#pragma once

#include <cstdint>
#include <span>

#include "base/zeroed_array.h"
#include "frontend/archive/archive_header.h"

namespace zarvo {

// The member size that means "one member": nothing is cut but entries the header cannot list.
inline constexpr int64_t single_member = 0;
// The largest part: a list line holds a signed 32-bit size.
inline constexpr int64_t max_part_length = max_listed_size;

// The bytes of one entry that a member holds: all of it, or one part.
struct PlannedPart {
    int32_t entry = 0;       // in list order
    int64_t offset = 0;      // of the part in the entry
    int32_t length = 0;      // its bytes
    bool continues = false;  // more of the entry follows, in the next member
    int32_t number = 0;      // of the part among the entry's parts, from 0
    int32_t count = 1;       // the entry's parts
};

class MemberPlan {
public:
    // `sizes` of the entries in list order; `member_size` in input bytes, or single_member.
    MemberPlan(std::span<const int64_t> sizes, int64_t member_size);
    // A plan that grows as entries are added, for inputs whose sizes are learnt as they are read.
    explicit MemberPlan(int64_t member_size);

    // The next entry, of `size` bytes, planned as above.
    void add_entry(int64_t size);
    // The most a part may hold.
    int64_t part_limit() const { return part_limit_; }
    // The next entry as a run of parts whose total is learnt as they are read, each added as soon
    // as its length is known: part `number` of the entry, `continues` when more follows. The
    // first part holds the room of the member (room_for_cut_entry()), each later one
    // part_limit() bytes but the last, so that the parts lie where add_entry would have cut an
    // entry of the same size. An entry of at most part_limit() bytes is added with add_entry.
    void add_entry_part(int64_t length, bool continues, int32_t number);
    // The bytes the first part of an entry larger than part_limit() takes.
    int64_t room_for_cut_entry() const;

    int32_t member_count() const { return first_parts_.size(); }
    // The parts member `member` holds, in order.
    std::span<const PlannedPart> parts_of(int32_t member) const;
    // The input bytes it holds.
    int64_t bytes_of(int32_t member) const;
    // The member that records a folder met after `position` entries of the walk: the one that
    // holds the first part of entry `position`, or the last member for a folder after the last
    // entry. `local` is then the number of that member's parts before it.
    int32_t member_of_folder(int32_t position, int32_t& local) const;

private:
    void add_part(int32_t entry, int64_t offset, int64_t length, bool continues, int32_t number);
    void start_member();

    int64_t capacity_ = 0;
    int64_t part_limit_ = 0;
    int64_t used_ = 0;          // input bytes of the member being filled
    int64_t entry_offset_ = 0;  // of the next part of the entry being added in parts

    ZeroedArray<PlannedPart> parts_;
    ZeroedArray<int32_t> first_parts_;  // per member: its first part in parts_
    ZeroedArray<int32_t> first_part_of_entry_;
};

}  // namespace zarvo
