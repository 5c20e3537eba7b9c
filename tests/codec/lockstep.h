// Lockstep runs: the same bytes coded and decoded in one process through the codec's sessions,
// with the probability of every bit (from each session's trace) and the models' messages
// recorded on both sides. The bytes are coded as a transformed stream whole, as they come.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/coding_session.h"
#include "model/core/model_context.h"
#include "support/temporary_files.h"

namespace zarvo::testing {

struct CodedRun {
    std::vector<int> probabilities;
    std::vector<uint8_t> bytes;
    std::string messages;
    long coded_size = 0;
};

// The 16-bit little-endian probabilities a session's trace holds, in order.
inline std::vector<int> traced_probabilities(std::FILE* trace) {
    std::vector<int> probabilities;
    std::rewind(trace);
    for (int lo, hi; (lo = std::getc(trace)) != EOF && (hi = std::getc(trace)) != EOF;) {
        probabilities.push_back(lo | hi << 8);
    }
    return probabilities;
}

// Codes `data` at `level` (1 to 9) into `archive`; `kernels` null for the best set.
inline CodedRun encode(const std::vector<uint8_t>& data, int level, std::FILE* archive,
                       const KernelSet* kernels = nullptr) {
    CollectingSink messages;
    File trace(std::tmpfile());
    {
        CodingSession session(level, CodingSetup{kernels, &messages, trace.get()});
        session.start(CoderMode::Compress, archive);
        for (uint8_t c : data) session.encode_byte(c);
        session.finish();
    }
    CodedRun run;
    std::fflush(archive);
    run.coded_size = std::ftell(archive);
    run.probabilities = traced_probabilities(trace.get());
    run.bytes = data;
    run.messages = messages.collected;
    return run;
}

// Decodes `n` bytes from `archive`, which must hold exactly their coded data.
inline CodedRun decode(size_t n, int level, std::FILE* archive) {
    CollectingSink messages;
    File trace(std::tmpfile());
    CodedRun run;
    {
        CodingSession session(level, CodingSetup{nullptr, &messages, trace.get()});
        session.start(CoderMode::Decompress, archive);
        for (size_t i = 0; i < n; ++i) run.bytes.push_back(static_cast<uint8_t>(session.decode_stream_byte()));
        EXPECT_EQ(session.coded_bytes_left_over(), 0) << "level " << level;
    }
    run.probabilities = traced_probabilities(trace.get());
    run.messages = messages.collected;
    return run;
}

// Compressor and decompressor must agree on the probability of every bit and on every message.
// Returns the compressor's run.
inline CodedRun expect_lockstep(const std::vector<uint8_t>& data, int level) {
    File archive(std::tmpfile());
    const CodedRun written = encode(data, level, archive.get());
    std::rewind(archive.get());
    const CodedRun read = decode(data.size(), level, archive.get());
    EXPECT_GT(written.coded_size, 0);
    EXPECT_EQ(read.bytes, data) << "level " << level;
    EXPECT_EQ(read.messages, written.messages) << "level " << level;
    EXPECT_EQ(written.probabilities.size(), 8 * data.size()) << "level " << level;
    EXPECT_EQ(read.probabilities.size(), written.probabilities.size());
    for (size_t i = 0; i < read.probabilities.size() && i < written.probabilities.size(); ++i) {
        if (read.probabilities[i] != written.probabilities[i]) {
            ADD_FAILURE() << "first different probability at bit " << i << " level " << level;
            break;
        }
    }
    return written;
}

}  // namespace zarvo::testing
