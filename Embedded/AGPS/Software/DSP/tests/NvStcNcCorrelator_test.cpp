// Channel snapshots that the board's correlator makes from gpssim samples:
// detection finds satellites where they are, also 50 Hz off their window,
// and leaves a PRN absent from the samples alone; the code-phase save of a
// stepping channel follows the satellite's true code phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "GpsSim.h"
#include "NvCorrelator.h"
#include "NvCodePhaseSave.h"
#include "NvStcNc.h"
#include "support/NvChannelSnapshotSynth.h"

namespace {
namespace nvstcnccorrelator_test {

namespace {

struct Window {
    uint8_t prn;
    double codePhase;  // tap 0, chips
    double doppler;    // removed by the correlator
    int16_t stepMs;
};

// Sub-blocks of e ms, 15 taps a channel, in the snapshot's layout; the last
// window is the noise reference.
std::vector<int8_t> Capture(const std::vector<int8_t>& iq, const std::vector<Window>& windows,
                            int e, int lengthMs) {
    const int taps = 15;
    const int m = static_cast<int>(windows.size());
    std::vector<int8_t> out(2 * static_cast<size_t>(m) * taps * (lengthMs / e));
    for (int i = 0; i < m; ++i) {
        SNvCorrChannel channel;
        NvCorrInit(&channel,
                   {windows[i].prn, windows[i].codePhase, -windows[i].doppler, windows[i].stepMs});
        for (int s = 0; s < lengthMs / e; ++s) {
            int32_t sums[2 * taps] = {};
            NvCorrRun(&channel, iq.data() + 2 * static_cast<size_t>(s) * e * 1024, 1024 * e, taps,
                      sums);
            NvCorrTapsToBytes(sums, taps, e,
                              &out[2 * (static_cast<size_t>(s) * m * taps + i * taps)]);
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
            ASSERT_EQ(NvDetectStcNc(15, &count, entries.data(), records.data(), 5, 0,
                                    snapshot.data(), 1024, 0, 0, e, work.data(),
                                    NvStcNcGetWorkPadSize(), &th, nullptr, 0, 0, &integrated),
                      ENvOk);
            ASSERT_EQ(count, 3);
            for (int j = 0; j < count; ++j) EXPECT_NE(entries[j].prn, 12);
            for (int k = 0; k < 3; ++k) {
                const auto& t = truth[k];
                const SNvSvMeasurement* m =
                    snapsynth::FindEntry(entries.data(), count, static_cast<uint8_t>(t[0]));
                ASSERT_NE(m, nullptr) << t[0];
                EXPECT_LT(std::fabs(snapsynth::CodeError(m->codePhase, t[1])), 0.15) << t[0];
                // The residual left by the window is measured with its sign.
                EXPECT_NEAR(m->doppler, t[2], residual == 0.0 ? 1000.0 / 32.0 / 2.0 : 5.0) << t[0];
            }
        }
    }
}

// The prompt of each millisecond correlated in double precision against the
// same sign samples at the satellite's true code phase (drifting with its
// Doppler), its carrier taken off as the correlator does, at the board's
// byte scale (a carrier replica of amplitude 127, 1-ms sums over 512).
std::vector<std::complex<double>> DirectPrompt(const std::vector<int8_t>& iq,
                                               const gpssim::Satellite& s, int ms) {
    int8_t code[kNvCorrChips];
    NvCorrCaCode(s.prn, code);
    std::vector<std::complex<double>> out(ms);
    for (int k = 0; k < ms; ++k) {
        std::complex<double> sum;
        for (int n = 1024 * k; n < 1024 * (k + 1); ++n) {
            const double seconds = n / 1024000.0;
            double chip = std::fmod(
                n * 1023.0 / 1024.0 - s.codePhaseChips + s.dopplerHz * seconds / 1540.0, 1023.0);
            if (chip < 0.0) chip += 1023.0;
            const std::complex<double> sample(iq[2 * static_cast<size_t>(n)],
                                              iq[2 * static_cast<size_t>(n) + 1]);
            sum += sample * static_cast<double>(code[static_cast<int>(chip)]) *
                   std::polar(1.0, -2.0 * M_PI * s.dopplerHz * seconds);
        }
        out[k] = sum * 127.0 / 512.0;
    }
    return out;
}

// Channel blocks of 15 taps and 1-ms outputs from a correlator that steps its
// code every half chip the Doppler drifts, the satellite in the second of
// two channels. The two taps around the code phase are weighted between 2/3
// and 1/3, so the saved amplitude lies between 0.75 and 0.84 of the prompt
// at the true code phase; byte quantisation of taps and output adds a few
// per cent over 20 outputs. No jump between groups as the code crosses taps.
TEST(NvCodePhaseSaveOnCorrelator, FollowsTheTrueCodePhaseAcrossSteps) {
    constexpr int kMs = 1200;
    constexpr int kSaveTaps = 15;
    for (const double doppler : {-3000.0, -700.0, 1500.0, 3000.0}) {
        gpssim::Scenario scenario;
        scenario.lengthMs = kMs;
        scenario.seed = 7;
        gpssim::Satellite sat;
        sat.prn = 11;
        sat.codePhaseChips = 400.3;
        sat.dopplerHz = doppler;
        sat.cn0DbHz = 49.0;
        scenario.satellites.push_back(sat);
        const std::vector<int8_t> iq = SignSamples(scenario);
        const std::vector<std::complex<double>> direct = DirectPrompt(iq, sat, kMs);
        for (const double lead : {5.0, 7.3}) {
            SCOPED_TRACE(testing::Message() << "Doppler " << doppler << " lead " << lead);
            const int16_t step = static_cast<int16_t>(std::lround(770000.0 / doppler));
            const std::vector<Window> windows = {
                {12, 100.0, 0.0, 0}, {11, sat.codePhaseChips + 0.5 * lead, doppler, step}};
            std::vector<int8_t> block(2 * 2 * kSaveTaps * static_cast<size_t>(kMs));
            for (int i = 0; i < 2; ++i) {
                SNvCorrChannel channel;
                NvCorrInit(&channel, {windows[i].prn, windows[i].codePhase, -windows[i].doppler,
                                      windows[i].stepMs});
                for (int k = 0; k < kMs; ++k) {
                    int32_t sums[2 * kSaveTaps] = {};
                    NvCorrRun(&channel, iq.data() + 2 * 1024 * static_cast<size_t>(k), 1024,
                              kSaveTaps, sums);
                    NvCorrTapsToBytes(
                        sums, kSaveTaps, 1,
                        &block[2 * (static_cast<size_t>(k) * 2 * kSaveTaps + i * kSaveTaps)]);
                }
            }
            SNvCaptureChannel record{};
            record.prn = 11;
            record.codePhase = windows[1].codePhase;
            record.doppler = static_cast<float>(doppler);
            record.halfChipDriftMs = step;
            SNvSvMeasurement m{};
            m.prn = 11;
            m.codePhase = static_cast<float>(sat.codePhaseChips);
            m.doppler = static_cast<float>(doppler);
            m.level = 30.0f;
            m.coherent = 1;
            std::vector<uint8_t> work(NvCodePhaseSaveGetWorkSize());
            std::vector<int8_t> saved(2 * kMs);
            ASSERT_EQ(NvCodePhaseSave(work.data(), static_cast<uint32_t>(work.size()), saved.data(),
                                      &record, &m, block.data(), kSaveTaps, 2, kMs, 0, 0, 1, 1, 1),
                      ENvOk);
            double previous = -1.0;
            for (int bit = 0; bit < kMs / 20; ++bit) {
                std::complex<double> sum, reference;
                for (int o = 20 * bit; o < 20 * (bit + 1); ++o) {
                    sum += std::complex<double>(saved[2 * o], saved[2 * o + 1]);
                    reference += direct[o];
                }
                const std::complex<double> ratio = sum / reference;
                EXPECT_GT(std::abs(ratio), 0.7) << "group " << bit;
                EXPECT_LT(std::abs(ratio), 0.9) << "group " << bit;
                EXPECT_LT(std::fabs(std::arg(ratio)), 0.1) << "group " << bit;
                if (previous > 0.0) {
                    EXPECT_LT(std::fabs(std::abs(ratio) - previous), 0.1) << "group " << bit;
                }
                previous = std::abs(ratio);
            }
        }
    }
}

}  // namespace

}  // namespace nvstcnccorrelator_test
}  // namespace
