// Detection in channel snapshots that the board's correlator makes from
// gpssim samples: satellites found where they are, also 50 Hz off their
// window, a PRN absent from the samples left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GpsSim.h"
#include "NvCorrelator.h"
#include "NvStcNc.h"
#include "support/NvChannelSnapshotSynth.h"

namespace {

struct Window {
    uint8_t prn;
    double codePhase;  // tap 0, chips
    double doppler;    // removed by the correlator
    int16_t stepMs;
};

// Sub-blocks of e ms, 15 taps a channel, in the snapshot's layout; the last
// window is the noise reference.
std::vector<int8_t> Capture(const std::vector<int8_t>& iq, const std::vector<Window>& windows, int e, int lengthMs) {
    const int taps = 15;
    const int m = static_cast<int>(windows.size());
    std::vector<int8_t> out(2 * static_cast<size_t>(m) * taps * (lengthMs / e));
    for (int i = 0; i < m; ++i) {
        SNvCorrChannel channel;
        NvCorrInit(&channel, {windows[i].prn, windows[i].codePhase, -windows[i].doppler, windows[i].stepMs});
        for (int s = 0; s < lengthMs / e; ++s) {
            int32_t sums[2 * taps] = {};
            NvCorrRun(&channel, iq.data() + 2 * static_cast<size_t>(s) * e * 1024, 1024 * e, taps, sums);
            NvCorrTapsToBytes(sums, taps, e, &out[2 * (static_cast<size_t>(s) * m * taps + i * taps)]);
        }
    }
    return out;
}

std::vector<int8_t> SignSamples(const gpssim::Scenario& scenario) {
    const auto samples = gpssim::Samples(scenario);
    std::vector<int8_t> iq(2 * samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
        iq[2 * k] = samples[k].real() < 0 ? -1 : 1;
        iq[2 * k + 1] = samples[k].imag() < 0 ? -1 : 1;
    }
    return iq;
}

TEST(NvStcNcOnCorrelator, SatellitesFoundWhereTheyAre) {
    gpssim::Scenario scenario;
    scenario.lengthMs = 1024;
    scenario.seed = 3;
    const double truth[][3] = {{4, 211.3, 1800.0}, {9, 640.8, -2400.0}, {26, 35.1, 300.0}};
    for (const auto& t : truth) {
        gpssim::Satellite s;
        s.prn = static_cast<uint8_t>(t[0]);
        s.codePhaseChips = t[1];
        s.dopplerHz = t[2];
        s.cn0DbHz = 42.0;
        scenario.satellites.push_back(s);
    }
    const std::vector<int8_t> iq = SignSamples(scenario);
    for (int e : {1, 2}) {
        for (double residual : {0.0, 50.0, -50.0}) {
            SCOPED_TRACE(testing::Message() << "e " << e << " residual " << residual);
            std::vector<Window> windows;
            std::vector<SNvCaptureChannel> records;
            for (const auto& t : truth) {
                const double doppler = t[2] - residual;
                const int16_t step = static_cast<int16_t>(std::lround(770000.0 / doppler));
                windows.push_back({static_cast<uint8_t>(t[0]), t[1] + 0.5 * 6.5, doppler, step});
            }
            windows.push_back({12, 500.0, 1000.0, 770});  // not in the samples
            windows.push_back({31, 100.0, 0.0, 0});
            for (const Window& w : windows) {
                SNvCaptureChannel r{};
                r.prn = w.prn;
                r.codePhase = w.codePhase;
                r.doppler = static_cast<float>(w.doppler);
                r.halfChipDriftMs = w.stepMs == 0 ? int16_t{0x7FFF} : w.stepMs;
                records.push_back(r);
            }
            const std::vector<int8_t> snapshot = Capture(iq, windows, e, 1024);
            std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
            std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
            const SNvSpThresholds th = snapsynth::DefaultThresholds();
            uint16_t count = 0;
            int16_t integrated = 0;
            ASSERT_EQ(NvDetectStcNc(15, &count, entries.data(), records.data(), 5, 0, snapshot.data(), 1024, 0, 0, e,
                                    work.data(), NvStcNcGetWorkPadSize(), &th, nullptr, 0, 0, &integrated),
                      ENvOk);
            ASSERT_EQ(count, 3);
            for (int j = 0; j < count; ++j) EXPECT_NE(entries[j].prn, 12);
            for (int k = 0; k < 3; ++k) {
                const auto& t = truth[k];
                const SNvSvMeasurement* m = snapsynth::FindEntry(entries.data(), count, static_cast<uint8_t>(t[0]));
                ASSERT_NE(m, nullptr) << t[0];
                EXPECT_LT(std::fabs(snapsynth::CodeError(m->codePhase, t[1])), 0.15) << t[0];
                // The residual left by the window is measured with its sign.
                EXPECT_NEAR(m->doppler, t[2], residual == 0.0 ? 1000.0 / 32.0 / 2.0 : 5.0) << t[0];
            }
        }
    }
}

}  // namespace
