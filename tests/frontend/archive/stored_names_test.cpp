#include "frontend/archive/stored_names.h"

#include <gtest/gtest.h>

#include <utility>

namespace zarvo {
namespace {

TEST(StoredNames, PlaceOnExtraction) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "f"},    {"./f", "f"},       {"a//b/./c", "a/b/c"}, {"./", ""},       {".", ""},
        {"a/./", "a"}, {".a/b.", ".a/b."}, {"..a", "..a"},        {"a\\b", "a\\b"},
    };
    for (const auto& [name, place] : cases) EXPECT_STREQ(c_str(place_of_stored_name(name)), place) << name;
}

}  // namespace
}  // namespace zarvo
