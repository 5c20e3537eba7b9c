/*
 * Gives each fuzz input its own folder and whole-file I/O: a failed write or folder creation ends
 * the process, while a file that cannot be opened for reading is only reported to the caller.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zarvo::fuzzing {

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zarvo-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        std::abort();
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (size > 0) FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    // Buffered bytes may be written only here, so a failed close means a failed write.
    FUZZ_CHECK(std::fclose(file) == 0);
}

Bytes read_file(const std::string& path, bool& found) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    found = file != nullptr;
    if (!found) return bytes;
    // c is an int so that a 0xFF byte stays distinct from EOF.
    for (int c; (c = std::getc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    __builtin_trap();
}

}  // namespace zarvo::fuzzing
