#include "model/core/kernel_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/core/kernels/cpu_features.h"
#include "model/core/probability.h"
#include "model/kernel_set_tests.h"

namespace zarvo {
namespace {

constexpr int kMaxLength = 512;
constexpr int kGuard = 32;
constexpr int16_t kSentinel = 0x5A5A;

int padded(int n) { return (n + 7) & ~7; }

// 32-byte aligned storage; an offset of 8 elements gives an array that is 16-byte aligned but
// not 32-byte aligned, as the mixer's arrays may be. Everything past the padded length is a
// sentinel, so a kernel that reads or writes too far shows it.
struct Lanes {
    alignas(32) std::array<int16_t, kMaxLength + 8 + kGuard> storage{};
    int offset = 0;

    explicit Lanes(int offset_elements) : offset(offset_elements) { storage.fill(kSentinel); }
    int16_t* data() { return storage.data() + offset; }
    const int16_t* data() const { return storage.data() + offset; }
};

// ---- The reference itself, against values worked out by hand.

struct SumCase {
    const char* what;
    std::vector<int16_t> x, w;
    int32_t expected;
};

TEST(ScalarMixerKernels, WeightedSumHandComputed) {
    const std::vector<int16_t> ones(8, 1);
    const std::vector<int16_t> min16(8, INT16_MIN);
    const SumCase cases[] = {
        // 200 >> 8 is 0 in every pair, where shifting the total (1600) would give 6.
        {"shift per pair", ones, std::vector<int16_t>(8, 100), 0},
        {"pairs of 256", ones, std::vector<int16_t>(8, 128), 4},
        {"arithmetic shift floors", {-1, 0, 0, 0, 0, 0, 0, 0}, ones, -1},
        // Pairs 2000000 >> 8 = 7812, -270000 >> 8 = -1055, 0, 7000 >> 8 = 27.
        {"mixed signs", {1000, -2000, 300, 0, 0, 0, 0, 7}, {3000, 500, -900, 0, 0, 0, 0, 1000}, 6784},
        // (-32768)² · 2 = 2^31 wraps to -2^31 in each pair; four pairs of -2^23.
        {"pair sum wraps", min16, min16, -33554432},
        // 2 · 32767² = 2147352578 just fits; >> 8 = 8388096 per pair.
        {"largest positive pairs", std::vector<int16_t>(8, INT16_MAX), std::vector<int16_t>(8, INT16_MAX), 33552384},
    };
    for (const SumCase& c : cases) {
        Lanes x(0), w(0);
        std::copy(c.x.begin(), c.x.end(), x.data());
        std::copy(c.w.begin(), c.w.end(), w.data());
        EXPECT_EQ(scalar_kernel_set().weighted_sum(x.data(), w.data(), 8), c.expected) << c.what;
    }
}

struct AdjustCase {
    const char* what;
    int16_t x, w;
    int err;
    int16_t expected;
};

TEST(ScalarMixerKernels, AdjustWeightsHandComputed) {
    const AdjustCase cases[] = {
        // 2·20000 saturates at 32767: (32767·28665) >> 16 = 14332, (14332 + 1) >> 1 = 7166,
        // where the unsaturated doubling would give 8748.
        {"doubling saturates", 20000, 0, 28665, 7166},
        {"weight at the top stays", 20000, INT16_MAX, 28665, INT16_MAX},
        {"weight at the bottom stays", 20000, INT16_MIN, -28665, INT16_MIN},
        {"zero input leaves the weight", 0, 1234, -32768, 1234},
        // 3·32767/65536 = 1.49998 and -3·32767/65536 round to 1 and -1.
        {"rounds to nearest up", 3, 0, 32767, 1},
        {"rounds to nearest down", -3, 0, 32767, -1},
        {"small product rounds to 0", -1, 10, 32767, 10},
        // -32768 doubled stays -32768; (-32768·-32768) >> 16 = 16384, step 8192.
        {"both at the minimum", INT16_MIN, 0, INT16_MIN, 8192},
        {"step saturates the sum", INT16_MIN, 30000, INT16_MIN, INT16_MAX},
        {"negative step", INT16_MIN, -30000, INT16_MAX, INT16_MIN},
        // The error is used as a 16-bit value: 32768 is -32768.
        {"error truncated to 16 bits", INT16_MIN, 0, 32768, 8192},
    };
    for (const AdjustCase& c : cases) {
        Lanes x(0), w(0);
        std::fill(x.data(), x.data() + 8, c.x);
        std::fill(w.data(), w.data() + 8, c.w);
        scalar_kernel_set().adjust_weights(x.data(), w.data(), 8, c.err);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(w.data()[i], c.expected) << c.what << " lane " << i;
    }
}

// ---- Every kernel (vector ones included) on the cases the mixer meets.

class MixerKernelsTest : public testing::PerKernelSet {};

// Five inputs are padded with three zeros: the padded lanes add nothing and their weights stay.
TEST_P(MixerKernelsTest, PaddingLanesAreInertAndUntouched) {
    Lanes x(0), w(0);
    const int16_t inputs[8] = {1000, -2000, 3000, -4000, 5000, 0, 0, 0};
    std::copy(inputs, inputs + 8, x.data());
    std::fill(w.data(), w.data() + 8, 8192);
    // Pairs (1000 - 2000) · 32, (3000 - 4000) · 32, 5000 · 32 and a zero pair.
    EXPECT_EQ(kernels_->weighted_sum(x.data(), w.data(), 5), 96000);
    kernels_->adjust_weights(x.data(), w.data(), 5, 28665);
    for (int i = 0; i < 5; ++i) EXPECT_NE(w.data()[i], 8192) << "lane " << i;
    for (int i = 5; i < 8; ++i) EXPECT_EQ(w.data()[i], 8192) << "lane " << i;
}

TEST_P(MixerKernelsTest, SaturationCases) {
    Lanes x(8), w(8);
    std::fill(x.data(), x.data() + 16, int16_t{20000});
    std::fill(w.data(), w.data() + 8, int16_t{0});
    std::fill(w.data() + 8, w.data() + 16, INT16_MAX);
    kernels_->adjust_weights(x.data(), w.data(), 16, 28665);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w.data()[i], 7166) << "lane " << i;
    for (int i = 8; i < 16; ++i) EXPECT_EQ(w.data()[i], INT16_MAX) << "lane " << i;
}

// ---- Every kernel against the reference, every length, random and saturating data.

enum class Fill { Random, Extremes, AllMinimum, AllMaximum };

void fill_lanes(Fill fill, std::mt19937& rng, int16_t* p, int count) {
    // clang-format off
    static constexpr int16_t kExtremes[] = {INT16_MIN, INT16_MIN + 1, -20000, -1, 0,
                                            1,         16384,         20000,  INT16_MAX - 1, INT16_MAX};
    // clang-format on
    std::uniform_int_distribution<int> any(INT16_MIN, INT16_MAX);
    std::uniform_int_distribution<int> pick(0, std::size(kExtremes) - 1);
    for (int i = 0; i < count; ++i) {
        switch (fill) {
            case Fill::Random: p[i] = static_cast<int16_t>(any(rng)); break;
            case Fill::Extremes: p[i] = kExtremes[pick(rng)]; break;
            case Fill::AllMinimum: p[i] = INT16_MIN; break;
            case Fill::AllMaximum: p[i] = INT16_MAX; break;
        }
    }
}

struct Data {
    Fill x, w;
    const char* what;
};

constexpr Data kData[] = {
    {Fill::Random, Fill::Random, "random"},
    {Fill::Extremes, Fill::Extremes, "extremes"},
    {Fill::AllMinimum, Fill::AllMinimum, "all -32768 (every pair wraps)"},
    {Fill::AllMaximum, Fill::Extremes, "inputs 32767, extreme weights"},
    {Fill::Extremes, Fill::AllMaximum, "extreme inputs, weights 32767"},
};
constexpr int kErrors[] = {28665, -28665, INT16_MAX, INT16_MIN, -INT16_MAX, 1, -1, 0};
constexpr int kOffsets[] = {0, 8};

TEST_P(MixerKernelsTest, MatchesReferenceAtEveryLength) {
    const KernelSet& reference = scalar_kernel_set();
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> random_error(-28665, 28665);
    for (const Data& data : kData) {
        for (int offset : kOffsets) {
            for (int n = 1; n <= kMaxLength; ++n) {
                const int length = padded(n);
                Lanes x(offset), w(offset);
                fill_lanes(data.x, rng, x.data(), length);
                fill_lanes(data.w, rng, w.data(), length);
                const std::string where =
                    std::string(data.what) + ", n " + std::to_string(n) + ", offset " + std::to_string(offset);
                ASSERT_EQ(kernels_->weighted_sum(x.data(), w.data(), n), reference.weighted_sum(x.data(), w.data(), n))
                    << where;
                for (int err : {kErrors[n % std::size(kErrors)], random_error(rng)}) {
                    Lanes expected = w;
                    reference.adjust_weights(x.data(), expected.data(), n, err);
                    kernels_->adjust_weights(x.data(), w.data(), n, err);
                    // The whole storage, guard included: nothing may be written past the length.
                    ASSERT_EQ(w.storage, expected.storage) << where << ", err " << err;
                }
            }
        }
    }
}

// Several sets in one pass give, set by set, what the single-set reference gives: for one to six
// sets (beyond four the kernels make a second pass), every length, and a set named twice, which
// must be trained twice in order.
TEST_P(MixerKernelsTest, FusedSetsMatchTheReferenceSetBySet) {
    const KernelSet& reference = scalar_kernel_set();
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> random_error(-28665, 28665);
    constexpr int kMaxSets = 6;
    for (const Data& data : kData) {
        for (int n = 1; n <= kMaxLength; n += (n < 40 ? 1 : 13)) {
            for (int sets = 1; sets <= kMaxSets; ++sets) {
                const int length = padded(n);
                Lanes x(8);
                fill_lanes(data.x, rng, x.data(), length);
                std::vector<Lanes> w(kMaxSets, Lanes(8));
                for (Lanes& set : w) fill_lanes(data.w, rng, set.data(), length);
                std::vector<Lanes> expected = w;
                int16_t* got_sets[kMaxSets];
                int16_t* expected_sets[kMaxSets];
                int errs[kMaxSets];
                for (int k = 0; k < sets; ++k) {
                    // The last set repeats the first when there are three or more.
                    const int which = (sets >= 3 && k == sets - 1) ? 0 : k;
                    got_sets[k] = w[static_cast<size_t>(which)].data();
                    expected_sets[k] = expected[static_cast<size_t>(which)].data();
                    errs[k] = k % 2 ? kErrors[(n + k) % std::size(kErrors)] : random_error(rng);
                }
                const std::string where =
                    std::string(data.what) + ", n " + std::to_string(n) + ", sets " + std::to_string(sets);
                int32_t got_sums[kMaxSets], expected_sums[kMaxSets];
                kernels_->weighted_sums(x.data(), got_sets, sets, n, got_sums);
                reference.weighted_sums(x.data(), expected_sets, sets, n, expected_sums);
                for (int k = 0; k < sets; ++k) {
                    ASSERT_EQ(got_sums[k], reference.weighted_sum(x.data(), expected_sets[k], n)) << where;
                    ASSERT_EQ(got_sums[k], expected_sums[k]) << where;
                }
                kernels_->adjust_weight_sets(x.data(), got_sets, sets, n, errs);
                for (int k = 0; k < sets; ++k) reference.adjust_weights(x.data(), expected_sets[k], n, errs[k]);
                for (int k = 0; k < kMaxSets; ++k) {
                    ASSERT_EQ(w[static_cast<size_t>(k)].storage, expected[static_cast<size_t>(k)].storage)
                        << where << ", set " << k;
                }
            }
        }
    }
}

// A second layer's step (train on the old inputs, take the new ones, sum) is the three reference
// steps in order, for the scalar set's own version too; the guard around both arrays stays.
TEST_P(MixerKernelsTest, SecondLayerStepIsTrainCopySum) {
    const KernelSet& reference = scalar_kernel_set();
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> random_error(-28665, 28665);
    for (const Data& data : kData) {
        for (int round = 0; round < 64; ++round) {
            const int err = round % 2 ? kErrors[(round / 2) % std::size(kErrors)] : random_error(rng);
            Lanes x(8), w(8), next(0);
            fill_lanes(data.x, rng, x.data(), 8);
            fill_lanes(data.w, rng, w.data(), 8);
            fill_lanes(data.x, rng, next.data(), 8);
            Lanes expected_x = x, expected_w = w;
            reference.adjust_weights(expected_x.data(), expected_w.data(), 8, err);
            std::copy(next.data(), next.data() + 8, expected_x.data());
            const int32_t expected_sum = reference.weighted_sum(expected_x.data(), expected_w.data(), 8);
            const std::string where = std::string(data.what) + ", round " + std::to_string(round);
            for (const KernelSet* set : {kernels_, &reference}) {
                Lanes got_x = x, got_w = w;
                ASSERT_EQ(set->train_then_sum8(got_x.data(), got_w.data(), err, next.data()), expected_sum)
                    << where << ", " << set->name;
                ASSERT_EQ(got_x.storage, expected_x.storage) << where << ", " << set->name;
                ASSERT_EQ(got_w.storage, expected_w.storage) << where << ", " << set->name;
            }
        }
    }
}

// A two-layer prediction is, for each selected set, the sum shifted by 5 through the logistic
// (saturating) and the logit of that into the second layer, then the second layer's step: for
// one to eight sets, lengths short and long, data that saturates the logistic both ways, and
// outputs stored only for the sets there are.
TEST_P(MixerKernelsTest, TwoLayerPredictionIsSumsLogisticsAndTheSecondLayer) {
    const KernelSet& reference = scalar_kernel_set();
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> random_error(-28665, 28665);
    constexpr int kMaxSets = 8;
    constexpr int32_t kUnwritten = 0x12345678;
    for (const Data& data : kData) {
        for (int n = 1; n <= kMaxLength; n += (n < 24 ? 1 : 37)) {
            for (int sets = 1; sets <= kMaxSets; ++sets) {
                const int length = padded(n);
                Lanes x(8), x2(8), w2(8);
                fill_lanes(data.x, rng, x.data(), length);
                fill_lanes(data.x, rng, x2.data(), 8);
                fill_lanes(data.w, rng, w2.data(), 8);
                std::vector<Lanes> w(kMaxSets, Lanes(0));
                int16_t* set_pointers[kMaxSets];
                for (int k = 0; k < kMaxSets; ++k) {
                    fill_lanes(data.w, rng, w[static_cast<size_t>(k)].data(), length);
                    set_pointers[k] = w[static_cast<size_t>(k)].data();
                }
                const int err2 = sets % 2 ? kErrors[(n + sets) % std::size(kErrors)] : random_error(rng);
                // By hand from the primitives: the expected outputs and the second layer's step.
                std::array<int32_t, kMaxSets + 1> expected_outputs;
                expected_outputs.fill(kUnwritten);
                alignas(16) int16_t next[8] = {};
                for (int k = 0; k < sets; ++k) {
                    const int out = logistic(reference.weighted_sum(x.data(), set_pointers[k], n) >> 5);
                    expected_outputs[static_cast<size_t>(k)] = out;
                    next[k] = static_cast<int16_t>(logit(out));
                }
                Lanes expected_x2 = x2, expected_w2 = w2;
                const int32_t expected = reference.train_then_sum8(expected_x2.data(), expected_w2.data(), err2, next);
                const std::string where =
                    std::string(data.what) + ", n " + std::to_string(n) + ", sets " + std::to_string(sets);
                for (const KernelSet* kernels : {kernels_, &reference}) {
                    std::array<int32_t, kMaxSets + 1> outputs;
                    outputs.fill(kUnwritten);
                    Lanes got_x2 = x2, got_w2 = w2;
                    const MixerPrediction m{x.data(),
                                            set_pointers,
                                            sets,
                                            n,
                                            outputs.data(),
                                            got_x2.data(),
                                            got_w2.data(),
                                            err2,
                                            logistic_values.data(),
                                            logit_values.data()};
                    ASSERT_EQ(kernels->predict_two_layers(m), expected) << where << ", " << kernels->name;
                    ASSERT_EQ(outputs, expected_outputs) << where << ", " << kernels->name;
                    ASSERT_EQ(got_x2.storage, expected_x2.storage) << where << ", " << kernels->name;
                    ASSERT_EQ(got_w2.storage, expected_w2.storage) << where << ", " << kernels->name;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, MixerKernelsTest, ::testing::ValuesIn(testing::vector_kernel_sets),
                         testing::kernel_set_test_name);

// ---- Dispatch.

// AVX-512 only when asked for: it measured slower than AVX2 in whole runs.
TEST(MixerKernelsDispatch, BestIsAvx2ElseTheWidestAvailable) {
    const KernelSet* expected = avx2_kernel_set();
    if (expected == nullptr) expected = sse2_kernel_set();
    if (expected == nullptr) expected = &scalar_kernel_set();
    EXPECT_EQ(&best_kernel_set(), expected) << best_kernel_set().name;
}

#if defined(__x86_64__) || defined(__i386__)
// The compiler's own detection (which also asks the OS about YMM state) as a second opinion.
TEST(CpuFeatures, AgreesWithCompilerDetection) {
    EXPECT_EQ(cpu_features().sse2, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(cpu_features().avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_features().avx512, __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0);
    EXPECT_EQ(sse2_kernel_set() != nullptr, cpu_features().sse2);
    EXPECT_EQ(avx2_kernel_set() != nullptr, cpu_features().avx2);
    EXPECT_EQ(avx512_kernel_set() != nullptr, cpu_features().avx512);
}
#endif

}  // namespace
}  // namespace zarvo
