// Detection in channel snapshots made in the test: satellites found with
// their code phase and Doppler, noise left alone, saturation refused, and the
// small rules of the decision (ladder, rows, steps, windows, arguments).
#include "NvStcNc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/NvChannelSnapshotSynth.h"
#include "support/NvStcNcSweep.h"
#include "NvDetectThresholds.h"
#include "NvSpThresholds.h"

namespace {
namespace nvstcnc_test {

namespace {

using snapsynth::Channel;

using snapsynth::DefaultThresholds;

using stcncsweep::kVariants;
using stcncsweep::NoiseReference;
using stcncsweep::Satellite;
using stcncsweep::StepInterval;
using stcncsweep::Variant;

struct Result {
    NvStatus status = ENvOk;
    uint16_t count = 0;
    int16_t integratedMs = 0;
    std::vector<SNvSvMeasurement> entries = std::vector<SNvSvMeasurement>(kNvMaxMeasurements);
};

struct Call {
    int taps = 15;
    int e = 2;
    int lengthMs = 3072;
    int bitAligned = 1;
    int single = 0;
    uint32_t seed = 1;
};

Result Detect(std::vector<Channel>& channels, const Call& call,
              const std::vector<int8_t>* given = nullptr) {
    const int m = static_cast<int>(channels.size());
    const int slots15 = call.taps == 30 ? 2 * m : 0;
    const std::vector<int8_t> made =
        given ? std::vector<int8_t>{}
              : snapsynth::Make(channels, call.taps, call.e, call.lengthMs, call.seed, slots15);
    const std::vector<int8_t>& samples = given ? *given : made;
    std::vector<SNvCaptureChannel> records;
    for (const Channel& c : channels) records.push_back(c.record);
    std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
    const SNvSpThresholds thresholds = DefaultThresholds();
    const SNvGpsTime tag{2200, 1000, 0};
    Result r;
    r.status =
        NvDetectStcNc(static_cast<uint8_t>(call.taps), &r.count, r.entries.data(), records.data(),
                      static_cast<uint16_t>(m), static_cast<uint16_t>(slots15), samples.data(),
                      call.lengthMs, call.single, call.bitAligned, call.e, work.data(),
                      NvStcNcGetWorkPadSize(), &thresholds, &tag, 0, 0, &r.integratedMs);
    for (int i = 0; i < m; ++i) EXPECT_EQ(records[i].bitPhaseMs, channels[i].record.bitPhaseMs);
    return r;
}

using snapsynth::CodeError;

const SNvSvMeasurement* Find(const Result& r, uint8_t prn) {
    return snapsynth::FindEntry(r.entries.data(), r.count, prn);
}

TEST(NvStcNc, StrongSatellitesFoundInEveryVariant) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(testing::Message()
                     << "e " << v.e << " taps " << v.taps << " aligned " << v.bitAligned);
        const double lead = v.taps == 30 ? 12.5 : 5.5;
        std::vector<Channel> channels = {Satellite(5, 100.3, 2300.0, 40.0, lead, 7.0, 7),
                                         Satellite(12, 811.9, -1800.0, 36.0, lead + 1.0, -9.0, 13),
                                         NoiseReference()};
        const Result r = Detect(channels, {v.taps, v.e, 1024, v.bitAligned, 0, 3});
        ASSERT_EQ(r.status, ENvOk);
        ASSERT_EQ(r.count, 2);
        const double halfBin = 1000.0 / v.e / (32 / v.e) / 2.0;
        for (const Channel& c : {channels[0], channels[1]}) {
            const SNvSvMeasurement* m = Find(r, c.record.prn);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->source, 0);
            EXPECT_LT(std::fabs(CodeError(m->codePhase, c.signal.codePhaseChips)), 0.15);
            EXPECT_LT(std::fabs(m->doppler - c.signal.dopplerHz), halfBin);
            EXPECT_GT(m->level, NvSnapSnrThreshold(r.integratedMs));
        }
        // Strong channels stop early on the ladder.
        EXPECT_GT(r.integratedMs, 0);
        EXPECT_LE(r.integratedMs, 32 * 20);
    }
}

