// A fresh folder per test, removed with everything in it when the test ends, and small helpers
// for the files tests make in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace zarvo::testing {

using Bytes = std::vector<uint8_t>;

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // `relative` inside the folder.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool exists(const std::string& path);
// Creates the directory and any missing parents.
void make_dirs(const std::string& path);
// Creates a Unix socket bound at `path` (and closes it: the socket file stays).
void make_socket(const std::string& path);
// The names in a directory, sorted, hidden ones included; none for a directory that is not there.
std::vector<std::string> entries_of(const std::string& path);
// Bytes that look like text (letters, spaces, newlines), from a fixed seed: no E8/E9 call
// opcodes and no 0xFF, so they never look like x86 code or a JPEG marker.
Bytes text_like_bytes(size_t count, uint32_t seed);

// Counts (possibly overlapping) occurrences of `needle` in `haystack`.
size_t count_of(const std::string& haystack, const std::string& needle);

}  // namespace zarvo::testing
