#include "frontend/archive/member_plan.h"

#include <algorithm>
#include <climits>

#include "base/fatal.h"

namespace zarvo {

MemberPlan::MemberPlan(std::span<const int64_t> sizes, int64_t member_size)
    : first_part_of_entry_(static_cast<int32_t>(sizes.size())) {
    const int64_t capacity = member_size == single_member ? INT64_MAX : member_size;
    const int64_t part_limit = std::min(capacity, max_part_length);
    start_member();
    int64_t used = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(sizes.size()); ++i) {
        const int64_t size = sizes[static_cast<size_t>(i)];
        first_part_of_entry_[i] = parts_.size();
        if (size <= part_limit) {
            // Never an empty member: a member with no bytes yet holds any entry a part may be.
            if (size > capacity - used) {
                start_member();
                used = 0;
            }
            add_part(i, 0, size, false, 0);
            used += size;
            continue;
        }
        int64_t offset = 0;
        int64_t room = std::min(capacity - used, part_limit);
        if (room == 0) {
            start_member();
            room = part_limit;
        }
        int32_t number = 0;
        while (size - offset > room) {
            add_part(i, offset, room, true, number++);
            offset += room;
            start_member();
            room = part_limit;
        }
        add_part(i, offset, size - offset, false, number);
        for (int32_t k = first_part_of_entry_[i]; k < parts_.size(); ++k) parts_[k].count = number + 1;
        used = size - offset;
    }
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
    const int32_t member = static_cast<int32_t>(std::upper_bound(begin, begin + member_count(), part) - begin) - 1;
    local = part - first_parts_[member];
    return member;
}

}  // namespace zarvo
