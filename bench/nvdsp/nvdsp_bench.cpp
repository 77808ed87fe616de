// Fixed-point FFT and the sample kernels, each fast form beside its plain
// reference.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "NvCaCode.h"
#include "NvDspReference.h"
#include "NvDspVector.h"
#include "NvFft.h"

namespace {

std::vector<int16_t> RandomParts(size_t n, int limit) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-limit, limit);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = static_cast<int16_t>(d(rng));
    return v;
}

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(2);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

void BM_FftForward(benchmark::State& state) {
    const uint32_t log2Size = static_cast<uint32_t>(state.range(0));
    const auto in = RandomParts(2u << log2Size, 16000);
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        NvFftForward(in.data(), out.data(), log2Size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t{1} << log2Size));
}
BENCHMARK(BM_FftForward)->DenseRange(4, 12, 1);

template <bool Fast>
void BM_UnpackOneBitIq(benchmark::State& state) {
    const auto stream = RandomBytes(256);
    std::vector<int16_t> out(2048);
    for (auto _ : state) {
        if (Fast) {
            NvDspUnpackOneBitIq(stream.data(), out.data(), 1024, 13);
        } else {
            nvdsp::ref::UnpackOneBitIq(stream.data(), out.data(), 1024, 13);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_UnpackOneBitIq<true>)->Name("UnpackOneBitIq/fast");
BENCHMARK(BM_UnpackOneBitIq<false>)->Name("UnpackOneBitIq/reference");

template <bool Fast>
void BM_UnpackOneBitIq16(benchmark::State& state) {
    const auto words = RandomBytes(256);
    std::vector<int16_t> out(2048);
    for (auto _ : state) {
        if (Fast) {
            NvDspUnpackOneBitIq16(words.data(), out.data(), 0, 128);
        } else {
            nvdsp::ref::UnpackOneBitIq16(words.data(), out.data(), 0, 128);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_UnpackOneBitIq16<true>)->Name("UnpackOneBitIq16/fast");
BENCHMARK(BM_UnpackOneBitIq16<false>)->Name("UnpackOneBitIq16/reference");

}  // namespace
