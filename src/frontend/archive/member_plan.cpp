/*
 * Cuts a run of entry sizes into members, kept as flat arrays: the parts in order, where each
 * member begins among them, and where each entry begins. Parts are only appended, and to the last
 * member, whose bytes so far are in used_. An entry arrives whole or part by part; the queries
 * then slice or search the arrays.
 */
#include "frontend/archive/member_plan.h"

#include <algorithm>
#include <climits>

#include "base/fatal.h"

namespace zarvo {

MemberPlan::MemberPlan(std::span<const int64_t> sizes, int64_t member_size) : MemberPlan(member_size) {
    for (const int64_t size : sizes) add_entry(size);
}

// The first member is opened here, so there is a last member even before an entry is added. With
// one member the capacity has no practical bound, but part_limit_ still cuts an entry too large
// for a list line.
MemberPlan::MemberPlan(int64_t member_size)
    : capacity_(member_size == single_member ? INT64_MAX : member_size),
      part_limit_(std::min(capacity_, max_part_length)) {
    start_member();
}

void MemberPlan::add_entry(int64_t size) {
    const int32_t i = first_part_of_entry_.size();
    first_part_of_entry_.push_back(parts_.size());
    if (size <= part_limit_) {
        // Never an empty member: a member with no bytes yet holds any entry a part may be.
        if (size > capacity_ - used_) {
            start_member();
            used_ = 0;
        }
        add_part(i, 0, size, false, 0);
        used_ += size;
        return;
    }
    int64_t offset = 0;
    int64_t room = std::min(capacity_ - used_, part_limit_);
    if (room == 0) {
        start_member();
        room = part_limit_;
    }
    int32_t number = 0;
    // With members of 100 bytes, 60 of them used, an entry of 250 becomes parts of 40, 100, 100
    // and 10, and used_ ends at 10. A remainder equal to the room leaves the loop, so no empty
    // part follows.
    while (size - offset > room) {
        add_part(i, offset, room, true, number++);
        offset += room;
        start_member();
        room = part_limit_;
    }
    add_part(i, offset, size - offset, false, number);
    for (int32_t k = first_part_of_entry_[i]; k < parts_.size(); ++k) parts_[k].count = number + 1;
    used_ = size - offset;
}

int64_t MemberPlan::room_for_cut_entry() const {
    const int64_t room = std::min(capacity_ - used_, part_limit_);
    return room == 0 ? part_limit_ : room;
}

void MemberPlan::add_entry_part(int64_t length, bool continues, int32_t number) {
    if (number == 0) {
        first_part_of_entry_.push_back(parts_.size());
        entry_offset_ = 0;
        if (capacity_ - used_ == 0) start_member();
    } else {
        start_member();
    }
    const int32_t i = first_part_of_entry_.size() - 1;
    add_part(i, entry_offset_, length, continues, number);
    entry_offset_ += length;
    // The count is known with the last part.
    if (!continues) {
        for (int32_t k = first_part_of_entry_[i]; k < parts_.size(); ++k) parts_[k].count = number + 1;
    }
    // A later part begins its member, so its length is all that member holds. After a first part
    // that continues, the next call must bring part 1, which opens a new member.
    used_ = length;
}

void MemberPlan::start_member() {
    // Members are numbered in 32 bits.
    if (first_parts_.size() == INT32_MAX) fatal("Too many members for one archive");
    first_parts_.push_back(parts_.size());
}

void MemberPlan::add_part(int32_t entry, int64_t offset, int64_t length, bool continues, int32_t number) {
    parts_.push_back(PlannedPart{entry, offset, static_cast<int32_t>(length), continues, number, 1});
}

std::span<const PlannedPart> MemberPlan::parts_of(int32_t member) const {
    const int32_t first = first_parts_[member];
    const int32_t end = member + 1 < member_count() ? first_parts_[member + 1] : parts_.size();
    return {parts_.data() + first, static_cast<size_t>(end - first)};
}

int64_t MemberPlan::bytes_of(int32_t member) const {
    int64_t bytes = 0;
    for (const PlannedPart& part : parts_of(member)) bytes += part.length;
    return bytes;
}

int32_t MemberPlan::member_of_folder(int32_t position, int32_t& local) const {
    if (position >= first_part_of_entry_.size()) {
        const int32_t last = member_count() - 1;
        local = static_cast<int32_t>(parts_of(last).size());
        return last;
    }
    const int32_t part = first_part_of_entry_[position];
    const int32_t* begin = first_parts_.data();
    // The last member that begins at or before the part holds it: with members beginning at parts
    // 0, 2 and 3, part 2 gives member 1 and local 0.
    const int32_t member = static_cast<int32_t>(std::upper_bound(begin, begin + member_count(), part) - begin) - 1;
    local = part - first_parts_[member];
    return member;
}

}  // namespace zarvo
