// The single-satellite compression of ten satellites by three taps over a
// 3,072-ms recording, the detection over a snapshot of sixteen channels of
// 3,072 ms (real time 3.072 s for each), and the board's correlator making
// sixteen channels of 15 taps from 1,024 ms of samples (real time 1.024 s).
#include <benchmark/benchmark.h>

#include <vector>

#include "GpsSim.h"
#include "support/NvChannelSnapshotSynth.h"
#include "NvCompress.h"
#include "NvCorrelator.h"
#include "NvSpThresholds.h"
#include "NvStcNc.h"

namespace {

// Measures three stages of the receive chain on simulated signals: compression of raw samples,
// detection over a channel snapshot, and correlation into taps. Each benchmark synthesises its
// signal and allocates its buffers once, ahead of the timed loop, and the iterations then
// overwrite the same outputs. The correlator's channels are the exception: they are set up anew in
// every iteration and then carry their state from block to block.
void BM_CompressTenSatellites(benchmark::State& state) {
    gpssim::Scenario scenario;
    scenario.lengthMs = 3072;
    SNvCompressRequest r{};
    r.count = 10;
    for (int s = 0; s < 10; ++s) {
        gpssim::Satellite sat;
        sat.prn = static_cast<uint8_t>(s + 1);
        // The ten satellites spread over code phases of 0 to 873 chips, inside the 1,023-chip
        // code, and Dopplers of -3000 to 2850 Hz.
        sat.codePhaseChips = 97.0 * s;
        sat.dopplerHz = -3000.0 + 650.0 * s;
        scenario.satellites.push_back(sat);
        r.prn[s] = s + 1;
        // The request gets the simulated phase in samples and the Doppler in Hz, both cut to
        // integers, so the compression is pointed at the signals that are really there.
        r.codePhase[s] = static_cast<int32_t>(gpssim::PassCodePhaseSamples(sat.codePhaseChips));
        r.doppler[s] = static_cast<int32_t>(sat.dopplerHz);
    }
    r.taps = 3;
    r.blockWord = 2;
    r.lengthMs = 3072;
    const std::vector<uint8_t> raw = gpssim::RawStream(scenario);
    std::vector<uint8_t> work(NvCompressGetWorkPadSize());
    std::vector<int8_t> first(2 * 3072 * 30), second(first.size());
    int32_t shifts[10];
    for (auto _ : state) {
        NvCompressSingleSatelliteRaw(first.data(), second.data(), &r, raw.data(), work.data(),
                                     shifts, kNvCompressOneMs | kNvCompressTwoMs);
        benchmark::DoNotOptimize(first.data());
    }
}
BENCHMARK(BM_CompressTenSatellites)->Unit(benchmark::kMillisecond);

// Weak satellites, so that every channel integrates the whole snapshot.
void BM_DetectSixteenChannels(benchmark::State& state) {
    // The same value goes into making the snapshot and into the detection call; the two must
    // agree.
    const int e = static_cast<int>(state.range(0));
    std::vector<snapsynth::Channel> channels(16);
    for (int i = 0; i < 16; ++i) {
        snapsynth::Channel& c = channels[i];
        c.record.prn = static_cast<uint8_t>(i + 1);
        // The record's number is 3.0 above the one the signal is made with, so the two do not
        // coincide.
        c.record.codePhase = 50.0 * i + 3.0;
        c.record.halfChipDriftMs = 0x7FFE;
        c.signal.codePhaseChips = 50.0 * i;
        c.signal.cn0DbHz = 20.0;
    }
    // The last channel carries no signal, so the detector also works through one without a
    // satellite.
    channels[15].signal.present = false;
    const std::vector<int8_t> samples = snapsynth::Make(channels, 15, e, 3072, 1);
    std::vector<SNvCaptureChannel> records;
    for (const auto& c : channels) records.push_back(c.record);
    // The pad size is in bytes, so it is divided by 4 for a vector of 32-bit words; the call below
    // takes the size in bytes again.
    std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
    std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    const SNvGpsTime tag{2200, 0, 0};
    for (auto _ : state) {
        uint16_t count = 0;
        int16_t integrated = 0;
        NvDetectStcNc(15, &count, entries.data(), records.data(), 16, 0, samples.data(), 3072, 0, 1,
                      e, work.data(), NvStcNcGetWorkPadSize(), &th, &tag, 0, 0, &integrated);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_DetectSixteenChannels)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CorrelateSixteenChannels(benchmark::State& state) {
    constexpr int kMs = 1024;
    gpssim::Scenario scenario;
    scenario.lengthMs = kMs;
    const auto samples = gpssim::Samples(scenario);
    std::vector<int8_t> iq(2 * samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
        iq[2 * k] = samples[k].real() < 0 ? -1 : 1;
        iq[2 * k + 1] = samples[k].imag() < 0 ? -1 : 1;
    }
    std::vector<int8_t> bytes(2 * 16 * 15);
    for (auto _ : state) {
        for (int c = 0; c < 16; ++c) {
            // Set up once per channel, outside the block loop: the replica has to run on through
            // all the blocks, and a new setup in each would restart it.
            SNvCorrChannel channel;
            NvCorrInit(&channel,
                       {static_cast<uint32_t>(c + 1), 30.0 * c, -1000.0 + 100.0 * c, 770});
            // 512 blocks of 2,048 samples, 2 ms each at 1,024 samples a millisecond. A sample
            // takes two bytes, so block 3 starts at byte 2 x 2048 x 3 = 12288.
            for (int s = 0; s < kMs / 2; ++s) {
                int32_t sums[30] = {};
                NvCorrRun(&channel, iq.data() + 2 * 2048 * static_cast<size_t>(s), 2048, 15, sums);
                // Each channel has its own 30 bytes, overwritten by every block; only the last
                // block's taps remain.
                NvCorrTapsToBytes(sums, 15, 2, &bytes[30 * c]);
            }
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_CorrelateSixteenChannels)->Unit(benchmark::kMillisecond);

}  // namespace
