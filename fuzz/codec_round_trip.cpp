/*
 * Codes byte buffers into a temporary file with one session, then decodes that file with a second
 * session and compares byte by byte. The two halves share only the temporary file, the level and
 * the order of the buffers. No sizes are written by this code, so the decoding side takes each
 * file's length from the same list.
 */
#include "codec_round_trip.h"

#include <cstdio>
#include <memory>

#include "base/crc32c.h"
#include "base/memory_accounting.h"
#include "codec/coding_session.h"
#include "codec/segment_coder.h"
#include "model/core/model_context.h"

namespace zarvo::fuzzing {

namespace {

struct FileCloser {
    // unique_ptr skips its deleter when it holds null, so a failed tmpfile never reaches fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File file_with(const Bytes& bytes) {
    File file(std::tmpfile());
    FUZZ_CHECK(file != nullptr);
    // data() of an empty vector may be null, so fwrite is left out for an empty file.
    if (!bytes.empty()) FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size());
    FUZZ_CHECK(std::fflush(file.get()) == 0);
    std::rewind(file.get());
    return file;
}

// Neither progress nor a failed check is a fault: a segment whose check fails is stored plainly.
class IgnoredEvents final : public FileCodingEvents {
public:
    void progress(int64_t) override {}
    void transform_failed(const TransformFailure&) override {}
};

void code(const std::vector<Bytes>& files, int level, std::FILE* archive) {
    DiscardingSink messages;
    CodingSession session(level, CodingSetup{nullptr, &messages, nullptr});
    session.start(CoderMode::Compress, archive);
    SegmentCoder coder(session);
    IgnoredEvents events;
    for (const Bytes& bytes : files) {
        const File input = file_with(bytes);
        const CodedFile coded = coder.code_file(input.get(), static_cast<int32_t>(bytes.size()), events);
        FUZZ_CHECK(!coded.shrank);
        FUZZ_CHECK(coded.crc == crc32c(bytes.data(), bytes.size()));
    }
    // The session has to finish before the flush, and both before the caller reads the file
    // position as the coded length.
    session.finish();
    FUZZ_CHECK(std::fflush(archive) == 0);
}

// Each file comes back exactly and ends at a block boundary; the stream shows no damage, and the
// coded data ends where the last file does.
void decode(const std::vector<Bytes>& files, int level, std::FILE* archive, int64_t coded_length) {
    DiscardingSink messages;
    CodingSession session(level, CodingSetup{nullptr, &messages, nullptr});
    session.start(CoderMode::Decompress, CodedInput(archive, coded_length));
    for (const Bytes& bytes : files) {
        for (const uint8_t byte : bytes) FUZZ_CHECK(session.transform_decode() == byte);
        // An empty file makes no decode call, so it has no block end to check.
        FUZZ_CHECK(bytes.empty() || session.decoder().at_block_boundary());
    }
    FUZZ_CHECK(!session.decoder().damaged());
    FUZZ_CHECK(!session.read_past_intact_end());
    FUZZ_CHECK(session.coded_bytes_left_over() == 0);
}

}  // namespace

void check_codec_round_trip(const std::vector<Bytes>& files, int level) {
    // Both sessions are locals of code() and decode(), so their memory must be given back before
    // the final comparison.
    const int64_t used_before = memory_used();
    const File archive(std::tmpfile());
    FUZZ_CHECK(archive != nullptr);
    code(files, level, archive.get());
    // Coding starts at offset 0, so the position is the length; rewinding first would make it 0.
    const int64_t coded_length = ftello(archive.get());
    std::rewind(archive.get());
    decode(files, level, archive.get(), coded_length);
    FUZZ_CHECK(memory_used() == used_before);
}

}  // namespace zarvo::fuzzing
