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
#include "BitSync.h"
#include "NvCodePhaseSave.h"
#include "NvCompress.h"
#include "NvMathFixed.h"
#include "Lnav.h"
#include "NvCorrelator.h"
#include "NvReprocess.h"
#include "NvStcNc.h"
#include "NvTrack.h"
#include "RinexNav.h"
#include "support/NvChannelSnapshotSynth.h"
#include "support/NvRecordingSky.h"
#include "support/NvSkipClock.h"
#include "support/NvSnapTestSupport.h"

namespace {
namespace nvsignalrecording_test {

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
        for (size_t b = 0; b < v.size(); ++b)
            sum += v[b] * v[b] * std::polar(1.0, -2.0 * kPi * 2.0 * f * b / 1000.0);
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
    EXPECT_TRUE(
        iq1conv::LoadIq1AsRaw(kData + "/" + name + ".iq1", 0, kLengthMs + 8, &t.raw, &error))
        << error;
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
            votes[(d.dopplerHz + acquisition::kDopplerMaxHz) / acquisition::kDopplerStepHz] +=
                d.ratio;
        }
        const int bin =
            static_cast<int>(std::max_element(votes, votes + acquisition::kDopplerBins) - votes);
        nvsnaptest::AddPrediction(
            &request, static_cast<uint8_t>(prn),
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
    EXPECT_EQ(NvTrackInBatches(&request, t.raw.data(), work.get(), NvTrackGetMinWorkSize(),
                               &thresholds, 0.0f, &count, results, aux, &offset, &wanted, &scratch,
                               &candidates, &cancel, 0, 0),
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

constexpr int kTaps = 15;

struct RecordingFile {
    const char* name;
    uint32_t tow;  // first sample, week 2190
};
constexpr RecordingFile kStatic{"lausanne-static-46s", 554400};
constexpr RecordingFile kWeak{"lausanne-weak-7s", 555600};

// The recording's first kLengthMs as I, Q pairs of +-1.
std::vector<int8_t> Samples(const RecordingFile& recording) {
    std::ifstream file(kData + "/" + recording.name + ".iq1", std::ios::binary);
    const std::vector<uint8_t> iq1((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    EXPECT_GE(iq1.size(), 256u * kLengthMs);
    std::vector<int8_t> iq(2 * 1024 * static_cast<size_t>(kLengthMs));
    if (iq1.size() >= 256u * kLengthMs) NvCorrUnpackIq1(iq1.data(), 0, 1024 * kLengthMs, iq.data());
    return iq;
}

// The board correlator's capture of lengthMs from firstMs on: sub-blocks of
// e ms, kTaps a window, in the snapshot layout.
std::vector<int8_t> Capture(const std::vector<int8_t>& iq,
                            const std::vector<SNvCaptureChannel>& windows, int e, int firstMs,
                            int lengthMs) {
    const int m = static_cast<int>(windows.size());
    std::vector<int8_t> snapshot(2 * static_cast<size_t>(m) * kTaps * (lengthMs / e));
    for (int i = 0; i < m; ++i) {
        SNvCorrChannel channel;
        EXPECT_EQ(NvCorrInit(&channel, {windows[i].prn, windows[i].codePhase, -windows[i].doppler,
                                        windows[i].halfChipDriftMs}),
                  0);
        for (int s = 0; s < lengthMs / e; ++s) {
            int32_t sums[2 * kTaps] = {};
            NvCorrRun(&channel, iq.data() + 2 * 1024 * (static_cast<size_t>(e) * s + firstMs),
                      1024 * e, kTaps, sums);
            NvCorrTapsToBytes(sums, kTaps, e,
                              &snapshot[2 * (static_cast<size_t>(s) * m * kTaps + i * kTaps)]);
        }
    }
    return snapshot;
}

// A window whose tap 0 lies three and a half chips past codePhase, so the
// satellite sits 1.5 half-chips off its centre.
SNvCaptureChannel Window(int prn, double codePhase, double doppler) {
    SNvCaptureChannel r{};
    r.prn = static_cast<uint8_t>(prn);
    r.doppler = static_cast<float>(doppler);
    r.codePhase = std::fmod(codePhase + 0.5 * (7 + 1.5) + 2046.0, 1023.0);
    r.halfChipDriftMs = static_cast<int16_t>(std::lround(770000.0 / doppler));
    return r;
}

// Windows of PRNs absent from both recordings, and the noise reference last.
void AddAbsentAndNoise(std::vector<SNvCaptureChannel>* windows) {
    for (const uint8_t absent : {1, 3, 31})
        windows->push_back(Window(absent, 100.0 * absent, 1000.0));
}

struct Detected {
    uint16_t count = 0;
    std::vector<SNvSvMeasurement> entries = std::vector<SNvSvMeasurement>(kNvMaxMeasurements);
    const SNvSvMeasurement* Find(int prn) const {
        return snapsynth::FindEntry(entries.data(), count, static_cast<uint8_t>(prn));
    }
};

Detected ShortTime(const std::vector<int8_t>& snapshot, std::vector<SNvCaptureChannel> records,
                   int e, int lengthMs) {
    records.back().halfChipDriftMs = 0x7FFF;
    std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    Detected d;
    int16_t integrated = 0;
    EXPECT_EQ(
        NvDetectStcNc(kTaps, &d.count, d.entries.data(), records.data(),
                      static_cast<uint16_t>(records.size()), 0, snapshot.data(), lengthMs, 0, 0, e,
                      work.data(), NvStcNcGetWorkPadSize(), &th, nullptr, 0, 0, &integrated),
        ENvOk);
    return d;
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
            SCOPED_TRACE(testing::Message() << "PRN " << prn << " at " << tracked->codePhase
                                            << " samples, " << tracked->doppler << " Hz");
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
            ASSERT_EQ(NvCompressSingleSatelliteRaw(first.data(), second.data(), &r, raw.data(),
                                                   workPad.data(), &shift, kNvCompressOneMs),
                      0);
            double power[3] = {};
            std::vector<std::complex<double>> prompt;
            for (int b = 0; b < kLengthMs; ++b) {
                for (int t = 0; t < 3; ++t)
                    power[t] += first[6 * b + 2 * t] * first[6 * b + 2 * t] +
                                first[6 * b + 2 * t + 1] * first[6 * b + 2 * t + 1];
                prompt.emplace_back(first[6 * b + 2], first[6 * b + 3]);
            }
            EXPECT_GT(power[1], power[0]);
            EXPECT_GT(power[1], power[2]);

            // 20-ms sums of the prompt at each phase, the residual carrier
            // turned off: one phase sums the bits whole, the phase half a bit
            // away loses much of it, and the sums there turn over.
            const double residual = ResidualHz(prompt);
            for (size_t b = 0; b < prompt.size(); ++b)
                prompt[b] *= std::polar(1.0, -2.0 * kPi * residual * b / 1000.0);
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

// Windows 1.5 half-chips off the tracked code phase and 40 Hz above or
// below the tracked Doppler. The measurements are held against the
// satellites' true code phase and Doppler (the recordings' receiver clock is
// exact): the tracker itself is up to a quarter of a chip and 5.5 Hz off them
// on these files, more than the detection's own error.
TEST(NvSignalRecording, DetectionInCorrelatorChannels) {
    NvSkipClockScope clock;
    for (const RecordingFile& recording : {kStatic, kWeak}) {
        const Tracked& rec = Recording(recording.name);
        const std::vector<nvrecsky::Satellite> sky =
            nvrecsky::Predict(recording.name, recording.tow, 30.0);
        ASSERT_EQ(sky.size(), rec.high.size());
        const std::vector<int8_t> iq = Samples(recording);
        std::vector<SNvCaptureChannel> windows;
        for (const nvrecsky::Satellite& s : sky) {
            const SNvSnapResult* tracked = rec.Find(s.prn);
            ASSERT_NE(tracked, nullptr) << "PRN " << s.prn;
            windows.push_back(Window(s.prn, (tracked->codePhase - 1.0) * 1023.0 / 1024.0,
                                     tracked->doppler + (windows.size() % 2 == 0 ? 40.0 : -40.0)));
        }
        AddAbsentAndNoise(&windows);
        for (const int e : {1, 2}) {
            SCOPED_TRACE(testing::Message() << recording.name << ", sub-blocks of " << e << " ms");
            const Detected d =
                ShortTime(Capture(iq, windows, e, 0, kLengthMs), windows, e, kLengthMs);
            for (const nvrecsky::Satellite& s : sky) {
                const SNvSvMeasurement* found = d.Find(s.prn);
                ASSERT_NE(found, nullptr) << "PRN " << s.prn;
                EXPECT_LT(std::fabs(snapsynth::CodeError(found->codePhase, s.codePhaseChips)), 0.1)
                    << "PRN " << s.prn;
                EXPECT_NEAR(found->doppler, s.dopplerHz, 5.0) << "PRN " << s.prn;
            }
            EXPECT_EQ(d.Find(1), nullptr);
            EXPECT_EQ(d.Find(3), nullptr);
        }
    }
}

namespace {

// Captures of 512 ms from 1 s in, 2-ms sub-blocks, each satellite's window
// 1.5 half-chips and 40 Hz off where it truly is then, and its bits from the
// first edge in the capture on, as the LNAV encoder fed the day's broadcast
// file sends them.
struct KnownBitsCapture {
    static constexpr int kFirstMs = 1000;
    static constexpr int kMs = 512;
    std::vector<nvrecsky::Satellite> sky;  // at the capture's first sample
    std::vector<SNvCaptureChannel> windows;
    std::vector<int8_t> snapshot;
};

// The record a satellite broadcasts at tow: the healthy one of the nearest
// time of ephemeris.
const RinexNavRecord& BroadcastRecord(const RinexNavFile& nav, int prn, uint32_t tow) {
    const RinexNavRecord* best = nullptr;
    for (const RinexNavRecord& r : nav.records) {
        if (r.prn != prn || r.health != 0) continue;
        if (!best || std::fabs(r.toe - tow) < std::fabs(best->toe - tow)) best = &r;
    }
    EXPECT_NE(best, nullptr) << "PRN " << prn;
    return best ? *best : nav.records.front();
}

KnownBitsCapture CaptureWithBits(const RecordingFile& recording, double minElevationDeg) {
    KnownBitsCapture c;
    RinexNavFile nav;
    std::string error;
    EXPECT_TRUE(ReadRinexNav(kData + "/brdc0010.22n", &nav, &error)) << error;
    std::vector<int8_t> firstBits;
    for (nvrecsky::Satellite s :
         nvrecsky::Predict(recording.name, recording.tow, minElevationDeg)) {
        // A second on, the signal's travel time has shrunk by Doppler / L1.
        s.travelS -= s.dopplerHz * KnownBitsCapture::kFirstMs / 1000.0 / 1575.42e6;
        const double travelMs = s.travelS * 1000.0;
        s.codePhaseChips = (travelMs - std::floor(travelMs)) * 1023.0;
        SNvCaptureChannel w = Window(s.prn, s.codePhaseChips,
                                     s.dopplerHz + (c.windows.size() % 2 == 0 ? 40.0 : -40.0));
        // Bit j of the subframe sent at the first sample's time arrives
        // 20 j ms + the travel time after it.
        gpssim::lnav::Message message;
        EXPECT_TRUE(gpssim::lnav::MessageFromRinex(nav, static_cast<uint8_t>(s.prn), &message));
        message.ephemeris =
            gpssim::lnav::EphemerisFromRinex(BroadcastRecord(nav, s.prn, recording.tow));
        message.antiSpoof = 0;  // the recordings' hand-over words carry the flag clear
        const std::vector<int8_t> signs =
            gpssim::lnav::Signs(gpssim::lnav::Bits(message, recording.tow, 1));
        const int first =
            static_cast<int>(std::ceil((KnownBitsCapture::kFirstMs - travelMs) / 20.0));
        w.bitPhaseMs =
            static_cast<int16_t>(std::lround(20.0 * first + travelMs - KnownBitsCapture::kFirstMs));
        w.bitsKnown = kNvChannelNavBits - 1;
        for (int k = 0; k < kNvChannelNavBits; ++k) w.predictedBits[k] = signs[first + k];
        if (firstBits.empty())
            firstBits.assign(w.predictedBits, w.predictedBits + kNvChannelNavBits);
        c.sky.push_back(s);
        c.windows.push_back(w);
    }
    // The absent PRNs are given the first satellite's bits.
    AddAbsentAndNoise(&c.windows);
    for (size_t i = c.sky.size(); i < c.windows.size(); ++i) {
        c.windows[i].bitsKnown = kNvChannelNavBits - 1;
        std::copy(firstBits.begin(), firstBits.end(), c.windows[i].predictedBits);
    }
    c.snapshot = Capture(Samples(recording), c.windows, 2, KnownBitsCapture::kFirstMs,
                         KnownBitsCapture::kMs);
    return c;
}

Detected Reprocess(const KnownBitsCapture& c) {
    std::vector<SNvCaptureChannel> records = c.windows;
    const uint32_t size = NvDetectReprocessGetWorkPadSize(0, 0);
    std::vector<int32_t> work(size / 4);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    Detected d;
    EXPECT_EQ(NvDetectReprocess(kTaps, &d.count, d.entries.data(), records.data(),
                                static_cast<uint16_t>(records.size()), 0, c.snapshot.data(),
                                KnownBitsCapture::kMs, 2, work.data(), size, &th, 0, 0, 0, -1),
              ENvOk);
    return d;
}

}  // namespace

TEST(NvSignalRecording, ReprocessingWithKnownBitsFindsTheStaticSky) {
    NvSkipClockScope clock;
    const KnownBitsCapture c = CaptureWithBits(kStatic, 30.0);
    ASSERT_GE(c.sky.size(), 4u);
    const Detected d = Reprocess(c);
    for (const nvrecsky::Satellite& s : c.sky) {
        const SNvSvMeasurement* found = d.Find(s.prn);
        ASSERT_NE(found, nullptr) << "PRN " << s.prn;
        std::printf("PRN %2d: code %+.3f chip, Doppler %+.2f Hz, %.1f dB\n", s.prn,
                    snapsynth::CodeError(found->codePhase, s.codePhaseChips),
                    found->doppler - s.dopplerHz, found->level);
        EXPECT_LT(std::fabs(snapsynth::CodeError(found->codePhase, s.codePhaseChips)), 0.1)
            << "PRN " << s.prn;
        EXPECT_NEAR(found->doppler, s.dopplerHz, 5.0) << "PRN " << s.prn;
    }
}

// Every satellite of the weak file in view, low ones too: the re-processing
// detector finds at least as many as the short-time detector on the same
// capture, and nothing that is not in view.
TEST(NvSignalRecording, ReprocessingOnTheWeakFileLeadsTheShortTimeDetector) {
    NvSkipClockScope clock;
    const KnownBitsCapture c = CaptureWithBits(kWeak, 0.0);
    const Detected known = Reprocess(c);
    const Detected shortTime = ShortTime(c.snapshot, c.windows, 2, KnownBitsCapture::kMs);
    int foundKnown = 0, foundShort = 0;
    for (const nvrecsky::Satellite& s : c.sky) {
        const SNvSvMeasurement* a = known.Find(s.prn);
        const SNvSvMeasurement* b = shortTime.Find(s.prn);
        std::printf("PRN %2d at %4.1f degrees: known bits %s, short-time %s\n", s.prn,
                    s.elevationDeg, a ? "found" : "-", b ? "found" : "-");
        foundKnown += a ? 1 : 0;
        foundShort += b ? 1 : 0;
    }
    EXPECT_GE(foundKnown, foundShort);
    EXPECT_GT(foundKnown, 0);
    for (const int absent : {1, 3, 31}) EXPECT_EQ(known.Find(absent), nullptr) << "PRN " << absent;
}

namespace {

// Milliseconds a circle of 20 apart.
double BitPhaseError(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 20.0);
    return std::min(d, 20.0 - d);
}

}  // namespace

// The code-phase save of each satellite high in view from a 1,200-ms block of
// 1-ms outputs of the static file, fed to bit synchronisation: the edge lies
// where the signal's travel time puts it, as the navigation-bit chain finds it.
TEST(NvSignalRecording, SavedStreamsPutTheBitEdgeWhereTheSignalHasIt) {
    NvSkipClockScope clock;
    NvMathFixedInit();  // the bit synchronisation's tables
    constexpr int kBlockMs = 1200;
    const std::vector<nvrecsky::Satellite> sky = nvrecsky::Predict(kStatic.name, kStatic.tow, 30.0);
    ASSERT_GE(sky.size(), 4u);
    std::vector<SNvCaptureChannel> windows;
    for (const nvrecsky::Satellite& s : sky)
        windows.push_back(Window(s.prn, s.codePhaseChips, s.dopplerHz));
    const std::vector<int8_t> block = Capture(Samples(kStatic), windows, 1, 0, kBlockMs);
    std::vector<uint8_t> work(NvCodePhaseSaveGetWorkSize());
    std::vector<uint8_t> scratch(NvBitSyncGetWorkPadSize());
    for (size_t i = 0; i < sky.size(); ++i) {
        const nvrecsky::Satellite& s = sky[i];
        SNvSvMeasurement m{};
        m.prn = static_cast<uint8_t>(s.prn);
        m.codePhase = static_cast<float>(s.codePhaseChips);
        m.doppler = static_cast<float>(s.dopplerHz);
        m.level = 30.0f;
        m.coherent = 1;
        std::vector<int8_t> values(2 * kBlockMs);
        ASSERT_EQ(NvCodePhaseSave(work.data(), static_cast<uint32_t>(work.size()), values.data(),
                                  &windows[i], &m, block.data(), kTaps,
                                  static_cast<int32_t>(windows.size()), kBlockMs, 0, 0, 1, 1,
                                  static_cast<int32_t>(i)),
                  ENvOk);
        int16_t flag = -1;
        const float edge =
            NvBitSyncFindEdge(values.data(), 0, 0, 0.0f, kBlockMs, 1, scratch.data(), &flag);
        EXPECT_EQ(flag, 0) << "PRN " << s.prn;
        EXPECT_LE(BitPhaseError(edge, s.travelS * 1000.0), 1.0)
            << "PRN " << s.prn << ": edge " << edge << " ms, travel time " << s.travelS * 1000.0
            << " ms";
    }
}

}  // namespace nvsignalrecording_test
}  // namespace
