// What the fuzz targets share: a scratch folder per input, whole-file reads and writes, running a
// zarvo command line in this process, and the check that turns a broken promise into a crash
// the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::fuzzing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

void write_file(const std::string& path, const uint8_t* data, size_t size);
inline void write_file(const std::string& path, const Bytes& bytes) { write_file(path, bytes.data(), bytes.size()); }
// The file's bytes; `found` false when it cannot be opened.
Bytes read_file(const std::string& path, bool& found);

// A failed check names itself on standard error and traps, which the fuzzer reports as a crash
// with the input that caused it.
[[noreturn]] void check_failed(const char* what, const char* file, int line);

}  // namespace zarvo::fuzzing

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::zarvo::fuzzing::check_failed(#condition, __FILE__, __LINE__))
