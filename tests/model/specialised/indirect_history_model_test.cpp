#include "model/specialised/indirect_history_model.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "model_harness.h"

namespace zarvo {
namespace {

using Harness = testing::ModelHarness<IndirectHistoryModel>;

std::array<uint32_t, 5> contexts_after(const std::string& text) {
    Harness h;
    h.feed(testing::bytes_of(text.c_str()));
    return h.model().contexts();
}

// f: the bytes that followed earlier occurrences of the last byte, above it; g: the bytes that
// followed the last pair, above the pair.
std::array<uint32_t, 5> from(uint32_t f, uint32_t g) { return {f & 0xFFFF, f & 0xFFFFFF, f, g & 0xFFFFFF, g}; }

TEST(IndirectHistoryModel, FollowersOfTheLastByteAndPair) {
    const struct {
        const char* text;
        std::array<uint32_t, 5> contexts;
    } cases[] = {
        // c followed the earlier b; the pair "ab" was followed by c.
        {"abcab", from(0x6362, 0x636162)},
        // The follower entry of a holds a a a, and the current a joins below them; the pair
        // "aa" was last followed by a, a (read after this byte's own entry was written).
        {"aaaa", from(0x61616161, 0x61616161)},
        // A byte never seen before: nothing above it.
        {"abcd", from(0x64, 0x6364)},
        // y followed x three times, and y followed the pair "zx" twice.
        {"xyzxyzxyzx", from(0x79797978, 0x79797A78)},
    };
    for (const auto& c : cases) EXPECT_EQ(contexts_after(c.text), c.contexts) << c.text;
}

}  // namespace
}  // namespace zarvo
