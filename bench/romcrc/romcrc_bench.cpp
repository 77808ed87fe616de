// ROM CRC-32 over a 16 MiB buffer: sliced form against the table-driven reference.
#include "romcrc32.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr std::size_t kBufferBytes = 16u << 20;

// Fills the buffer on the first call and hands the same bytes to all four benchmarks. The fixed
// seed keeps the data equal from run to run. Each benchmark calls this before its loop, so the
// filling is not timed.
const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kBufferBytes);
        std::mt19937 rng(42);
        for (auto& b : v) b = uint8_t(rng());
        return v;
    }();
    return data;
}

void BM_UpdateCrc32Reference(benchmark::State& state) {
    const auto& data = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCrc32Reference(data.data(), data.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_UpdateCrc32(benchmark::State& state) {
    const auto& data = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(UpdateCrc32(data.data(), data.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The length goes in as a quarter of the byte count, 4,194,304 for this buffer, while the
// throughput is still counted over all 16,777,216 bytes. That keeps its rate comparable with the
// UpdateCrc32 pair.
void BM_RomCrc32Reference(benchmark::State& state) {
    const auto& data = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(RomCrc32Reference(data.data(), data.size() / 4));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_RomCrc32(benchmark::State& state) {
    const auto& data = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(RomCrc32(data.data(), data.size() / 4));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

// Each reference form is registered just ahead of its counterpart, so the two figures print next
// to each other.
BENCHMARK(BM_UpdateCrc32Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RomCrc32Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RomCrc32)->Unit(benchmark::kMillisecond);