TEST(NvStcNc, ResidualDopplerIsMeasuredWithItsSign) {
    for (int e : {1, 2}) {
        for (double residual : {50.0, -50.0, 120.0}) {
            SCOPED_TRACE(testing::Message() << "e " << e << " residual " << residual);
            std::vector<Channel> channels = {Satellite(9, 400.0, -1200.0, 40.0, 5.0, residual),
                                             NoiseReference()};
            const Result r = Detect(channels, {15, e, 1024, 1, 0, 11});
            ASSERT_EQ(r.count, 1);
            EXPECT_NEAR(r.entries[0].doppler, channels[0].record.doppler + residual, 5.0);
        }
    }
}

// A satellite of a few hertz, which the correlator steps seldom, detected
// after a few bits: the time of its code phase weighted by the bits' energy.
TEST(NvStcNc, SlowSatelliteAtModerateLevel) {
    for (int e : {1, 2}) {
        SCOPED_TRACE(e);
        int found = 0;
        int weighted = 0;
        for (uint32_t seed = 0; seed < 10; ++seed) {
            std::vector<Channel> channels = {Satellite(21, 250.0, 20.0, 24.0, 6.0, 0.0, 9),
                                             NoiseReference()};
            const Result r = Detect(channels, {15, e, 1024, 1, 0, 40 + seed});
            if (r.count != 1) continue;
            ++found;
            weighted += r.integratedMs > 6 * 20 && r.integratedMs <= 24 * 20 ? 1 : 0;
            EXPECT_LT(std::fabs(CodeError(r.entries[0].codePhase, 250.0)), 0.15);
            EXPECT_NEAR(r.entries[0].doppler, 20.0, 1000.0 / 32.0 / 2.0);
        }
        EXPECT_GE(found, 9);
        EXPECT_GE(weighted, 2);
    }
}

// Detection and false-alarm rates over seeds in every variant: the level
// sweep is printed; the floor of 30 dB-Hz and the noise channels are held.
// The stcnc-sweep report program runs the same trials over any levels and
// seeds.
// The aided start's 512-ms captures do not step the correlator's code: a
// satellite at 5 kHz travels 1.6 chips over the integration and its peak is a
// plateau of three or four rows. On a channel marked for it, its code phase
// is the centre of that travel wherever the code lies between two rows, at a
// strong level and at the weak one of a low satellite; a slow satellite, or a
// channel not marked, keeps the parabola's placing.
TEST(NvStcNc, AnUnsteppedCodeIsPlacedAtTheCentreOfItsTravel) {
    struct Case {
        const char* name;
        double dopplerHz;
        double cn0DbHz;
        int seeds;
        bool centre;        // the record's travelCentre
        double worstChips;  // of every seed and offset
        double meanChips;   // of the absolute errors
    };
    const Case cases[] = {
        {"5 kHz, strong", 5000.0, 44.0, 2, true, 0.05, 0.025},
        {"-4.5 kHz, strong", -4500.0, 44.0, 2, true, 0.05, 0.02},
        {"5 kHz, weak", 5000.0, 33.0, 6, true, 0.12, 0.037},
        {"400 Hz, strong", 400.0, 44.0, 2, true, 0.05, 0.025},
        {"5 kHz, strong, not marked", 5000.0, 44.0, 2, false, 0.07, 0.03},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double sum = 0.0;
        int found = 0;
        for (double lead : {5.0, 5.2, 5.4, 5.6, 5.8}) {
            for (int seed = 0; seed < k.seeds; ++seed) {
                Channel sat = Satellite(31, 283.0 + 0.1 * seed, k.dopplerHz, k.cn0DbHz, lead, 0.0);
                sat.record.halfChipDriftMs = 0x7FFF;
                sat.record.travelCentre = k.centre ? 1 : 0;
                std::vector<Channel> channels = {sat, NoiseReference()};
                const Result r =
                    Detect(channels, {15, 2, 512, 0, 0, static_cast<uint32_t>(70 + seed)});
                const SNvSvMeasurement* m = Find(r, 31);
                if (m == nullptr) continue;
                ++found;
                const double error = CodeError(m->codePhase, sat.signal.codePhaseChips);
                EXPECT_LT(std::fabs(error), k.worstChips) << "lead " << lead << " seed " << seed;
                sum += std::fabs(error);
            }
        }
        ASSERT_GE(found, 5 * k.seeds - 1);
        EXPECT_LT(sum / found, k.meanChips);
    }
}

