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

// 1,024-byte raw blocks (4 ms each) cut at a sample that is not byte-aligned.
void BM_RawCapture(benchmark::State& state) {
    const SNvxRecording& r = Recording();
    std::vector<uint8_t> block(1024);
    uint64_t samples = 0;
    uint64_t first = 3;
    for (auto _ : state) {
        if (first + 4096 > r.Samples()) first = 3;
        benchmark::DoNotOptimize(NvxRawBytes(r, first, block.data(), 1024));
        first += 4096;
        samples += 4096;
    }
    Report(state, samples);
}
BENCHMARK(BM_RawCapture);

// Channel captures of n channels x 15 taps, 1-ms sub-blocks, over the whole
// recording.
void BM_ChannelCapture(benchmark::State& state) {
    const SNvxRecording& r = Recording();
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    SNvCorrSetup setups[kNvxMaxChannels];
    for (uint32_t c = 0; c < channels; ++c)
        setups[c] = {c + 1, 100.0 + 50.0 * c, -500.0 + 100.0 * c, 300};
    uint64_t samples = 0;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        NvxChannelStream stream;
        stream.Start(setups, channels, 15, 1, 0);
        out.clear();
        while (stream.Next(r, &out)) samples += 1024;
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, samples);
}
BENCHMARK(BM_ChannelCapture)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
