// The re-processing detector over weak channels (every block integrated):
// fifteen channels of 1,200 ms of 2-ms sub-blocks, and the 1-ms variant over
// 512 ms. Real time is the snapshot's length.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/NvChannelSnapshotSynth.h"
#include "NvDspServices.h"
#include "NvSpThresholds.h"
#include "NvReprocess.h"

namespace {

// Gives each channel its own number and a code phase 50 above the last: fifteen channels get prn 1
// to 15 and signals from 0 to 700 chips.
std::vector<snapsynth::Channel> WeakChannels(int count) {
    std::vector<snapsynth::Channel> channels(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        snapsynth::Channel& c = channels[i];
        c.record.prn = static_cast<uint8_t>(i + 1);
        // The record's phase is 3.5 above the one the signal is made with, so the two differ on
        // purpose: channel index 2 is recorded at 103.5 and synthesised at 100.
        c.record.codePhase = 50.0 * i + 3.5;
        c.record.halfChipDriftMs = 0x7FFF;
        c.record.bitsKnown = kNvChannelNavBits - 1;
        for (int k = 0; k < kNvChannelNavBits; ++k) c.record.predictedBits[k] = (k % 3) ? 1 : -1;
        c.signal.codePhaseChips = 50.0 * i;
        c.signal.cn0DbHz = 12.0;
    }
    return channels;
}

// Samples, records and buffers are made once, ahead of the loop, so their cost stays out of the
// timing. The records go into a vector of their own because the detector takes them as one
// contiguous array.
void Run(benchmark::State& state, int e, int lengthMs, int count) {
    std::vector<snapsynth::Channel> channels = WeakChannels(count);
    const std::vector<int8_t> samples = snapsynth::Make(channels, 15, e, lengthMs, 1);
    std::vector<SNvCaptureChannel> records;
    for (const auto& c : channels) records.push_back(c.record);
    const uint32_t size = 8u << 20;
    // The pad is 2,097,152 elements of four bytes; the call is given its size in bytes, 8,388,608.
    std::vector<int32_t> work(size / 4);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
    for (auto _ : state) {
        uint16_t n = 0;
        benchmark::DoNotOptimize(
            NvDetectReprocess(15, &n, entries.data(), records.data(), static_cast<uint16_t>(count),
                              0, samples.data(), lengthMs, e, work.data(), size, &th, 0, 0, 0, -1));
    }
}

void BM_ReprocessFifteenChannels1200ms(benchmark::State& state) {
    Run(state, 2, 1200, 15);
}
BENCHMARK(BM_ReprocessFifteenChannels1200ms)->Unit(benchmark::kMillisecond);

void BM_Reprocess1ms512ms(benchmark::State& state) {
    Run(state, 1, 512, 15);
}
BENCHMARK(BM_Reprocess1ms512ms)->Unit(benchmark::kMillisecond);

}  // namespace