TEST(NvStcNc, SmearedRowFindsTheCentre) {
    // Cells of a triangle's power averaged over a travel, sampled every half
    // chip around a centre between rows, with the noise taken out.
    const auto profile = [](double centre, double travel, int n) {
        std::vector<float> p(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            double sum = 0.0;
            constexpr int kSteps = 400;
            for (int j = 0; j < kSteps; ++j) {
                const double u = travel * ((j + 0.5) / kSteps - 0.5);
                const double a = std::max(0.0, 1.0 - std::fabs(0.5 * (k - centre) - u));
                sum += a * a;
            }
            p[static_cast<size_t>(k)] = static_cast<float>(1e6 * sum / kSteps);
        }
        return p;
    };
    for (double travel : {0.6, 1.0, 1.6, 2.4}) {
        for (double centre : {6.0, 6.3, 6.5, 6.8}) {
            const std::vector<float> p = profile(centre, travel, 15);
            const int peak = static_cast<int>(std::max_element(p.begin(), p.end()) - p.begin());
            EXPECT_NEAR(NvStcNcSmearedRow(p.data(), 15, peak, static_cast<float>(travel)), centre,
                        0.01)
                << "travel " << travel;
        }
    }
    // Only a code that is not stepped travels.
    EXPECT_FLOAT_EQ(NvStcNcCodeTravel(0x7FFF, 5000.0f, 486), 5000.0f / 1540.0f * 0.486f);
    EXPECT_FLOAT_EQ(NvStcNcCodeTravel(0x7FFF, -5000.0f, 486), 5000.0f / 1540.0f * 0.486f);
    EXPECT_EQ(NvStcNcCodeTravel(154, 5000.0f, 486), 0.0f);
}

TEST(NvStcNc, RatesOverLevelsAndSeeds) {
    constexpr int kSeeds = 50;
    const double levels[] = {40.0, 34.0, 30.0, 26.0, 22.0};
    for (const Variant& v : kVariants) {
        int noiseEntries = 0;
        int noiseTrials = 0;
        for (double level : levels) {
            int found = 0;
            int wrong = 0;
            for (int seed = 0; seed < kSeeds; ++seed) {
                const stcncsweep::Trial t = stcncsweep::Run(v, level, seed);
                ASSERT_EQ(t.status, ENvOk);
                found += t.found ? 1 : 0;
                wrong += t.wrong ? 1 : 0;
                noiseEntries += t.noiseEntry ? 1 : 0;
                ++noiseTrials;
            }
            std::printf("e %d taps %d aligned %d, %4.1f dB-Hz: found %d of %d, wrong %d\n", v.e,
                        v.taps, v.bitAligned, level, found, kSeeds, wrong);
            if (level >= 30.0) {
                EXPECT_GE(found, kSeeds * 95 / 100) << level;
            }
            EXPECT_LE(wrong, kSeeds / 10) << level;
        }
        EXPECT_LT(noiseEntries * 100, noiseTrials) << "noise channels detected";
    }
}

TEST(NvStcNc, SaturatedChannelIsRejected) {
    std::vector<Channel> channels = {Satellite(7, 300.0, 1000.0, 40.0, 5.0, 0.0), NoiseReference()};
    channels[0].signal.gain = 8.0;  // bytes held at 127
    const Result r = Detect(channels, {15, 2, 1024, 1, 0, 5});
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.entries[0].prn, 7);
    EXPECT_EQ(r.entries[0].source, 2);
    EXPECT_EQ(r.entries[0].codePhase, 0.0f);
    EXPECT_EQ(r.entries[0].doppler, 0.0f);
    EXPECT_EQ(r.entries[0].level, 0.0f);
    EXPECT_GT(r.integratedMs, 0);
}

