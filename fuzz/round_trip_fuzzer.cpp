// Round trip of arbitrary bytes: two files (the input cut at two thirds) compressed at levels 0
// and 1, extracted, and required to come back byte for byte with every run reporting success.
// This drives block detection, the x86 transform and its check, and the models over hostile data.
#include <cstdint>
#include <string>

#include "base/memory_accounting.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    ScratchFolder folder;
    const size_t cut = size * 2 / 3;
    const Bytes first(data, data + cut);
    const Bytes second(data + cut, data + size);
    const std::string first_path = folder / "a";
    const std::string second_path = folder / "b";
    write_file(first_path, first);
    write_file(second_path, second);

    const int64_t used_before = zarvo::memory_used();
    for (const std::string level : {"0", "1"}) {
        const std::string archive = folder / ("level" + level);
        FUZZ_CHECK(run_zarvo({"-" + level, archive, first_path, second_path}) == 0);
        const std::string out = folder / ("out" + level);
        FUZZ_CHECK(run_zarvo({"-d", archive + ".zarvo", out}) == 0);
        bool found = false;
        FUZZ_CHECK(read_file(out + "/a", found) == first && found);
        FUZZ_CHECK(read_file(out + "/b", found) == second && found);
    }
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    return 0;
}
