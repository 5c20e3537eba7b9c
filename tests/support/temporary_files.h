// Temporary files for the tests: one that closes itself, one made holding given bytes, and the
// bytes a file holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::testing {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding `bytes`, positioned at its start.
inline File file_with(const std::vector<uint8_t>& bytes) {
    File file(std::tmpfile());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

inline File file_with(const std::string& bytes) { return file_with(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

// All of the file's bytes, read from its start.
inline std::vector<uint8_t> contents(std::FILE* f) {
    std::vector<uint8_t> bytes;
    std::rewind(f);
    for (int c; (c = std::getc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

}  // namespace zarvo::testing
