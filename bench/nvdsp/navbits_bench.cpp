// Navigation bits: one detection over 6 s of 1-ms correlation values at
// 35 dB-Hz, and one full three-subframe merge (three clean receptions
// assembled into the packed ephemeris).
#include <benchmark/benchmark.h>

#include <vector>

#include "BitDetect.h"
#include "Lnav.h"
#include "NvBitMerge.h"
#include "NvBitSyncStream.h"
#include "NvMathFixed.h"

namespace {

// Times two steps of navigation bit handling on made-up signals: finding the bits in a stream of
// correlation values, and merging received subframes into an ephemeris. The inputs are built
// before the timed loops, so only the engine calls and their small setup are measured. The merge
// carries its progress from subframe to subframe in a context, so each iteration starts a new one
// and feeds the three receptions in order.
void BM_BitDetect6s(benchmark::State& state) {
    NvMathFixedInit();
    nvbitsync::StreamSpec spec;
    spec.carrierHz = 120.0;
    spec.cn0DbHz = 35.0;
    spec.lengthMs = 6000;
    const std::vector<int8_t> values = nvbitsync::MakeStream(spec);
    // 6,000 ms at 20 ms a bit make 300 bits, hence 300 entries in each result array.
    std::vector<uint8_t> pad(NvBitDetectGetWorkPadSize()), transitions(300), confidences(300);
    SNvBitDetectInput in{values.data(), 6000, 120.0f, 20};
    SNvBitDetectResult r{};
    // The result only points at these vectors, so they must outlive the calls.
    r.transitions = transitions.data();
    r.confidences = confidences.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            NvBitDetect(pad.data(), static_cast<int32_t>(pad.size()), &in, 1, &r));
    }
}
BENCHMARK(BM_BitDetect6s)->Unit(benchmark::kMicrosecond);

void BM_BitMergeThreeSubframes(benchmark::State& state) {
    gpssim::lnav::Message m;
    // In units of 2^-19 this is about 5153.66, a usual value for a GPS orbit.
    m.ephemeris.eph.iode = 77;
    m.ephemeris.iodc = 77;
    m.ephemeris.eph.sqrtA = 2702000000u;
    std::vector<std::vector<uint8_t>> receptions;
    for (uint32_t sf = 0; sf < 3; ++sf) {
        // The time moves on by 6 for each reception, the seconds one subframe lasts.
        std::vector<uint8_t> bits = gpssim::lnav::Bits(m, 554394 + 6 * sf, 3);
        // Subframes are 300 bits long, so the boundary at bit 300 moves to 300 - 291 = 9. The 330
        // bits kept then hold that whole subframe and 21 bits after it.
        bits.erase(bits.begin(), bits.begin() + 291);  // TLM at received bit 9
        bits.resize(330);
        receptions.push_back(gpssim::lnav::Transitions(bits));
    }
    const std::vector<uint8_t> confidences(400, 100);
    SNvSpThresholds th{};
    th.bitMergeLowQualityBit = 15;
    th.bitMergeQualityBitsNumber = 3;
    std::vector<uint8_t> work(NvNavBitsGetWorkPadSize());
    for (auto _ : state) {
        // A context kept from the iteration before would already hold the merged subframes.
        SNvBitMergeContext context;
        NvBitMergeInit(&context);
        SNvPackedEphemeris eph{};
        uint8_t pending = 0, reset = 0;
        NvStatus s = 0;
        for (int sf = 0; sf < 3; ++sf) {
            int16_t how = 38;
            s = NvBitMergeProcess(work.data(), static_cast<uint32_t>(work.size()), &context, &eph,
                                  &th, receptions[sf].data(), confidences.data(), &how, 2,
                                  static_cast<int32_t>(receptions[sf].size()), 5, 10, sf, &pending,
                                  &reset);
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(eph);
    }
}
BENCHMARK(BM_BitMergeThreeSubframes)->Unit(benchmark::kMicrosecond);

}  // namespace
