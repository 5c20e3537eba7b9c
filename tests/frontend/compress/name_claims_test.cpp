#include "frontend/compress/name_claims.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarvo {
namespace {

platform::FileIdentity identity(uint64_t inode) { return {7, inode}; }

const platform::FileIdentity* find(const StoredNameIndex& index, const std::string& name) {
    const NameClaim* claim = index.find(name.data(), static_cast<int32_t>(name.size()));
    return claim != nullptr ? &claim->identity : nullptr;
}

// Enough names to grow the table several times; every one is found with its own file, and
// names that are prefixes or extensions of listed ones are not.
TEST(StoredNameIndex, FindsEveryNameWithItsFileAfterGrowing) {
    StoredNameIndex index;
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("dir" + std::to_string(i % 37) + "/file" + std::to_string(i));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(find(index, names[i]), nullptr) << names[i];
        index.add(names[i].data(), static_cast<int32_t>(names[i].size()), NameClaim{identity(i)});
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const platform::FileIdentity* found = find(index, names[i]);
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_EQ(*found, identity(i)) << names[i];
    }
    for (const std::string& other : {std::string("dir1/file"), std::string("dir1/file10"), std::string("dir1/file1 "),
                                     std::string("DIR1/file1"), std::string()}) {
        EXPECT_EQ(find(index, other), nullptr) << other;
    }
}

// Only the given bytes count: a name is found from inside a longer text, like a header line.
TEST(StoredNameIndex, NamesAreTheirBytesNotTheirTerminator) {
    StoredNameIndex index;
    const std::string line = "a/b\r\nmore";
    index.add(line.data(), 3, NameClaim{identity(1)});
    ASSERT_NE(find(index, "a/b"), nullptr);
    EXPECT_EQ(find(index, "a/b\r"), nullptr);
    const std::string with_zero("x\0y", 3);
    index.add(with_zero.data(), 3, NameClaim{identity(2)});
    EXPECT_EQ(find(index, "x"), nullptr);
    ASSERT_NE(find(index, with_zero), nullptr);
    EXPECT_EQ(*find(index, with_zero), identity(2));
}

// Entries are claimed in listing order; each line says whether the next one may join, and
// whether it is the same entry again in the place it holds.
TEST(StoredNameClaims, EntriesThatWouldMeetOnExtractionAreRefused) {
    struct Step {
        const char* name;
        EntryKind kind;
        uint64_t inode;
        bool accepted;
        bool again;
    };
    // clang-format off
    const Step steps[] = {
        {"f",       EntryKind::File,   1,  true,  false},
        {"f",       EntryKind::File,   1,  true,  true},   // the same file twice
        {"./f",     EntryKind::File,   1,  true,  true},   // and in the same place
        {"./f",     EntryKind::File,   2,  false, false},  // another file in the same place
        {"f",       EntryKind::Link,   3,  false, false},
        {"f",       EntryKind::Folder, 4,  false, false},
        {"f/g",     EntryKind::File,   5,  false, false},  // needs the file f as a folder
        {"d",       EntryKind::Folder, 6,  true,  false},
        {"d/./e",   EntryKind::File,   7,  true,  false},
        {"d",       EntryKind::Folder, 8,  true,  false},  // folders of one name merge
        {"d",       EntryKind::Folder, 6,  true,  true},   // the first of them again
        {"d",       EntryKind::File,   9,  false, false},  // a folder of other entries
        {"d/e/x",   EntryKind::Link,   10, false, false},
        {"n/e/s/t", EntryKind::Link,   11, true,  false},
        {"n/e",     EntryKind::File,   12, false, false},  // a folder on the way to n/e/s/t
        {"n/e/s",   EntryKind::Folder, 13, true,  false},
        {".",       EntryKind::Folder, 14, true,  false},  // the output folder itself
        {"./.",     EntryKind::File,   15, false, false},
    };
    // clang-format on
    StoredNameClaims claims;
    for (const Step& step : steps) {
        const Claim claim = claims.claim(step.name, step.kind, identity(step.inode));
        EXPECT_EQ(claim.refusal == nullptr, step.accepted) << step.name << " " << step.inode;
        EXPECT_EQ(claim.again, step.again) << step.name << " " << step.inode;
    }
}

// A substitute replaces each byte the header cannot hold, and nothing else, and takes a place no
// true name or earlier substitute took, nor one a folder of theirs needs.
TEST(StoredNameClaims, SubstitutesTakeFreePlacesOnly) {
    StoredNameClaims claims;
    for (const char* name : {"a?b", "d?/f", "x\ny/z", "m\tn", "m?n", "m_n", "m#n"}) {
        ASSERT_EQ(claims.claim(name, EntryKind::File, identity(1)).refusal, nullptr) << name;
    }
    struct Case {
        const char* true_name;
        const char* substitute;
    };
    const Case cases[] = {
        {"a\nb", "a_b"},        // "a?b" is a file
        {"d\r", "d_"},          // "d?" is needed as a folder
        {"x\ny/w", "x?y/w"},    // another name in the same folder as a substitute would have it
        {"m\tn", "m%n"},        // "m?n", "m_n" and "m#n" are taken
        {"t\x1a\t\r", "t???"},  // every one of them
        {"t\x1a\t\r", "t___"},  // a second one of the same true name
    };
    for (const Case& c : cases) {
        Text substitute;
        ASSERT_TRUE(claims.claim_substitute(c.true_name, EntryKind::File, identity(2), substitute)) << c.true_name;
        EXPECT_STREQ(substitute.data(), c.substitute) << c.true_name;
    }
    // Once each byte alone is taken at every place, places get mixes.
    StoredNameClaims crowded;
    Text substitute;
    for (int k = 0; k < 80; ++k)
        ASSERT_TRUE(crowded.claim_substitute("p\n\n", EntryKind::File, identity(3), substitute));
    EXPECT_EQ(std::strlen(substitute.data()), 3u);
}

}  // namespace
}  // namespace zarvo
