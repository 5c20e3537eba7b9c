#include "frontend/archive/member_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// A member as text: its parts, each "entry" for a whole entry, or "entry@offset+length" for a
// part, with ">" when the entry goes on in the next member.
std::vector<std::string> members_of(const MemberPlan& plan) {
    std::vector<std::string> members;
    for (int32_t m = 0; m < plan.member_count(); ++m) {
        std::string text;
        for (const PlannedPart& part : plan.parts_of(m)) {
            if (!text.empty()) text += " ";
            text += std::to_string(part.entry);
            const bool whole = part.offset == 0 && !part.continues;
            // Appended piece by piece: g++ 12 sees a false overlap in the chain of + (-Wrestrict).
            if (!whole)
                text.append("@").append(std::to_string(part.offset)).append("+").append(std::to_string(part.length));
            EXPECT_EQ(part.number + 1 == part.count, !part.continues) << text;
            if (part.continues) text += ">";
        }
        members.push_back(text);
    }
    return members;
}

// The plan of the same entries grown as a stream reader grows it, every entry read as though
// its size were unknown until it ended: parts as long as room_for_cut_entry(), then
// part_limit(), the last one what is left.
MemberPlan grown_plan(const std::vector<int64_t>& sizes, int64_t member_size) {
    MemberPlan plan(member_size);
    for (const int64_t size : sizes) {
        if (size <= plan.part_limit()) {
            plan.add_entry(size);
            continue;
        }
        int64_t left = size;
        int64_t length = plan.room_for_cut_entry();
        for (int32_t number = 0; left > 0; ++number) {
            length = std::min(length, left);
            left -= length;
            plan.add_entry_part(length, left > 0, number);
            length = plan.part_limit();
        }
    }
    return plan;
}

TEST(MemberPlan, CutsWhereTheRuleSays) {
    struct Case {
        const char* what;
        std::vector<int64_t> sizes;
        int64_t member_size;
        std::vector<std::string> members;
    };
    const int64_t big = int64_t{5} << 30;  // 5 GiB
    const Case cases[] = {
        {"below the member size: one member", {3, 4, 0, 2}, 10, {"0 1 2 3"}},
        {"no entries: one member", {}, 10, {""}},
        {"exactly full, then an empty entry still fits", {6, 4, 0, 1}, 10, {"0 1 2", "3"}},
        {"an entry that does not fit ends the member", {6, 5, 5, 9}, 10, {"0", "1 2", "3"}},
        {"an entry of the member size alone", {1, 10, 1}, 10, {"0", "1", "2"}},
        {"larger than the member size: fills what remains, then one part per member",
         {4, 25, 3},
         10,
         {"0 1@0+6>", "1@6+10>", "1@16+9", "2"}},
        {"a part may be one byte", {9, 12}, 10, {"0 1@0+1>", "1@1+10>", "1@11+1"}},
        {"parted from a full member", {10, 11}, 10, {"0", "1@0+10>", "1@10+1"}},
        {"the last part takes what follows while it fits", {15, 5, 1}, 10, {"0@0+10>", "0@10+5 1", "2"}},
        {"single member: nothing below 2 GiB is cut", {3, int64_t{1} << 30, max_part_length}, single_member, {"0 1 2"}},
        {"single member: 2 GiB and more is cut in parts the header can list",
         {1, big, 2},
         single_member,
         {"0 1@0+2147483647>", "1@2147483647+2147483647>", "1@4294967294+1073741826 2"}},
        {"a member size beyond the header's limit: parts stay below it",
         {big},
         int64_t{4} << 30,
         {"0@0+2147483647>", "0@2147483647+2147483647>", "0@4294967294+1073741826"}},
    };
    for (const Case& c : cases) {
        const MemberPlan plan(c.sizes, c.member_size);
        EXPECT_EQ(members_of(plan), c.members) << c.what;
        EXPECT_EQ(members_of(grown_plan(c.sizes, c.member_size)), c.members) << "grown: " << c.what;
        int64_t total = 0;
        for (int32_t m = 0; m < plan.member_count(); ++m) total += plan.bytes_of(m);
        int64_t expected = 0;
        for (int64_t size : c.sizes) expected += size;
        EXPECT_EQ(total, expected) << c.what;
    }
}

// A folder goes with the first entry after it, or with the last member when none follows.
TEST(MemberPlan, FoldersGoWithTheEntryAfterThem) {
    const MemberPlan plan(std::vector<int64_t>{6, 5, 0, 24, 1}, 10);
    // Members: "0", "1 2 3@0+5>", "3@5+10>", "3@15+9 4".
    struct Case {
        int32_t position;
        int32_t member;
        int32_t local;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 1, 2}, {4, 3, 1}, {5, 3, 2}};
    for (const Case& c : cases) {
        int32_t local = -1;
        EXPECT_EQ(plan.member_of_folder(c.position, local), c.member) << c.position;
        EXPECT_EQ(local, c.local) << c.position;
    }
}

}  // namespace
}  // namespace zarvo
