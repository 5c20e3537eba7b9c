// Microbenchmark of the mixer kernels: one dot product and one training pass per iteration, as
// the mixer does per selected weight set and bit, for each kernel the processor offers. 392
// inputs is the ensemble's width with its current models; compare the kernels with each other,
// not with a stopwatch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "model/core/kernel_set.h"

namespace {

constexpr int kInputs = 392;
// The largest error the mixer trains with.
constexpr int kMaxError = 28665;

struct alignas(32) Block {
    int16_t lanes[16];
};

// Inputs and weights as the mixer holds them: 16-byte aligned, padded with zeros to whole groups.
class Arrays {
public:
    explicit Arrays(int n) : x_(blocks(n)), w_(blocks(n)) {
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> input(-2047, 2047), weight(-16384, 16384);
        for (int i = 0; i < n; ++i) {
            x()[i] = static_cast<int16_t>(input(rng));
            w()[i] = static_cast<int16_t>(weight(rng));
        }
    }
    int16_t* x() { return x_.front().lanes; }
    int16_t* w() { return w_.front().lanes; }

private:
    static size_t blocks(int n) { return static_cast<size_t>(n + 15) / 16; }
    std::vector<Block> x_, w_;
};

// The error fed back depends on the sum, as in the mixer, so the training waits for the dot
// product as it does there; the mapping itself is a cheap one onto -16384..16383.
int error_from(int32_t sum) { return (sum & 0x7FFF) - 16384; }

const zarvo::KernelSet* kernels_or_skip(benchmark::State& state, const zarvo::KernelSet* kernels) {
    if (kernels == nullptr) state.SkipWithError("instruction set not available");
    return kernels;
}

template <const zarvo::KernelSet* (*Choose)()>
void sum_and_adjust(benchmark::State& state) {
    const zarvo::KernelSet* kernels = kernels_or_skip(state, Choose());
    if (kernels == nullptr) return;
    const int n = static_cast<int>(state.range(0));
    Arrays arrays(n);
    for (auto _ : state) {
        const int32_t sum = kernels->weighted_sum(arrays.x(), arrays.w(), n);
        kernels->adjust_weights(arrays.x(), arrays.w(), n, error_from(sum));
        benchmark::DoNotOptimize(arrays.w());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <const zarvo::KernelSet* (*Choose)()>
void sum_only(benchmark::State& state) {
    const zarvo::KernelSet* kernels = kernels_or_skip(state, Choose());
    if (kernels == nullptr) return;
    const int n = static_cast<int>(state.range(0));
    Arrays arrays(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernels->weighted_sum(arrays.x(), arrays.w(), n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <const zarvo::KernelSet* (*Choose)()>
void adjust_only(benchmark::State& state) {
    const zarvo::KernelSet* kernels = kernels_or_skip(state, Choose());
    if (kernels == nullptr) return;
    const int n = static_cast<int>(state.range(0));
    Arrays arrays(n);
    int err = kMaxError;
    for (auto _ : state) {
        kernels->adjust_weights(arrays.x(), arrays.w(), n, err);
        err = -err;  // keeps the weights from running into saturation
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// What the ensemble's mixer does per bit: four weight sets summed over the same inputs, then
// trained, through the fused kernels.
template <const zarvo::KernelSet* (*Choose)()>
void four_sets(benchmark::State& state) {
    const zarvo::KernelSet* kernels = kernels_or_skip(state, Choose());
    if (kernels == nullptr) return;
    const int n = static_cast<int>(state.range(0));
    Arrays a(n), b(n), c(n), d(n);
    int16_t* sets[4] = {a.w(), b.w(), c.w(), d.w()};
    for (auto _ : state) {
        int32_t sums[4];
        kernels->weighted_sums(a.x(), sets, 4, n, sums);
        const int errs[4] = {error_from(sums[0]), error_from(sums[1]), error_from(sums[2]), error_from(sums[3])};
        kernels->adjust_weight_sets(a.x(), sets, 4, n, errs);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4 * n);
}

const zarvo::KernelSet* scalar() { return &zarvo::scalar_kernel_set(); }
const zarvo::KernelSet* sse2() { return zarvo::sse2_kernel_set(); }
const zarvo::KernelSet* avx2() { return zarvo::avx2_kernel_set(); }
const zarvo::KernelSet* avx512() { return zarvo::avx512_kernel_set(); }

}  // namespace

BENCHMARK(sum_and_adjust<scalar>)->Name("sum_and_adjust/scalar")->Arg(kInputs);
BENCHMARK(sum_and_adjust<sse2>)->Name("sum_and_adjust/sse2")->Arg(kInputs);
BENCHMARK(sum_and_adjust<avx2>)->Name("sum_and_adjust/avx2")->Arg(kInputs);
BENCHMARK(sum_and_adjust<avx512>)->Name("sum_and_adjust/avx512")->Arg(kInputs);
BENCHMARK(sum_only<scalar>)->Name("weighted_sum/scalar")->Arg(kInputs);
BENCHMARK(sum_only<sse2>)->Name("weighted_sum/sse2")->Arg(kInputs);
BENCHMARK(sum_only<avx2>)->Name("weighted_sum/avx2")->Arg(kInputs);
BENCHMARK(sum_only<avx512>)->Name("weighted_sum/avx512")->Arg(kInputs);
BENCHMARK(adjust_only<scalar>)->Name("adjust_weights/scalar")->Arg(kInputs);
BENCHMARK(adjust_only<sse2>)->Name("adjust_weights/sse2")->Arg(kInputs);
BENCHMARK(adjust_only<avx2>)->Name("adjust_weights/avx2")->Arg(kInputs);
BENCHMARK(adjust_only<avx512>)->Name("adjust_weights/avx512")->Arg(kInputs);

BENCHMARK(four_sets<scalar>)->Name("four_sets/scalar")->Arg(kInputs);
BENCHMARK(four_sets<sse2>)->Name("four_sets/sse2")->Arg(kInputs);
BENCHMARK(four_sets<avx2>)->Name("four_sets/avx2")->Arg(kInputs);
BENCHMARK(four_sets<avx512>)->Name("four_sets/avx512")->Arg(kInputs);

BENCHMARK_MAIN();
