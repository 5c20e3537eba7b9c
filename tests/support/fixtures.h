// The files the project ships for its tests, under tests/fixtures (each test program is given
// the folder as ZARVO_TEST_FIXTURES).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temporary_files.h"

namespace zarvo::testing {

// The bytes of the fixture at `relative` (as "jpeg/gray.jpg"); none, and a failure, when it
// cannot be read. No fixture is empty.
inline std::vector<uint8_t> fixture_bytes(const std::string& relative) {
    const std::string path = std::string(ZARVO_TEST_FIXTURES) + "/" + relative;
    const File file(std::fopen(path.c_str(), "rb"));
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    std::vector<uint8_t> bytes = contents(file.get());
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

}  // namespace zarvo::testing
