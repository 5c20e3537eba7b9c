// Files coded through the codec as a compression run codes them (one session, one segment coder
// for all files, each file through the transform and its check), and decoded back as extraction
// decodes them. Everything stays in this process and in temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/coding_session.h"
#include "codec/segment_coder.h"
#include "model/core/model_context.h"
#include "support/temporary_files.h"

namespace zarvo::testing {

using Bytes = std::vector<uint8_t>;

// What the caller of the segment coder heard.
class RecordedEvents final : public FileCodingEvents {
public:
    void progress(int64_t done) override { progress_at.push_back(done); }
    void transform_failed(const TransformFailure& failure) override { failures.push_back(failure); }

    std::vector<int64_t> progress_at;
    std::vector<TransformFailure> failures;
};

struct FileCodingRun {
    Bytes archive;                       // the coded data
    std::vector<CodedFile> files;        // what each file gave
    std::vector<RecordedEvents> events;  // per file
    std::string messages;                // the models'
};

// Codes the files open as `inputs`, in order, at `level`; `kernels` null for the best set.
inline FileCodingRun code_inputs(const std::vector<File>& inputs, int level, const KernelSet* kernels = nullptr) {
    FileCodingRun run;
    CollectingSink messages;
    File archive(std::tmpfile());
    {
        CodingSession session(level, CodingSetup{kernels, &messages, nullptr});
        session.start(CoderMode::Compress, archive.get());
        SegmentCoder coder(session);
        for (const File& input : inputs) {
            std::fseek(input.get(), 0, SEEK_END);
            const auto size = static_cast<int32_t>(std::ftell(input.get()));
            std::rewind(input.get());
            run.events.emplace_back();
            run.files.push_back(coder.code_file(input.get(), size, run.events.back()));
        }
        session.finish();
    }
    run.archive = contents(archive.get());
    run.messages = messages.collected;
    return run;
}

inline std::vector<File> inputs_of(const std::vector<Bytes>& files) {
    std::vector<File> inputs;
    for (const Bytes& bytes : files) inputs.push_back(file_with(bytes));
    return inputs;
}

inline FileCodingRun code_files(const std::vector<Bytes>& files, int level, const KernelSet* kernels = nullptr) {
    return code_inputs(inputs_of(files), level, kernels);
}

// Decodes files of `sizes` from `archive`, as extraction does. The coded data must end where the
// last file does.
inline std::vector<Bytes> decode_files(const Bytes& archive, const std::vector<size_t>& sizes, int level) {
    File coded = file_with(archive);
    CodingSession session(level);
    session.start(CoderMode::Decompress, CodedInput(coded.get(), static_cast<int64_t>(archive.size())));
    std::vector<Bytes> files;
    for (size_t size : sizes) {
        Bytes& bytes = files.emplace_back();
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(session.transform_decode()));
    }
    EXPECT_EQ(session.coded_bytes_left_over(), 0) << "level " << level;
    EXPECT_FALSE(session.decoder().damaged()) << "level " << level;
    return files;
}

inline std::vector<size_t> sizes_of(const std::vector<Bytes>& files) {
    std::vector<size_t> sizes;
    for (const Bytes& bytes : files) sizes.push_back(bytes.size());
    return sizes;
}

// x86-like code: calls with near targets among other bytes, which the transform rewrites.
inline Bytes x86_like_bytes(size_t count) {
    Bytes code;
    for (uint32_t k = 0; code.size() < count; ++k) {
        const uint32_t target = (k * 7919) % 4096;
        code.insert(code.end(),
                    {0xE8, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0, 0, 0x90, 0x48});
    }
    code.resize(count);
    return code;
}

}  // namespace zarvo::testing