// The second window carries its own gain: its bytes are brought to the
// first's. The peak straddles the two windows, so a window left at its own
// scale would pull it half a chip off.
TEST(NvStcNc, SecondWindowBroughtToTheFirstGain) {
    for (int d : {2, -1}) {
        SCOPED_TRACE(d);
        std::vector<Channel> channels = {Satellite(14, 600.0, 500.0, 38.0, 15.3, 3.0),
                                         NoiseReference()};
        std::vector<int8_t> samples = snapsynth::Make(channels, 30, 2, 1024, 21, 4);
        // Taps 15..29 of channel 0 re-scaled as a window of gain exponent g - d.
        for (size_t s = 0; s < samples.size() / (2 * 60); ++s) {
            for (int t = 15; t < 30; ++t) {
                for (int part = 0; part < 2; ++part) {
                    int8_t& v = samples[2 * (s * 60 + t) + part];
                    v = static_cast<int8_t>(d > 0 ? v / (1 << d) : std::clamp(v * 2, -127, 127));
                }
            }
        }
        channels[0].record.gainExponent = 3;
        channels[0].record.gainExponent2 = 3 - d;
        channels[1].record.gainExponent = 3;
        const Result r = Detect(channels, {30, 2, 1024, 1, 0, 0}, &samples);
        ASSERT_EQ(r.count, 1);
        EXPECT_LT(std::fabs(CodeError(r.entries[0].codePhase, 600.0)), 0.15);
    }
}

// A tone in every tap of a channel fills its whole frequency column: the
// smear check erases that column and the satellite beside it is found.
TEST(NvStcNc, ToneInEveryTapIsPassedOver) {
    std::vector<Channel> channels = {Satellite(17, 700.0, 1500.0, 36.0, 7.0, 0.0),
                                     NoiseReference()};
    std::vector<int8_t> samples = snapsynth::Make(channels, 15, 2, 1024, 8);
    for (size_t sb = 0; sb < samples.size() / (2 * 30); ++sb) {
        const std::complex<double> tone =
            std::polar(30.0, 2.0 * snapsynth::kPi * 125.0 * (2.0 * sb + 1.0) / 1000.0);
        for (int t = 0; t < 15; ++t) {
            int8_t* pair = &samples[2 * (sb * 30 + t)];
            pair[0] = static_cast<int8_t>(
                std::clamp<long>(pair[0] + std::lround(tone.imag()), -127, 127));
            pair[1] = static_cast<int8_t>(
                std::clamp<long>(pair[1] + std::lround(tone.real()), -127, 127));
        }
    }
    const Result r = Detect(channels, {15, 2, 1024, 1, 0, 0}, &samples);
    ASSERT_EQ(r.count, 1);
    EXPECT_NEAR(r.entries[0].doppler, 1500.0, 1000.0 / 32.0 / 2.0);
    EXPECT_LT(std::fabs(CodeError(r.entries[0].codePhase, 700.0)), 0.15);
}

TEST(NvStcNc, EdgeCases) {
    // Only the noise reference: refused.
    {
        std::vector<Channel> channels = {NoiseReference()};
        EXPECT_EQ(Detect(channels, {}).status, ENvInvalidArgument);
    }
    // A record with PRN 0 is skipped; every entry starts as status 2.
    {
        std::vector<Channel> channels = {Satellite(4, 10.0, 0.0, 40.0, 5.0, 0.0), NoiseReference()};
        channels[0].record.prn = 0;
        const Result r = Detect(channels, {15, 2, 512});
        EXPECT_EQ(r.count, 0);
        for (const SNvSvMeasurement& m : r.entries) EXPECT_EQ(m.source, 2);
        EXPECT_EQ(r.integratedMs, 0);
    }
    // Too short for one block: nothing processed, in both variants.
    for (const auto& [e, aligned, length] :
         {std::tuple{1, 1, 39}, std::tuple{2, 0, 35}, std::tuple{2, 1, 39}}) {
        std::vector<Channel> channels = {Satellite(4, 10.0, 0.0, 45.0, 5.0, 0.0), NoiseReference()};
        const Result r = Detect(channels, {15, e, length, aligned});
        EXPECT_EQ(r.status, ENvOk);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.integratedMs, 0);
    }
    // A peak on the first or last row is never reported.
    for (double lead : {0.0, 14.0}) {
        std::vector<Channel> channels = {Satellite(4, 10.0, 0.0, 45.0, lead, 0.0),
                                         NoiseReference()};
        EXPECT_EQ(Detect(channels, {15, 2, 512}).count, 0) << lead;
    }
    // One decision at the end: the whole snapshot integrated.
    {
        std::vector<Channel> channels = {Satellite(4, 10.0, 0.0, 45.0, 5.0, 0.0), NoiseReference()};
        const Result r = Detect(channels, {15, 2, 1024, 1, 1024});
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(r.integratedMs, (1024 / 20 - 1) * 20);
    }
    // A bit offset outside -20..20 refuses the call and is left at 1.
    {
        std::vector<Channel> channels = {Satellite(4, 10.0, 0.0, 45.0, 5.0, 0.0), NoiseReference()};
        channels[0].record.bitPhaseMs = 21;
        std::vector<SNvCaptureChannel> records = {channels[0].record, channels[1].record};
        const std::vector<int8_t> samples = snapsynth::Make(channels, 15, 2, 512, 1);
        std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
        std::vector<SNvSvMeasurement> entries(kNvMaxMeasurements);
        const SNvSpThresholds th = DefaultThresholds();
        uint16_t count = 7;
        int16_t integrated = 0;
        EXPECT_EQ(NvDetectStcNc(15, &count, entries.data(), records.data(), 2, 0, samples.data(),
                                512, 0, 1, 2, work.data(), NvStcNcGetWorkPadSize(), &th, nullptr, 0,
                                0, &integrated),
                  ENvInvalidArgument);
        EXPECT_EQ(records[0].bitPhaseMs, 1);
        EXPECT_EQ(count, 7);
        // A work area smaller than the detection needs is refused too.
        EXPECT_EQ(NvDetectStcNc(15, &count, entries.data(), records.data(), 2, 0, samples.data(),
                                512, 0, 1, 2, work.data(), 1024, &th, nullptr, 0, 0, &integrated),
                  ENvInvalidArgument);
    }
}

