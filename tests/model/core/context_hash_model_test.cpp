#include "model/core/context_hash_model.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "model/kernel_set_tests.h"

namespace zarvo {
namespace {

constexpr int64_t small_table = 64 * 1024;

// Feeds whole bytes through one model with one fixed context per byte, the way the ensemble does.
class SingleContextDriver {
public:
    SingleContextDriver() : model(small_table, 1, random, best_kernel_set()), mixer(8, 1, 1, 0, best_kernel_set()) {}

    // `at_boundary` runs right after the contribution at bit position 0 (which applies the run
    // update of the previous byte) and at every later bit position with that position.
    template <typename Check>
    void code_byte(int value, uint32_t context, Check at_bit) {
        for (int bit_pos = 0; bit_pos < 8; ++bit_pos) {
            if (bit_pos == 0) model.add_context(context);
            model.contribute(mixer, partial_byte, bit_pos, last_byte, bit);
            at_bit(bit_pos);
            mixer.predict(bit);
            mixer.learn(bit);
            bit = (value >> (7 - bit_pos)) & 1;
            partial_byte = 2 * partial_byte + bit;
        }
        partial_byte = 1;
        last_byte = value;
    }

    void code_byte(int value, uint32_t context) {
        code_byte(value, context, [](int) {});
    }

    PseudoRandom random;
    ContextHashModel model;
    NeuralMixer mixer;
    int partial_byte = 1;
    int last_byte = 0;
    int bit = 0;
};

TEST(ContextHashModel, FreshBucketRecency) {
    PseudoRandom random;
    ContextHashModel model(small_table, 1, random, best_kernel_set());
    const uint32_t index = 5;
    auto hash_for = [&](uint16_t checksum) { return (uint32_t{checksum} << 16) + index - 1; };

    // Checksum 0 matches slot 0 of a fresh bucket at once.
    EXPECT_EQ(model.lookup(hash_for(0), 1), model.bucket(index).slots + 0);
    EXPECT_EQ(model.bucket(index).recency, 0);
    // Any other checksum takes slot 1: the zero recency byte protects slot 0.
    EXPECT_EQ(model.lookup(hash_for(77), 1), model.bucket(index).slots + 7);
    EXPECT_EQ(model.bucket(index).recency, 0xF1);
    // The next new checksum takes slot 0: 0xF1 protects only slot 1.
    EXPECT_EQ(model.lookup(hash_for(78), 1), model.bucket(index).slots + 0);
    EXPECT_EQ(model.bucket(index).recency, 0xF0);
    // Found again by the scan: recency records it, with the previous one in the high nibble.
    EXPECT_EQ(model.lookup(hash_for(77), 1), model.bucket(index).slots + 7);
    EXPECT_EQ(model.bucket(index).recency, 0x01);
}

TEST(ContextHashModel, ReplacementTakesTheLowestPriorityUnprotectedSlot) {
    PseudoRandom random;
    ContextHashModel model(small_table, 1, random, best_kernel_set());
    const uint32_t index = 9;
    auto hash_for = [&](uint16_t checksum) { return (uint32_t{checksum} << 16) + index - 1; };
    const HashBucket& bucket = model.bucket(index);
    // Seven different checksums fill the seven slots.
    for (uint16_t c = 100; c < 107; ++c) model.lookup(hash_for(c), 1);
    // Priorities (byte 0) by slot: the lowest among slots 2..6 is 4, at slots 3 and 5.
    const uint8_t priorities[7] = {0, 0, 9, 4, 7, 4, 5};
    for (int j = 0; j < 7; ++j) model.lookup(hash_for(bucket.checksums[j]), 1)[0] = priorities[j];
    // Slots 0 and 1 become the two most recent, which protects them despite priority 0.
    model.lookup(hash_for(bucket.checksums[1]), 1);
    model.lookup(hash_for(bucket.checksums[0]), 1);
    ASSERT_EQ(bucket.recency, 0x10);

    uint8_t* replaced = model.lookup(hash_for(999), 1);
    EXPECT_EQ(replaced, bucket.slots + 7 * 3);  // the first of the tied slots
    EXPECT_EQ(bucket.recency, 0xF3);
    EXPECT_EQ(bucket.checksums[3], 999);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(replaced[k], 0);
}

// Random priorities, with many ties and the ends 0 and 255, and every pair of recent slots (or
// none protected after a replacement): a new checksum takes the slot the plain rule names.
TEST(ContextHashModel, ReplacementMatchesThePlainRuleOnRandomBuckets) {
    PseudoRandom random;
    ContextHashModel model(small_table, 1, random, best_kernel_set());
    std::mt19937 rng(12);
    const uint8_t values[] = {0, 1, 2, 3, 3, 7, 200, 255, 255};
    uint16_t next_checksum = 1000;
    for (int trial = 0; trial < 2000; ++trial) {
        const uint32_t index = 1 + static_cast<uint32_t>(trial) % (model.bucket_count() - 1);
        auto hash_for = [&](uint16_t checksum) { return (uint32_t{checksum} << 16) + index - 1; };
        const HashBucket& bucket = model.bucket(index);
        for (int j = 0; j < 7; ++j) model.lookup(hash_for(next_checksum++), 1);
        for (int j = 0; j < 7; ++j)
            model.lookup(hash_for(bucket.checksums[j]), 1)[0] = values[rng() % std::size(values)];
        if (rng() % 4 != 0) {
            const int older = static_cast<int>(rng() % 7);
            const int newer = (older + 1 + static_cast<int>(rng() % 6)) % 7;
            model.lookup(hash_for(bucket.checksums[older]), 1);
            model.lookup(hash_for(bucket.checksums[newer]), 1);
        }
        const int recent = bucket.recency & 15, protected_slot = bucket.recency >> 4;
        int expected = -1;
        for (int k = 0; k < 7; ++k) {
            if (k == recent || k == protected_slot) continue;
            if (expected < 0 || bucket.slots[7 * k] < bucket.slots[7 * expected]) expected = k;
        }
        ASSERT_EQ(model.lookup(hash_for(next_checksum++), 1), bucket.slots + 7 * expected) << "trial " << trial;
    }
}

TEST(ContextHashModel, RunRecordSequence) {
    SingleContextDriver d;
    std::string counts;
    const std::string bytes = "aabbb";
    for (size_t i = 0; i <= bytes.size(); ++i) {
        d.code_byte(i < bytes.size() ? bytes[i] : 'x', 42, [&](int bit_pos) {
            if (bit_pos != 0 || i == 0) return;
            counts += std::to_string(d.model.run_record(0)[0]) + " ";
            EXPECT_EQ(d.model.run_record(0)[1], static_cast<uint8_t>(bytes[i - 1]));
        });
    }
    EXPECT_EQ(counts, "2 4 1 3 5 ");
}

TEST(ContextHashModel, NoInputsBeforeAnyContext) {
    PseudoRandom random;
    ContextHashModel model(small_table, 3, random, best_kernel_set());
    NeuralMixer mixer(8, 1, 1, 0, best_kernel_set());
    EXPECT_EQ(model.contribute(mixer, 1, 0, 0, 0), 0);
    EXPECT_EQ(mixer.input_count(), 0);
}

TEST(ContextHashModel, SecondOccurrenceFillsInTheFirstFollowingByte) {
    SingleContextDriver d;
    const int w = 0b10110100;
    d.code_byte(w, 7);     // context 7 followed by w: run count 2
    d.code_byte(0x33, 8);  // another context in between
    // Context 7 again, followed by w again: before each of bits 2..7 is coded, its history is the
    // single observation (state 1 or 2) of w's bit, filled in at the byte boundary.
    d.code_byte(w, 7, [&](int bit_pos) {
        if (bit_pos >= 2) {
            EXPECT_EQ(d.model.history_state(0), 1 + ((w >> (7 - bit_pos)) & 1)) << bit_pos;
        }
    });
}

}  // namespace
}  // namespace zarvo

