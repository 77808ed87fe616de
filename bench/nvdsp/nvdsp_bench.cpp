// Fixed-point FFT and the sample kernels, each fast form beside its plain
// reference; the single-float solver, the bit-edge search and the navigation
// filter gain in its single-precision path and its double-precision fallback.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BitSync.h"
#include "MathUtilesFloat.h"
#include "NvCaCode.h"
#include "NvDspReference.h"
#include "NvDspVector.h"
#include "NvFft.h"
#include "NvMathFloat.h"
#include "trnKalman.h"

namespace {

// Times the FFT, the one-bit unpackers, the float solver, the bit-edge search and the navigation
// filter gain on generated data. The generators use fixed seeds, so runs can be compared and the
// fast and reference forms of a kernel get the same input. Each benchmark prepares its data first
// and loops over the call alone, apart from inputs that must be restored for each pass. Results go
// through DoNotOptimize so that the compiler cannot drop the work.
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
    // The cast keeps the low eight bits of each 32-bit draw.
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

void BM_FftForward(benchmark::State& state) {
    const uint32_t log2Size = static_cast<uint32_t>(state.range(0));
    // A transform of 2^n complex points needs 2 x 2^n parts: 32 values for n = 4. The limit of
    // 16000 keeps the parts below half of the 16-bit range.
    const auto in = RandomParts(2u << log2Size, 16000);
    std::vector<int16_t> out(in.size());
    for (auto _ : state) {
        NvFftForward(in.data(), out.data(), log2Size);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts complex points, not single parts, so the rates of different sizes compare directly.
    state.SetItemsProcessed(state.iterations() * (int64_t{1} << log2Size));
}
BENCHMARK(BM_FftForward)->DenseRange(4, 12, 1);

// Fast is fixed at compile time, so the branch in the loop costs nothing and both forms share the
// same setup. The 256 bytes hold 2,048 bits, which are 1,024 I/Q pairs and fill the 2,048 outputs.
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

// The count passed here is in 16-bit words: 128 words of 8 I/Q pairs each give the same 1,024
// samples as the byte-stream kernel.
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

// The truncating single-float solver on a diagonally dominant n x n system.
void BM_MatInvFloat(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> a(n * n), b(n);
    for (int i = 0; i < n; ++i) {
        // The added 4 puts the diagonal between 3 and 5 while the other entries stay within 1 of
        // zero, so no diagonal entry starts out near zero.
        for (int j = 0; j < n; ++j) a[i * n + j] = u(rng) + (i == j ? 4.0f : 0.0f);
        b[i] = u(rng);
    }
    std::vector<float> wa(a.size()), wb(b.size());
    for (auto _ : state) {
        // The solver gets writable copies, refreshed in each pass so that it always meets the
        // original system. The copying is part of the measured time.
        wa = a;
        wb = b;
        benchmark::DoNotOptimize(NvMatInvFloat(wa.data(), n, wb.data(), 1));
    }
}
BENCHMARK(BM_MatInvFloat)->Arg(4)->Arg(8)->Arg(12);

// One bit-edge search over a block of noisy 1-ms values.
void BM_BitSyncFindEdge(benchmark::State& state) {
    const int32_t length = static_cast<int32_t>(state.range(0));
    // Filled ahead of the loop, so the cost of the tables stays out of the timing.
    NvMathTrigTablesInit();
    std::mt19937 rng(4);
    std::normal_distribution<double> g(0.0, 4.0);
    std::vector<int8_t> block(2 * static_cast<size_t>(length));
    for (size_t k = 0; k < block.size(); ++k) {
        // k / 2 is the millisecond, and the 7 shifts the bit edges off the start of the block:
        // they fall at 13, 33, 53 ms and so on. Every third bit is negative, so the sign changes
        // at 13, 53 and 73 ms.
        const double bit = ((k / 2 + 7) / 20) % 3 == 0 ? -1.0 : 1.0;
        // Even entries are I, with the bit at amplitude 10; odd ones are Q, with noise alone. At a
        // sigma of 4 the sum stays far inside the int8_t range.
        block[k] = static_cast<int8_t>(std::lround((k % 2 ? 0.0 : 10.0 * bit) + g(rng)));
    }
    std::vector<uint8_t> scratch(NvBitSyncGetWorkPadSize());
    int16_t flag = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            NvBitSyncFindEdge(block.data(), 0, 2, 0.0f, length, 1, scratch.data(), &flag));
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_BitSyncFindEdge)->Arg(1024)->Arg(3072);

}  // namespace

// The filter gain for a number of Doppler rows; Arg 1 selects the
// single-precision path (a work pad), 0 the double-precision fallback.
void BM_KalmanGain(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool single = state.range(1) != 0;
    // Static objects live on from one run of the benchmark to the next, so the layouts and
    // matrices below are set again each time.
    static SNvKalman k;
    static SNvKalmanCovArena arena;
    std::vector<uint8_t> pad(256 * 1024);
    NvKalmanLayout(&k);
    // Given the number of rows, so it has to run again when the argument changes, and before the
    // covariances are filled.
    NvKalmanCovLayout(&k.cov, &arena, rows);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The filter's matrices are indexed from 1, here up to 12. A strong diagonal with small terms
    // beside it stands in for a covariance.
    for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 12; ++j) k.cov.p_vel[i][j] = i == j ? 10.0 : 0.1 * u(rng);
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= rows; ++j) k.cov.r_vel[i][j] = i == j ? 2.0 : 0.0;
        for (int j = 1; j <= 12; ++j) k.design[i][j] = 0.0;
        // Each measurement row has random weights in columns 2, 5 and 8 and a fixed 1 in column
        // 11; the other columns stay zero.
        k.design[i][2] = u(rng);
        k.design[i][5] = u(rng);
        k.design[i][8] = u(rng);
        k.design[i][11] = 1.0;
    }
    for (auto _ : state) {
        // Set in every pass, so each call starts from the full row count whatever the last one
        // left there.
        k.n_meas = static_cast<int16_t>(rows);
        NvKalmanComputeGain(&k, &k.cov, 0, 0, 0, 0, 0, single ? pad.data() : nullptr,
                            single ? static_cast<uint32_t>(pad.size()) : 0u);
        benchmark::DoNotOptimize(k.gain[1][1]);
    }
}
BENCHMARK(BM_KalmanGain)->Args({8, 1})->Args({8, 0})->Args({32, 1})->Args({32, 0});