TEST(NvStcNc, StepCorrection) {
    struct Case {
        int32_t interval, start, window, flag;
        float expected;
    } const cases[] = {
        {0, 0, 200, 1, 0.0f},       // no steps
        {100, 0, 200, 0, 0.25f},    // one step half-way, one at the end
        {-100, 0, 200, 0, -0.25f},  // the other direction
        {100, 250, 100, 1, 1.25f},  // two steps before the window, one in its middle
        {100, 250, 100, 0, 0.25f},  // those before not counted
        {1000, 0, 300, 1, 0.0f},    // none within the window
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(NvStcNcStepCorrection(c.interval, c.start, c.window, c.flag), c.expected)
            << c.interval << " " << c.start << " " << c.window;
    }
}

TEST(NvStcNc, SmallPieces) {
    EXPECT_EQ(NvStcNcInterp(16, 81, 16), 0.0f);
    EXPECT_GT(NvStcNcInterp(16, 81, 81), 0.0f);  // toward the stronger neighbour
    EXPECT_LT(NvStcNcInterp(81, 81, 16), 0.0f);
    EXPECT_EQ(NvStcNcInterp(5, 5, 5), 0.0f);  // flat

    int16_t v[4] = {-7, 9, 100, -100};
    NvStcNcWindowScale(v, 2, -2);
    EXPECT_EQ(v[0], 0);  // -1 moves toward zero
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 25);
    EXPECT_EQ(v[3], -24);
    NvStcNcWindowScale(v, 2, 3);
    EXPECT_EQ(v[1], 16);
    EXPECT_EQ(v[3], -192);

    const SNvGpsTime edge{1, 2, 0};
    const SNvGpsTime later{1, 2, 27000000};
    EXPECT_EQ(NvStcNcBitEdgeWait(&edge, 1), 20);
    EXPECT_EQ(NvStcNcBitEdgeWait(&later, 1), 13);
    EXPECT_EQ(NvStcNcBitEdgeWait(&later, 0), 0);
    EXPECT_EQ(NvStcNcBitStart(-5, 20, 2), 7);
    EXPECT_EQ(NvStcNcBitStart(15, 20, 1), 15);
    EXPECT_EQ(NvStcNcBitStart(-20, 1, 1), 1);
}

TEST(NvStcNc, WorkPadSizes) {
    EXPECT_GE(NvStcNcGetWorkPadSize(), 51604u);
    EXPECT_GE(NvDetectGetWorkPadSize(0, 0), 47316u);
    std::vector<uint8_t> area(NvDetectGetWorkPadSize(0, 0));
    EXPECT_EQ(NvDetectSetDataPointer(area.data(), 0), ENvOk);
    uint8_t* data = nullptr;
    std::memcpy(&data, area.data(), sizeof data);
    EXPECT_EQ(data, area.data() + kNvDetectDataOffset);
}

}  // namespace

}  // namespace nvstcnc_test
}  // namespace
