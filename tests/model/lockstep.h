// Lockstep runs: the same bytes coded and decoded in one process, with the predictor's
// probability of every bit and the models' messages recorded on both sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/archive_coder.h"
#include "model/core/model_context.h"
#include "model_test_support.h"
#include "support/temporary_files.h"

namespace zarvo::testing {

// One side's record of a run. The probabilities hold one entry per bit, eight per byte, most
// significant bit first; coded_size is set by encode() alone and stays 0 in a decoded run.
struct CodedRun {
    std::vector<int> probabilities;
    std::vector<uint8_t> bytes;
    std::string messages;
    long coded_size = 0;
};

inline CodedRun encode(const std::vector<uint8_t>& data, int level, std::FILE* archive) {
    ModelState state = state_for_level(level);
    CollectingSink messages;
    CodedRun run;
    {
        ArithmeticCoder coder(archive, state, best_kernel_set(), &messages);
        for (uint8_t c : data) {
            for (int k = 7; k >= 0; --k) {
                // Read before the bit is coded, so the entry is the prediction made without
                // knowing that bit; decode() samples at the same point, which keeps the two lists
                // comparable index by index.
                run.probabilities.push_back(coder.predictor().probability());
                coder.code_bit((c >> k) & 1);
            }
        }
        coder.finish();
    }
    std::fflush(archive);
    // The position equals the coded size only if the archive was empty and at its start on entry.
    run.coded_size = std::ftell(archive);
    run.bytes = data;
    run.messages = messages.collected;
    return run;
}

// The caller supplies n because encode() codes nothing but the data bits, with no length among
// them.
inline CodedRun decode(size_t n, int level, std::FILE* archive) {
    ModelState state = state_for_level(level);
    CollectingSink messages;
    CodedRun run;
    CodedDataReader coded(archive);
    ArithmeticCoder coder(coded, state, best_kernel_set(), &messages);
    for (size_t i = 0; i < n; ++i) {
        int c = 0;
        for (int k = 0; k < 8; ++k) {
            run.probabilities.push_back(coder.predictor().probability());
            // Rebuilds the byte from its top bit down: 0,1,0,0,0,0,0,1 gives 65.
            c = 2 * c + coder.code_bit();
        }
        run.bytes.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(coded.reads_past_end(), ArithmeticCoder::intact_reads_past_end);
    run.messages = messages.collected;
    return run;
}

// Compressor and decompressor must agree on the probability of every bit and on every message.
// Returns the compressor's run.
inline CodedRun expect_lockstep(const std::vector<uint8_t>& data, int level) {
    File archive(std::tmpfile());
    const CodedRun written = encode(data, level, archive.get());
    // Encoding leaves the position at the end, and a C stream needs repositioning between writing
    // and reading.
    std::rewind(archive.get());
    const CodedRun read = decode(data.size(), level, archive.get());
    EXPECT_GT(written.coded_size, 0);
    EXPECT_EQ(read.bytes, data) << "level " << level;
    EXPECT_EQ(read.messages, written.messages) << "level " << level;
    EXPECT_EQ(read.probabilities.size(), written.probabilities.size());
    // Bounded by the shorter list, since a size mismatch above does not end the test. Index 19
    // means byte 2, fourth bit from the top.
    for (size_t i = 0; i < read.probabilities.size() && i < written.probabilities.size(); ++i) {
        if (read.probabilities[i] != written.probabilities[i]) {
            ADD_FAILURE() << "first different probability at bit " << i << " level " << level;
            break;
        }
    }
    return written;
}

}  // namespace zarvo::testing