namespace zarvo {
namespace {

// The model written plainly, one context after the other with every step in place, on a table of
// its own: the optimised model must give the same inputs, counts and table bytes at every bit.
class PlainContextModel {
public:
    PlainContextModel(int64_t bytes, int n, PseudoRandom& random)
        : buckets_(static_cast<size_t>(bytes >> 6)),
          n_(n),
          random_(random),
          estimators_(n),
          slot_(static_cast<size_t>(n)),
          lookup_slot_(static_cast<size_t>(n)),
          run_(static_cast<size_t>(n)),
          hashes_(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            slot_[i] = lookup_slot_[i] = buckets_[0].slot(0);
            run_[i] = buckets_[0].slot(0) + 3;
        }
    }

    void add_context(uint32_t cx) {
        if (set_ >= n_) return;
        const uint32_t i = static_cast<uint32_t>(set_);
        const uint32_t m = cx * 987654323u + i;
        hashes_[i] = ((m << 16) | (m >> 16)) * 123456791u + i;
        ++set_;
    }

    int contribute(std::vector<int>& inputs, int partial, int bit_pos, int last_byte, int bit) {
        int known = 0;
        for (int i = 0; i < set_; ++i) {
            if (slot_[i] != nullptr) *slot_[i] = static_cast<uint8_t>(advance_state(*slot_[i], bit, random_));
            if (bit_pos >= 2 && run_[i][0] == 0) {
                slot_[i] = nullptr;
            } else if (bit_pos == 1 || bit_pos == 3 || bit_pos == 6) {
                slot_[i] = lookup_slot_[i] + 1 + (partial & 1);
            } else if (bit_pos == 4 || bit_pos == 7) {
                slot_[i] = lookup_slot_[i] + 3 + (partial & 3);
            } else {
                uint8_t* found = lookup(hashes_[i], partial);
                lookup_slot_[i] = slot_[i] = found;
                if (bit_pos == 0) {
                    if (found[3] == 2) {
                        const int w = found[4];
                        auto b = [w](int k) { return (w >> k) & 1; };
                        uint8_t* f = lookup(hashes_[i], (w + 256) >> 6);
                        f[0] = static_cast<uint8_t>(1 + b(5));
                        f[1 + b(5)] = static_cast<uint8_t>(1 + b(4));
                        f[3 + 2 * b(5) + b(4)] = static_cast<uint8_t>(1 + b(3));
                        f = lookup(hashes_[i], (w + 256) >> 3);
                        f[0] = static_cast<uint8_t>(1 + b(2));
                        f[1 + b(2)] = static_cast<uint8_t>(1 + b(1));
                        f[3 + 2 * b(2) + b(1)] = static_cast<uint8_t>(1 + b(0));
                        lookup_slot_[i][6] = 0;
                    }
                    uint8_t* r = run_[i];
                    if (r[0] == 0) {
                        r[0] = 2, r[1] = static_cast<uint8_t>(last_byte);
                    } else if (r[1] != last_byte) {
                        r[0] = 1, r[1] = static_cast<uint8_t>(last_byte);
                    } else if (r[0] <= 253) {
                        r[0] = static_cast<uint8_t>(r[0] + 2);
                    }
                    run_[i] = found + 3;
                }
            }
            const int rc = run_[i][0], rb = run_[i][1];
            if (((rb + 256) >> (8 - bit_pos)) == partial) {
                const int e = (rb >> (7 - bit_pos)) & 1;
                inputs.push_back((2 * e - 1) * (scaled_log2(rc + 1) << (rc % 2 == 0 ? 3 : 2)));
            } else {
                inputs.push_back(0);
            }
            const int s = slot_[i] != nullptr ? *slot_[i] : 0;
            const int p = estimators_.predict(i, s, bit);
            const int n0 = zero_count(s), n1 = one_count(s);
            const int st = logit(p >> 4) >> 2, q = p >> 8;
            inputs.push_back(st);
            inputs.push_back(2 * q - 255);
            inputs.push_back(st * ((n0 == 0) - (n1 == 0)));
            inputs.push_back((n0 == 0 ? q : 0) - (n1 == 0 ? 255 - q : 0));
            inputs.push_back((n1 == 0 ? q : 0) - (n0 == 0 ? 255 - q : 0));
            if (s > 0) ++known;
        }
        if (bit_pos == 7) set_ = 0;
        return known;
    }

