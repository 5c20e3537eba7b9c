// Extraction of arbitrary archive bytes: header parsing, decoding at levels 0 to 2, and, on a
// second run into the same folder, comparison with the files the first run wrote.
//
// The level in the header is brought into 0..2 so that a run stays near 30 MB, and archives that
// list more than a few hundred files or more bytes than a few fuzzer inputs' worth are passed
// over: their listed sizes, not their bytes, set the work (up to some 50 stream bytes per listed
// byte in a hostile stream), and decoding more proves nothing a smaller listing does not.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/fatal.h"
#include "base/memory_accounting.h"
#include "frontend/archive_header.h"
#include "frontend/file_handle.h"
#include "fuzz_support.h"

namespace zarvo::fuzzing {
namespace {

constexpr int32_t max_files = 256;
// Under the sanitizers the models decode some 30 KB a second, a stored stream far more.
constexpr int64_t max_listed_bytes_stored = 1 << 16;
constexpr int64_t max_listed_bytes_coded = 1 << 11;
constexpr int magic_length = sizeof(header_magic) - 1;

// The raw index of the level character: the first line's eighth character once CRs, which the
// header reader drops wherever they are, are left out. None when the line is shorter.
std::optional<size_t> level_index(const Bytes& archive) {
    int stored = 0;
    for (size_t i = 0; i < archive.size(); ++i) {
        const uint8_t c = archive[i];
        if (c == '\n' || c == static_cast<uint8_t>(header_end)) break;
        if (c == '\r') continue;
        if (stored == magic_length) return i;
        ++stored;
    }
    return std::nullopt;
}

// Rewrites any level character into '0'..'2'; false when the header names no level (it would
// then be extracted at the default level).
bool clamp_level(Bytes& archive) {
    const std::optional<size_t> at = level_index(archive);
    if (!at) return false;
    uint8_t& level = archive[*at];
    if (level < '0' || level > '2') level = static_cast<uint8_t>('0' + level % 3);
    return true;
}

// Whether the listing is small enough to decode quickly. A header the reader rejects is
// small: the run ends right there.
bool small_listing(const std::string& path) {
    FileHandle archive(std::fopen(path.c_str(), "rb"));
    FUZZ_CHECK(archive != nullptr);
    try {
        HeaderLineReader reader;
        const HeaderSummary summary = read_header_summary(archive.get(), path.c_str(), reader);
        if (summary.file_count > max_files) return false;
        const StoredFiles stored = parse_header(archive.get(), path.c_str(), summary.file_count);
        int64_t listed = 0;
        for (int32_t i = 0; i < summary.file_count; ++i) listed += stored.sizes[i] > 0 ? stored.sizes[i] : 0;
        return listed <= (summary.level == 0 ? max_listed_bytes_stored : max_listed_bytes_coded);
    } catch (const FatalError&) {
        return true;
    }
}

}  // namespace
}  // namespace zarvo::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    Bytes archive(data, data + size);
    if (!clamp_level(archive)) return 0;
    ScratchFolder folder;
    const std::string archive_path = folder / "fuzz.zarvo";
    write_file(archive_path, archive);
    if (!small_listing(archive_path)) return 0;

    const int64_t used_before = zarvo::memory_used();
    const std::string out = folder / "out";
    const int first = run_zarvo({"-d", archive_path, out});
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    const int second = run_zarvo({"-d", archive_path, out});
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    FUZZ_CHECK(first >= 0 && first <= 2 && second >= 0 && second <= 2);
    // Decoding is deterministic: files the first run extracted in full compare as identical.
    if (first == 0) FUZZ_CHECK(second == 0);
    return 0;
}
