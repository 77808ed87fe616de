// The simulated capture board playing a recording: raw captures and
// correlator-channel captures, in recording samples per second of wall time.
// The "x_real_time" counter says how many times faster than the recording's
// own 1,024,000 samples a second the board can deliver them, which bounds how
// fast playback can run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "NvxCaptureData.h"

namespace {

const SNvxRecording& Recording() {
    static const SNvxRecording recording = [] {
        SNvxRecording r;
        std::string error;
        if (!NvxLoadRecording(NV_GPS_DATA_DIR "/lausanne-static-46s.iq1", &r, &error))
            r.iq1.assign(256000, 0x5A);
        return r;
    }();
    return recording;
}

void Report(benchmark::State& state, uint64_t samples) {
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(samples) / kNvxRecordingRate, benchmark::Counter::kIsRate);
}

// 1,024-byte raw blocks (4 ms each) cut at a sample that is not byte-aligned,
// on an exact crystal and on one 0.5 ppm off (its samples turned by the
// local oscillator).
void BM_RawCapture(benchmark::State& state) {
    const SNvxRecording& r = Recording();
    std::vector<uint8_t> block(1024);
    uint64_t samples = 0;
    const SNvxSampling sampling{3.0, static_cast<double>(state.range(0)) / 10.0};
    uint64_t k = 0;
    for (auto _ : state) {
        if (sampling.Place(k + 4096) + 1 > static_cast<double>(r.Samples())) k = 0;
        benchmark::DoNotOptimize(NvxRawBytes(r, sampling, k, block.data(), 1024));
        k += 4096;
        samples += 4096;
    }
    Report(state, samples);
}
BENCHMARK(BM_RawCapture)->Arg(0)->Arg(5);

// Channel captures of n channels x 15 taps, 1-ms sub-blocks, over the whole
// recording, on an exact crystal and on one 0.5 ppm off (whose replicas move
// on every sub-block).
void BM_ChannelCapture(benchmark::State& state) {
    const SNvxRecording& r = Recording();
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const SNvxSampling sampling{0.0, static_cast<double>(state.range(1)) / 10.0};
    SNvCorrSetup setups[kNvxMaxChannels];
    for (uint32_t c = 0; c < channels; ++c)
        setups[c] = {c + 1, 100.0 + 50.0 * c, -500.0 + 100.0 * c, 300};
    uint64_t samples = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        NvxChannelStream stream;
        stream.Start(setups, channels, 15, 1, sampling);
        out.clear();
        while (stream.Next(r, &out)) samples += 1024;
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, samples);
}
BENCHMARK(BM_ChannelCapture)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({16, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace
