// The first seconds of recorded (simulated) signals, at the code phase and
// Doppler the batch tracker measures for each satellite high in view (its
// Doppler predicted by a plain acquisition). Raw compression: the prompt tap
// holds the most power, and the 20-ms sums of the prompt turn over at the
// bit edges of one phase. Detection in the board correlator's channels of the
// same seconds, the windows set off the tracker's values: every such
// satellite found where it truly is, PRNs not in view left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AcquisitionSearch.h"
#include "Iq1Conv.h"
#include "NvCompress.h"
#include "NvCorrelator.h"
#include "NvStcNc.h"
#include "NvTrack.h"
#include "support/NvChannelSnapshotSynth.h"
#include "support/NvRecordingSky.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {

const std::string kData = NV_GPS_DATA_DIR;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLengthMs = 3072;

std::vector<int> HighInView(const std::string& path) {
    std::ifstream in(path);
    std::vector<int> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int prn = 0;
        double azimuth = 0, elevation = 0;
        if (fields >> prn >> azimuth >> elevation && elevation > 30.0) out.push_back(prn);
    }
    return out;
}

// The residual carrier of 1-ms prompt values: the bits squared away, the
// strongest line of the squares within +-40 Hz, halved.
double ResidualHz(const std::vector<std::complex<double>>& v) {
    double best = 0.0, bestPower = -1.0;
    for (double f = -40.0; f <= 40.0; f += 0.25) {
        std::complex<double> sum;
        for (size_t b = 0; b < v.size(); ++b) sum += v[b] * v[b] * std::polar(1.0, -2.0 * kPi * 2.0 * f * b / 1000.0);
        if (std::norm(sum) > bestPower) bestPower = std::norm(sum), best = f;
    }
    return best;
}

// A recording's first seconds with what the batch tracker measures over
// 512 ms for each satellite high in view: its Doppler predicted by the plain
// acquisition (on the weak recording the bin most 10-ms blocks agree on).
struct Tracked {
    std::vector<uint8_t> raw;
    std::vector<int> high;
    std::vector<SNvSnapResult> results;
    const SNvSnapResult* Find(int prn) const {
        for (const SNvSnapResult& r : results) {
            if (r.prn == prn) return &r;
        }
        return nullptr;
    }
};

Tracked Track(const std::string& name) {
    Tracked t;
    std::string error;
    EXPECT_TRUE(iq1conv::LoadIq1AsRaw(kData + "/" + name + ".iq1", 0, kLengthMs + 8, &t.raw, &error)) << error;
    t.high = HighInView(kData + "/" + name + ".sats.txt");
    EXPECT_FALSE(t.high.empty());
    std::vector<acquisition::BlockSearch> blocks;
    for (int firstMs = 0; firstMs < 100; firstMs += 10) blocks.emplace_back(t.raw, firstMs);
    SNvSnapRequest request{};
    request.snapLengthMs = 512;
    request.processLengthMs = 512;
    request.searchWindow = 1000;
    for (int prn : t.high) {
        double votes[acquisition::kDopplerBins] = {};
        for (const acquisition::BlockSearch& block : blocks) {
            const acquisition::Detection d = block.Search(prn);
            votes[(d.dopplerHz + acquisition::kDopplerMaxHz) / acquisition::kDopplerStepHz] += d.ratio;
        }
        const int bin = static_cast<int>(std::max_element(votes, votes + acquisition::kDopplerBins) - votes);
        nvsnaptest::AddPrediction(&request, static_cast<uint8_t>(prn),
                                  static_cast<float>(-acquisition::kDopplerMaxHz + bin * acquisition::kDopplerStepHz));
    }
    auto work = nvsnaptest::NewWork();
    const SNvSnapThresholds thresholds = nvsnaptest::DefaultThresholds();
    SNvSatPredictionList scratch{};
    SNvCandidateList candidates{};
    uint8_t aux[16]{};
    float offset = 0.0f;
    uint8_t wanted = 0;
    std::atomic<int32_t> cancel{0};
    uint16_t count = 0;
    SNvSnapResult results[kNvMaxMeasurements]{};
    EXPECT_EQ(NvTrackInBatches(&request, t.raw.data(), work.get(), NvTrackGetMinWorkSize(), &thresholds, 0.0f, &count,
                               results, aux, &offset, &wanted, &scratch, &candidates, &cancel, 0, 0),
              0);
    t.results.assign(results, results + count);
    return t;
}

const Tracked& Recording(const std::string& name) {
    static std::map<std::string, Tracked> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, Track(name)).first;
    return it->second;
}

}  // namespace

TEST(NvSignalRecording, PromptPeaksAndBitsTurnOver) {
    NvSkipClockScope clock;
    for (const char* name : {"lausanne-static-46s", "lausanne-weak-7s"}) {
        SCOPED_TRACE(name);
        const Tracked& rec = Recording(name);
        const std::vector<uint8_t>& raw = rec.raw;
        const std::vector<int>& high = rec.high;
        std::vector<uint8_t> workPad(NvCompressGetWorkPadSize());
        for (int prn : high) {
            const SNvSnapResult* tracked = rec.Find(prn);
            ASSERT_NE(tracked, nullptr) << "PRN " << prn << " tracked";
            SCOPED_TRACE(testing::Message() << "PRN " << prn << " at " << tracked->codePhase << " samples, "
                                            << tracked->doppler << " Hz");
            // Taps half a sample apart with the middle one at the tracked code phase.
            const double quarters = std::round((tracked->codePhase + 0.5) * 4.0);
            SNvCompressRequest r{};
            r.count = 1;
            r.prn[0] = prn;
            r.codePhase[0] = static_cast<int32_t>(quarters) / 4 % 1024;
            r.quarter[0] = static_cast<int32_t>(quarters) % 4;
            r.doppler[0] = static_cast<int32_t>(std::lround(tracked->doppler));
            r.taps = 3;
            r.blockWord = 1;
            r.lengthMs = kLengthMs;
            std::vector<int8_t> first(2 * 3 * kLengthMs), second(first.size());
            int32_t shift = 0;
            ASSERT_EQ(NvCompressSingleSatelliteRaw(first.data(), second.data(), &r, raw.data(), workPad.data(), &shift,
                                                   kNvCompressOneMs),
                      0);
            double power[3] = {};
            std::vector<std::complex<double>> prompt;
            for (int b = 0; b < kLengthMs; ++b) {
                for (int t = 0; t < 3; ++t) power[t] += first[6 * b + 2 * t] * first[6 * b + 2 * t] +
                                                       first[6 * b + 2 * t + 1] * first[6 * b + 2 * t + 1];
                prompt.emplace_back(first[6 * b + 2], first[6 * b + 3]);
            }
            EXPECT_GT(power[1], power[0]);
            EXPECT_GT(power[1], power[2]);

            // 20-ms sums of the prompt at each phase, the residual carrier
            // turned off: one phase sums the bits whole, the phase half a bit
            // away loses much of it, and the sums there turn over.
            const double residual = ResidualHz(prompt);
            for (size_t b = 0; b < prompt.size(); ++b) prompt[b] *= std::polar(1.0, -2.0 * kPi * residual * b / 1000.0);
            double whole[20] = {};
            for (int phase = 0; phase < 20; ++phase) {
                for (int k = 0; phase + 20 * (k + 1) <= kLengthMs; ++k) {
                    std::complex<double> sum;
                    for (int b = phase + 20 * k; b < phase + 20 * (k + 1); ++b) sum += prompt[b];
                    whole[phase] += std::abs(sum);
                }
            }
            const int edge = static_cast<int>(std::max_element(whole, whole + 20) - whole);
            EXPECT_GT(whole[edge], 1.15 * whole[(edge + 10) % 20]) << "edge phase " << edge;
            int turns = 0;
            std::complex<double> previous;
            for (int k = 0; edge + 20 * (k + 1) <= kLengthMs; ++k) {
                std::complex<double> sum;
                for (int b = edge + 20 * k; b < edge + 20 * (k + 1); ++b) sum += prompt[b];
                if (k > 0 && (sum * std::conj(previous)).real() < 0.0) ++turns;
                previous = sum;
            }
            EXPECT_GT(turns, 0);
        }
    }
}

// Each window's tap 0 three and a half chips past the tracked code phase, so
// the satellite sits 1.5 half-chips off the window's centre, and 40 Hz above
// or below the tracked Doppler. The measurements are held against the
// satellites' true code phase and Doppler (the recordings' receiver clock is
// exact): the tracker itself is up to a quarter of a chip and 5.5 Hz off them
// on these files, more than the detection's own error.
TEST(NvSignalRecording, DetectionInCorrelatorChannels) {
    NvSkipClockScope clock;
    constexpr int kTaps = 15;
    const struct {
        const char* name;
        uint32_t tow;
    } recordings[] = {{"lausanne-static-46s", 554400}, {"lausanne-weak-7s", 555600}};
    for (const auto& recording : recordings) {
        const Tracked& rec = Recording(recording.name);
        const std::vector<nvrecsky::Satellite> sky = nvrecsky::Predict(recording.name, recording.tow, 30.0);
        ASSERT_EQ(sky.size(), rec.high.size());
        std::ifstream file(kData + "/" + recording.name + ".iq1", std::ios::binary);
        const std::vector<uint8_t> iq1((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_GE(iq1.size(), 256u * kLengthMs);
        std::vector<int8_t> iq(2 * 1024 * static_cast<size_t>(kLengthMs));
        NvCorrUnpackIq1(iq1.data(), 0, 1024 * kLengthMs, iq.data());

        // The satellites high in view, three PRNs not in view, the noise reference.
        std::vector<SNvCaptureChannel> windows;
        for (const nvrecsky::Satellite& s : sky) {
            const SNvSnapResult* tracked = rec.Find(s.prn);
            ASSERT_NE(tracked, nullptr) << "PRN " << s.prn;
            SNvCaptureChannel r{};
            r.prn = static_cast<uint8_t>(s.prn);
            r.doppler = tracked->doppler + (windows.size() % 2 == 0 ? 40.0f : -40.0f);
            r.codePhase = std::fmod((tracked->codePhase - 1.0) * 1023.0 / 1024.0 + 0.5 * (7 + 1.5) + 1023.0, 1023.0);
            r.halfChipDriftMs = static_cast<int16_t>(std::lround(770000.0 / r.doppler));
            windows.push_back(r);
        }
        for (uint8_t absent : {1, 3, 31}) {
            SNvCaptureChannel r{};
            r.prn = absent;
            r.doppler = 1000.0f;
            r.codePhase = 100.0 * absent;
            r.halfChipDriftMs = 770;
            windows.push_back(r);
        }
        const int m = static_cast<int>(windows.size());
        for (const int e : {1, 2}) {
            SCOPED_TRACE(testing::Message() << recording.name << ", sub-blocks of " << e << " ms");
            std::vector<int8_t> snapshot(2 * static_cast<size_t>(m) * kTaps * (kLengthMs / e));
            for (int i = 0; i < m; ++i) {
                SNvCorrChannel channel;
                ASSERT_EQ(NvCorrInit(&channel, {windows[i].prn, windows[i].codePhase, -windows[i].doppler,
                                                windows[i].halfChipDriftMs}),
                          0);
                for (int s = 0; s < kLengthMs / e; ++s) {
                    int32_t sums[2 * kTaps] = {};
                    NvCorrRun(&channel, iq.data() + 2 * 1024 * static_cast<size_t>(e) * s, 1024 * e, kTaps, sums);
                    NvCorrTapsToBytes(sums, kTaps, e, &snapshot[2 * (static_cast<size_t>(s) * m * kTaps + i * kTaps)]);
                }
            }
            std::vector<SNvCaptureChannel> records = windows;
            records.back().halfChipDriftMs = 0x7FFF;

            std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
            std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
            const SNvSpThresholds th = snapsynth::DefaultThresholds();
            uint16_t count = 0;
            int16_t integrated = 0;
            ASSERT_EQ(NvDetectStcNc(kTaps, &count, entries.data(), records.data(), static_cast<uint16_t>(m), 0,
                                    snapshot.data(), kLengthMs, 0, 0, e, work.data(), NvStcNcGetWorkPadSize(), &th,
                                    nullptr, 0, 0, &integrated),
                      ENvOk);
            for (const nvrecsky::Satellite& s : sky) {
                const SNvSvMeasurement* found = snapsynth::FindEntry(entries.data(), count, static_cast<uint8_t>(s.prn));
                ASSERT_NE(found, nullptr) << "PRN " << s.prn;
                EXPECT_LT(std::fabs(snapsynth::CodeError(found->codePhase, s.codePhaseChips)), 0.1) << "PRN " << s.prn;
                EXPECT_NEAR(found->doppler, s.dopplerHz, 5.0) << "PRN " << s.prn;
            }
            for (uint16_t k = 0; k < count; ++k) {
                EXPECT_NE(entries[k].prn, 1);
                EXPECT_NE(entries[k].prn, 3);
            }
        }
    }
}
