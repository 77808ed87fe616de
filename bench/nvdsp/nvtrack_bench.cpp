// Batch tracking of 10 satellites over 1,024 ms and the Doppler-hypothesis
// search (15 hypotheses) over 128 ms, on gpssim snapshots. The passes yield
// with 1-ms sleeps; on the skipping test clock those cost nothing, so the
// figures are processing time alone (goals: 1,024 ms of signal in under
// 250 ms on one core; the search in real time).
#include <benchmark/benchmark.h>

#include "NvDspReference.h"
#include "NvSkipClock.h"
#include "NvSnapTestSupport.h"
#include "NvTrack.h"

namespace {

// A snapshot of the scenario and what a tracker call needs beside it.
struct TrackBench {
    explicit TrackBench(const gpssim::Scenario& scenario)
        : s(scenario), raw(gpssim::RawStream(scenario)) {
        candidates.count = 32;
        for (int i = 0; i < 32; ++i) candidates.prn[i] = static_cast<uint16_t>(i + 1);
    }
    NvSkipClockScope clock;
    gpssim::Scenario s;
    std::vector<uint8_t> raw;
    std::unique_ptr<SNvTrackWork> work = nvsnaptest::NewWork();
    const SNvSnapThresholds engine = nvsnaptest::DefaultThresholds();
    SNvSnapResult results[kNvMaxMeasurements];
    uint8_t aux[16];
    std::atomic<int32_t> cancel{0};
    SNvSatPredictionList scratch{};
    SNvCandidateList candidates{};
};

void BM_TrackBatch10x1024(benchmark::State& state) {
    TrackBench b(nvsnaptest::Spread(10, 40.0, 1024, 1));
    for (auto _ : state) {
        SNvSnapRequest r = nvsnaptest::RequestFor(b.s, 1024);
        uint16_t count = 0;
        float offset = 1.0f;
        NvTrackBatch(&r, b.raw.data(), b.work.get(), &b.engine, &count, b.results, b.aux, &offset,
                     1, &b.cancel);
        benchmark::DoNotOptimize(count);
    }
    state.counters["signal_ms_per_s"] = benchmark::Counter(
        1024.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackBatch10x1024)->Unit(benchmark::kMillisecond);

// Noise alone: all 15 hypotheses of a 1-ppm drift run (real time: 128 ms).
// Argument 1 runs the plain kernels, the reference arithmetic, instead of
// the vector ones.
void BM_TrackHypotheses15x128(benchmark::State& state) {
    nvdsp::SetPlainKernels(state.range(0) == 1);
    TrackBench b(nvsnaptest::Spread(0, 40.0, 128, 2));
    for (auto _ : state) {
        SNvSnapRequest r = nvsnaptest::RequestFor(b.s, 128);
        uint16_t count = 0;
        float offset = 0.0f;
        uint8_t wanted = 4;
        NvTrackInBatches(&r, b.raw.data(), b.work.get(), NvTrackGetMinWorkSize(), &b.engine, 1.0f,
                         &count, b.results, b.aux, &offset, &wanted, &b.scratch, &b.candidates,
                         &b.cancel, 0, 0);
        benchmark::DoNotOptimize(count);
    }
    nvdsp::SetPlainKernels(false);
    state.SetLabel(state.range(0) == 1 ? "plain kernels"
                                       : "vector kernels where the processor has them");
}
BENCHMARK(BM_TrackHypotheses15x128)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