    const HashBucket& bucket(size_t i) const { return buckets_[i]; }

private:
    uint8_t* lookup(uint32_t h, int partial) {
        HashBucket& b = buckets_[(h + static_cast<uint32_t>(partial)) & (buckets_.size() - 1)];
        const uint16_t c = static_cast<uint16_t>(h >> 16);
        const int t = b.recency & 15;
        if (b.checksums[t] == c) return b.slot(t);
        int m = -1;
        for (int j = 0; j < 7; ++j) {
            if (b.checksums[j] == c) {
                b.recency = static_cast<uint8_t>(((b.recency << 4) | j) & 255);
                return b.slot(j);
            }
            if (j != t && j != (b.recency >> 4) && (m < 0 || b.slot(j)[0] < b.slot(m)[0])) m = j;
        }
        b.recency = static_cast<uint8_t>(0xF0 | m);
        b.checksums[m] = c;
        std::fill(b.slot(m), b.slot(m) + 7, uint8_t{0});
        return b.slot(m);
    }

    std::vector<HashBucket> buckets_;
    int n_;
    PseudoRandom& random_;
    StateEstimatorBank estimators_;
    std::vector<uint8_t*> slot_, lookup_slot_, run_;
    std::vector<uint32_t> hashes_;
    int set_ = 0;
};

class ContextHashModelKernels : public testing::PerKernelSet {};

// Tiny tables make contexts share buckets and slots, and lookups replace slots that other
// contexts still refer to: the cases where doing all table work first could go wrong. Every
// kernel set, with a count of contexts that leaves a short group for the vector kernels.
TEST_P(ContextHashModelKernels, MatchesThePlainModelOnCrowdedTables) {
    const KernelSet* const kernels = &this->kernels();
    for (const int64_t bytes : {int64_t{64}, int64_t{256}, int64_t{4096}}) {
        constexpr int contexts = 11;
        PseudoRandom random, plain_random;
        ContextHashModel model(bytes, contexts, random, *kernels);
        PlainContextModel plain(bytes, contexts, plain_random);
        NeuralMixer mixer(6 * contexts, 1, 1, 0, best_kernel_set());
        uint32_t seed = 1;
        int bit = 0, partial = 1, last_byte = 0;
        for (int byte = 0; byte < 3000; ++byte) {
            seed = seed * 1103515245u + 12345u;
            // Few distinct values per position, and runs of one byte, so contexts recur often.
            const int value = (seed >> 20) % 4 == 0 ? last_byte : static_cast<int>((seed >> 24) % 5) * 51;
            for (int bit_pos = 0; bit_pos < 8; ++bit_pos) {
                if (bit_pos == 0) {
                    for (int i = 0; i < contexts; ++i) {
                        const uint32_t cx = (static_cast<uint32_t>(last_byte) * (i + 1) + (seed >> (i * 3))) % 7;
                        model.add_context(cx);
                        plain.add_context(cx);
                    }
                }
                std::vector<int> expected;
                const int expected_known = plain.contribute(expected, partial, bit_pos, last_byte, bit);
                const int known = model.contribute(mixer, partial, bit_pos, last_byte, bit);
                ASSERT_EQ(known, expected_known)
                    << kernels->name << " " << bytes << " byte " << byte << " bit " << bit_pos;
                ASSERT_EQ(mixer.input_count(), static_cast<int>(expected.size()));
                for (size_t k = 0; k < expected.size(); ++k) {
                    ASSERT_EQ(mixer.inputs()[k], expected[k])
                        << kernels->name << " " << bytes << " byte " << byte << " input " << k;
                }
                ASSERT_EQ(random.index(), plain_random.index());
                mixer.learn(bit);
                bit = (value >> (7 - bit_pos)) & 1;
                partial = 2 * partial + bit;
            }
            partial = 1;
            last_byte = value;
            for (uint32_t b = 0; b < model.bucket_count(); ++b) {
                ASSERT_EQ(std::memcmp(&model.bucket(b), &plain.bucket(b), sizeof(HashBucket)), 0)
                    << kernels->name << " " << bytes << " bucket " << b << " after byte " << byte;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ContextHashModelKernels, ::testing::ValuesIn(testing::all_kernel_sets),
                         testing::kernel_set_test_name);

// A list added at once, in pieces or past the model's count, sets the same contexts as adding them
// one at a time: the same inputs every bit.
TEST(ContextHashModel, AddingAListEqualsAddingEachContext) {
    PseudoRandom random_one;
    PseudoRandom random_list;
    ContextHashModel one_at_a_time(small_table, 3, random_one, best_kernel_set());
    ContextHashModel as_lists(small_table, 3, random_list, best_kernel_set());
    NeuralMixer mixer_one(24, 1, 1, 0, best_kernel_set());
    NeuralMixer mixer_list(24, 1, 1, 0, best_kernel_set());
    const std::string text = "abracadabra, abracadabra, abracadabra";
    int partial_byte = 1;
    int last_byte = 0;
    int bit = 0;
    for (size_t p = 0; p < text.size(); ++p) {
        const uint32_t c1 = static_cast<uint8_t>(last_byte);
        const uint32_t c2 = p >= 2 ? static_cast<uint8_t>(text[p - 2]) : 0;
        const std::array<uint32_t, 4> contexts = {0, c1, c1 | (c2 << 8), 12345};
        for (uint32_t cx : contexts) one_at_a_time.add_context(cx);
        if (p % 2 == 0) {
            as_lists.add_contexts(contexts);
        } else {
            as_lists.add_contexts(std::array<uint32_t, 1>{contexts[0]});
            as_lists.add_contexts(std::array<uint32_t, 3>{contexts[1], contexts[2], contexts[3]});
        }
        ASSERT_EQ(as_lists.contexts_set(), 3);
        ASSERT_EQ(one_at_a_time.contexts_set(), 3);
        const int value = static_cast<uint8_t>(text[p]);
        for (int bit_pos = 0; bit_pos < 8; ++bit_pos) {
            const int order_one = one_at_a_time.contribute(mixer_one, partial_byte, bit_pos, last_byte, bit);
            const int order_list = as_lists.contribute(mixer_list, partial_byte, bit_pos, last_byte, bit);
            ASSERT_EQ(order_one, order_list);
            ASSERT_EQ(mixer_one.input_count(), mixer_list.input_count());
            for (int i = 0; i < mixer_one.input_count(); ++i) ASSERT_EQ(mixer_one.inputs()[i], mixer_list.inputs()[i]);
            mixer_one.predict(bit);
            mixer_list.predict(bit);
            mixer_one.learn(bit);
            mixer_list.learn(bit);
            bit = (value >> (7 - bit_pos)) & 1;
            partial_byte = 2 * partial_byte + bit;
        }
        partial_byte = 1;
        last_byte = value;
    }
}

}  // namespace
}  // namespace zarvo
