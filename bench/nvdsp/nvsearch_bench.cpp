// The hot-start satellite search on a 512-ms gpssim snapshot: the FFT form
// over 12 satellites (goal: under 128 ms on one core), the per-satellite form
// per satellite, and one hand-over-word correlation. The passes yield with
// 1-ms sleeps; on the skipping test clock those cost nothing, so the figures
// are processing time alone. The stop rule ends a search after six strong or
// seven weak satellites, or after six with none: three of the twelve listed
// are in the signal, so all twelve are searched.
#include <benchmark/benchmark.h>

#include <random>

#include "NvHowCorrelate.h"
#include "NvSearch.h"
#include "NvSkipClock.h"
#include "NvSearchTestSupport.h"

namespace {

struct SearchBench {
    SearchBench() : s(nvsearchtest::TwelveSatellites(3)), raw(gpssim::RawStream(s.sim)) {
        request = nvsearchtest::RequestFor(s, {0, 1, 2});
        const uint8_t absent[9] = {1, 3, 4, 6, 8, 10, 11, 13, 14};
        for (int i = 0; i < 9; ++i) {
            SNvSatPrediction& e = request.predictedList.entries[request.predictedList.count++];
            e = SNvSatPrediction{
                absent[i], 0, ENvSatFromEphemeris, -2500.0f + 600.0f * i, 21000e3f + 100e3f * i,
                0,         0};
        }
        thresholds = nvsearchtest::Thresholds();
        for (auto& e : table)
            e.time = SNvGpsTime{request.timeTag.week, request.timeTag.seconds - 100, 0};
    }
    NvSkipClockScope clock;
    nvsearchtest::SearchScenario s;
    std::vector<uint8_t> raw;
    SNvSnapRequest request{};
    SNvSpThresholds thresholds{};
    SNvSatTableEntry table[kNvSatTableSize] = {};
    nvsearchtest::WorkPad pad;
    SNvMeasurementSet set{};
    int16_t indices[33] = {};
};

void BM_SearchFft12(benchmark::State& state) {
    SearchBench b;
    // Ages of 100 s: the FFT form, 512 bins for the first satellite.
    for (auto _ : state) {
        int16_t strong = 0;
        const int32_t r =
            NvSearchSatellites(b.pad.context(), NvSearchGetWorkPadSize(), b.raw.data(), &b.request,
                               512, b.table, b.request.timeTag.week, b.request.timeTag.seconds,
                               &b.set, &b.thresholds, b.indices, 0.0f, 0, &strong, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["satellites"] = 12;
}
BENCHMARK(BM_SearchFft12)->Unit(benchmark::kMillisecond);

void BM_SearchPerSatellite(benchmark::State& state) {
    SearchBench b;
    b.request.predictedList.count = 1;
    for (auto _ : state) {
        NvSearchInit(b.pad.context(), &b.request, &b.set);
        const int32_t r = NvSearchSatellitesLoop(b.pad.context(), b.raw.data(), &b.request, 512,
                                                 &b.set, &b.thresholds, b.indices, 0, nullptr);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SearchPerSatellite)->Unit(benchmark::kMillisecond);

void BM_HowCorrelate3Taps3s(benchmark::State& state) {
    // Three taps of 1,500 2-ms samples of noise: every hypothesis runs.
    std::mt19937 rng(1);
    std::vector<int8_t> stream(2 * 3 * 1500);
    for (auto& v : stream) v = static_cast<int8_t>(static_cast<int>(rng() % 41) - 20);
    std::vector<int8_t> bits(kNvHowBits, 1);
    auto work = std::make_unique<SNvHowWork>();
    for (auto _ : state) {
        float peak = 0, time = 0, frequency = 0, margin = 0;
        int8_t tap = 0;
        const int32_t r =
            NvHowCorrelate(work.get(), NvHowGetWorkSize(), stream.data(), 1, 3, 3, 1500, 2,
                           bits.data(), 0, 0.0f, 12.0f, &peak, &time, &frequency, &margin, &tap);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HowCorrelate3Taps3s)->Unit(benchmark::kMillisecond);

}  // namespace
