// The re-processing detector on channel snapshots made in the test with
// known navigation bits: satellites found in every mode and length with code
// phase and Doppler, the sensitivity lead over the short-time detector, the
// row shift between 1-ms blocks, saturation, edge rows, bit signs and the
// argument rules.
#include "NvReprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "NvDetectThresholds.h"
#include "NvDspServices.h"
#include "NvSpThresholds.h"
#include "NvStcNc.h"
#include "support/NvChannelSnapshotSynth.h"

namespace {
namespace nvreprocess_test {

namespace {

using snapsynth::Channel;

const std::vector<int8_t> kBits = {1,  -1, -1, 1, -1, 1,  1, 1,  -1, -1, 1,  -1, 1, -1, -1, -1,
                                   1,  1,  -1, 1, 1,  -1, 1, 1,  -1, -1, 1,  -1, 1, 1,  -1, 1,
                                   -1, -1, 1,  1, 1,  -1, 1, -1, -1, 1,  -1, 1,  1, -1, -1, -1,
                                   1,  1,  -1, 1, -1, 1,  1, -1, 1,  -1, -1, 1,  1, -1, 1};

// A satellite whose record's window puts it `lead` half-chips after tap 0,
// with the record missing its Doppler by `residual` and knowing its bits.
// The correlator holds its code (no steps).
Channel Satellite(uint8_t prn, double codePhase, double doppler, double cn0, double lead = 7.0,
                  double residual = 6.0, int bitEdgeMs = 9) {
    Channel c;
    c.record.prn = prn;
    c.record.doppler = static_cast<float>(doppler - residual);
    c.record.codePhase = std::fmod(codePhase + 0.5 * lead, 1023.0);
    c.record.halfChipDriftMs = 0x7FFF;
    c.record.bitPhaseMs = static_cast<int16_t>(bitEdgeMs);
    c.signal.codePhaseChips = codePhase;
    c.signal.dopplerHz = doppler;
    c.signal.cn0DbHz = cn0;
    c.signal.bitEdgeMs = bitEdgeMs;
    c.signal.carrierPhaseRad = 0.4 * prn;
    c.signal.bits = kBits;
    // Record bit k is the signal's bit after the first edge.
    c.record.bitsKnown = kNvChannelNavBits - 1;
    for (int k = 0; k < kNvChannelNavBits; ++k) c.record.predictedBits[k] = kBits[k + 1];
    return c;
}

struct Result {
    NvStatus status = ENvOk;
    uint16_t count = 0;
    std::vector<SNvSvMeasurement> entries = std::vector<SNvSvMeasurement>(kNvMaxMeasurements);
};

Result Reprocess(std::vector<Channel>& channels, int taps, int e, int lengthMs, uint32_t seed,
                 const std::vector<int8_t>* given = nullptr) {
    const int m = static_cast<int>(channels.size());
    const std::vector<int8_t> samples =
        given ? *given : snapsynth::Make(channels, taps, e, lengthMs, seed);
    std::vector<SNvCaptureChannel> records;
    for (const Channel& c : channels) records.push_back(c.record);
    // The 1-ms variant carves its buffers from a pad of the flow's size.
    const uint32_t size = std::max<uint32_t>(NvDetectReprocessGetWorkPadSize(0, 0), 8u << 20);
    std::vector<int32_t> work(size / 4);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    Result r;
    r.status = NvDetectReprocess(static_cast<uint8_t>(taps), &r.count, r.entries.data(),
                                 records.data(), static_cast<uint16_t>(m), 0, samples.data(),
                                 lengthMs, e, work.data(), size, &th, 0, 0, 0, -1);
    for (int i = 0; i < m; ++i) EXPECT_EQ(records[i].bitPhaseMs, channels[i].record.bitPhaseMs);
    return r;
}

using snapsynth::CodeError;

const SNvSvMeasurement* Find(const Result& r, uint8_t prn) {
    return snapsynth::FindEntry(r.entries.data(), r.count, prn);
}

TEST(NvReprocess, FftSizeIsTheNearestPowerOfTwoToTwiceTheSubBlocks) {
    EXPECT_EQ(NvReprocessFftSize(200), 512);   // 400 ms of 2-ms sub-blocks
    EXPECT_EQ(NvReprocessFftSize(128), 256);   // 256 ms
    EXPECT_EQ(NvReprocessFftSize(256), 512);   // 512 ms
    EXPECT_EQ(NvReprocessFftSize(500), 1024);  // 500 ms of 1-ms sub-blocks
}

TEST(NvReprocess, BitSignsFollowTheBitOffsetAndKnownBits) {
    SNvCaptureChannel rec{};
    rec.bitsKnown = 2;  // bits 0..2 known
    rec.predictedBits[0] = 1;
    rec.predictedBits[1] = -1;
    rec.predictedBits[2] = 5;
    rec.predictedBits[3] = -1;  // beyond the last known bit
    struct Case {
        int offset, e;
        std::vector<int8_t> expect;
    };
    const Case cases[] = {
        {4, 2, {0,  0,  1,  1,  1,  1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1,
                -1, -1, -1, -1, -1, 5, 5, 5, 5, 5, 5, 5, 5,  5,  5,  0,  0}},
        {0, 4, {1, 1, 1, 1, 1, -1, -1, -1, -1, -1, 5, 5, 5, 5, 5, 0}},
        // Negative: the first bit covers its 20 ms less (e / 2 - x) / e sub-blocks.
        {-6, 2, {1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " e " << c.e);
        std::vector<int8_t> got(c.expect.size(), 9);
        NvReprocessBitSigns(rec, c.offset, c.e, static_cast<int>(got.size()), got.data());
        EXPECT_EQ(got, c.expect);
    }
    rec.bitsKnown = -1;
    std::vector<int8_t> none(12, 9);
    NvReprocessBitSigns(rec, 0, 2, 12, none.data());
    EXPECT_EQ(none, std::vector<int8_t>(12, 0));
}

struct Mode {
    int e, lengthMs, taps;
};

TEST(NvReprocess, SatellitesFoundInEveryModeAndLength) {
    // 2-ms plain (one block, several 400-ms blocks), two halves (256..512 ms
    // with bits), 1-ms blocks of 500 and 400 ms, 4-ms sub-blocks.
    const Mode modes[] = {{2, 200, 15},  {2, 256, 15}, {2, 512, 15},  {2, 1200, 15}, {2, 512, 20},
                          {4, 1200, 15}, {1, 512, 15}, {1, 1000, 15}, {1, 1200, 15}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(testing::Message()
                     << "e " << mode.e << " length " << mode.lengthMs << " taps " << mode.taps);
        std::vector<Channel> channels = {Satellite(3, 200.25, 1200.0, 34.0),
                                         Satellite(17, 640.6, -900.0, 30.0),
                                         Satellite(22, 17.9, 300.0, 26.0, 6.0, -4.0, 15)};
        const Result r = Reprocess(channels, mode.taps, mode.e, mode.lengthMs, 11);
        ASSERT_EQ(r.status, ENvOk);
        const double bin =
            1000.0 / mode.e / NvReprocessFftSize(std::min(mode.lengthMs, 512) / mode.e);
        for (const Channel& c : channels) {
            const SNvSvMeasurement* m = Find(r, c.record.prn);
            ASSERT_NE(m, nullptr) << "prn " << int(c.record.prn);
            std::printf(
                "e %d len %d taps %d prn %d: code %+.3f Doppler %+.2f Hz SNR %.1f dB status %d\n",
                mode.e, mode.lengthMs, mode.taps, c.record.prn,
                CodeError(m->codePhase, c.signal.codePhaseChips), m->doppler - c.signal.dopplerHz,
                m->level, m->source);
            EXPECT_LT(std::fabs(CodeError(m->codePhase, c.signal.codePhaseChips)), 0.1);
            EXPECT_LT(std::fabs(m->doppler - c.signal.dopplerHz), bin);
            EXPECT_EQ(m->flags, 1);
        }
    }
}

TEST(NvReprocess, CorrelatorStepsInsideABlockAreTakenOff) {
    // The correlator follows the Doppler with half-chip steps; the halves
    // and the 1-ms blocks rearrange their rows across the steps, the plain
    // mode reports through the step model.
    const Mode modes[] = {{2, 512, 15}, {1, 512, 15}, {1, 1000, 15}, {2, 1200, 15}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(testing::Message() << "e " << mode.e << " length " << mode.lengthMs);
        std::vector<Channel> channels = {Satellite(3, 200.25, 2900.0, 34.0),
                                         Satellite(17, 640.6, -2500.0, 30.0)};
        for (Channel& c : channels) {
            c.record.halfChipDriftMs =
                static_cast<int16_t>(std::lround(770000.0 / c.record.doppler));
        }
        const Result r = Reprocess(channels, 15, mode.e, mode.lengthMs, 21);
        ASSERT_EQ(r.status, ENvOk);
        for (const Channel& c : channels) {
            const SNvSvMeasurement* m = Find(r, c.record.prn);
            ASSERT_NE(m, nullptr) << "prn " << int(c.record.prn);
            std::printf("steps: e %d len %d prn %d: code %+.3f Doppler %+.2f Hz SNR %.1f dB\n",
                        mode.e, mode.lengthMs, c.record.prn,
                        CodeError(m->codePhase, c.signal.codePhaseChips),
                        m->doppler - c.signal.dopplerHz, m->level);
            EXPECT_LT(std::fabs(CodeError(m->codePhase, c.signal.codePhaseChips)), 0.1);
            EXPECT_LT(std::fabs(m->doppler - c.signal.dopplerHz), 2.0);
        }
    }
}

// Detections of the re-processing detector and of the short-time detector
// over the same snapshots, four satellites at one C/N0 each.
struct Counts {
    int reprocess = 0, shortTime = 0, total = 0;
};

Counts CompareAt(double cn0, int seeds) {
    Counts c;
    for (int seed = 0; seed < seeds; ++seed) {
        std::vector<Channel> channels = {Satellite(2, 120.4, 2100.0, cn0),
                                         Satellite(9, 400.1, -1500.0, cn0),
                                         Satellite(14, 700.7, 600.0, cn0, 6.5, -5.0, 3),
                                         Satellite(28, 950.2, -300.0, cn0, 7.5, 3.0, 17)};
        Channel noise;
        noise.record.prn = 33;
        noise.record.halfChipDriftMs = 0x7FFF;
        noise.signal.present = false;
        std::vector<Channel> withNoise = channels;
        withNoise.push_back(noise);
        const std::vector<int8_t> samples = snapsynth::Make(withNoise, 15, 2, 512, 100 + seed);
        const Result r = Reprocess(withNoise, 15, 2, 512, 0, &samples);
        std::vector<SNvCaptureChannel> records;
        for (const Channel& ch : withNoise) records.push_back(ch.record);
        std::vector<int32_t> work(NvStcNcGetWorkPadSize() / 4);
        const SNvSpThresholds th = snapsynth::DefaultThresholds();
        const SNvGpsTime tag{2200, 1000, 0};
        Result s;
        int16_t integrated = 0;
        s.status = NvDetectStcNc(15, &s.count, s.entries.data(), records.data(), 5, 0,
                                 samples.data(), 512, 0, 0, 2, work.data(), NvStcNcGetWorkPadSize(),
                                 &th, &tag, 0, 0, &integrated);
        for (const Channel& ch : channels) {
            const auto good = [&](const Result& res) {
                const SNvSvMeasurement* m = Find(res, ch.record.prn);
                return m != nullptr && m->source != 2 &&
                       std::fabs(CodeError(m->codePhase, ch.signal.codePhaseChips)) < 0.5;
            };
            c.reprocess += good(r) ? 1 : 0;
            c.shortTime += good(s) ? 1 : 0;
            ++c.total;
        }
        // Nothing is reported on the noise channel.
        EXPECT_EQ(Find(r, 33), nullptr);
    }
    return c;
}

TEST(NvReprocess, FindsMoreThanTheShortTimeDetectorWhereItFindsHalf) {
    // 512 ms of 2-ms sub-blocks, two halves with known bits, C/N0 from 35
    // down to 14 dB-Hz.
    double halfLevel = 0.0;
    double reprocessHalfLevel = 0.0;
    bool leadSeen = false;
    for (double cn0 = 35.0; cn0 >= 14.0; cn0 -= 3.0) {
        const Counts c = CompareAt(cn0, 2);
        std::printf("C/N0 %.0f dB-Hz: re-processing %d / %d, short-time %d / %d\n", cn0,
                    c.reprocess, c.total, c.shortTime, c.total);
        EXPECT_GE(c.reprocess, c.shortTime) << cn0;
        if (c.shortTime * 2 >= c.total) halfLevel = cn0;
        if (c.reprocess * 2 >= c.total) reprocessHalfLevel = cn0;
        if (c.shortTime * 2 <= c.total && c.reprocess > c.shortTime) leadSeen = true;
    }
    std::printf(
        "half found: short-time down to %.0f dB-Hz, re-processing down to %.0f dB-Hz (lead %.0f "
        "dB)\n",
        halfLevel, reprocessHalfLevel, halfLevel - reprocessHalfLevel);
    EXPECT_TRUE(leadSeen);
    EXPECT_GT(halfLevel - reprocessHalfLevel, 0.0);
}

TEST(NvReprocess, OneMsBlocksStayAlignedAtLargeDoppler) {
    // 1-ms sub-blocks over two halves: the second is summed with its rows
    // moved by the code drift. Measured here: at 4 kHz the sum stays 2.3 dB
    // under the 0-Hz signal (3.4 dB without the move); what remains is the
    // code's own drift inside each 256-ms half, 1.3 rows, which nothing
    // inside a block takes off and which alone costs about 2 dB.
    // With three 400-ms blocks the acceptance level equals the threshold, so
    // a single block reports at once and no sum is made.
    const double cn0 = 21.0;
    auto level = [&](double doppler) {
        double sum = 0.0;
        int found = 0;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            std::vector<Channel> channels = {Satellite(6, 300.3, doppler, cn0, 7.0, 2.0)};
            const Result r = Reprocess(channels, 15, 1, 512, seed);
            EXPECT_EQ(r.status, ENvOk);
            const SNvSvMeasurement* m = Find(r, 6);
            if (m == nullptr) continue;
            sum += m->level;
            ++found;
        }
        return found == 0 ? 0.0 : sum / found;
    };
    const double still = level(0.0);
    const double moving = level(4000.0);
    // What the drift inside each half costs any coherent sum on taps that
    // hold still: each half's best tap row averages the correlation triangle
    // over the code's 0.66-chip path.
    double halvesPower = 0.0;
    for (int half = 0; half < 2; ++half) {
        double best = 0.0;
        for (int tap = 0; tap < 15; ++tap) {
            double sum = 0.0;
            for (int ms = 256 * half; ms < 256 * (half + 1); ++ms) {
                sum += snapsynth::Triangle(300.3 - 4000.0 * (ms + 0.5) / 1540000.0 -
                                           (300.3 + 3.5 - 0.5 * tap));
            }
            best = std::max(best, sum / 256.0);
        }
        halvesPower += best * best / 2.0;
    }
    const double driftLoss = -10.0 * std::log10(halvesPower);
    std::printf(
        "512 ms: SNR %.2f dB at 0 Hz, %.2f dB at 4 kHz; the drift inside the halves costs %.2f "
        "dB\n",
        still, moving, driftLoss);
    ASSERT_GT(still, 0.0);
    EXPECT_LT(still - moving, 2.8);
    EXPECT_GT(driftLoss, 1.0)
        << "a 1-dB loss is out of reach of taps that hold still through a half";
    EXPECT_LT(still - moving, driftLoss + 0.6)
        << "the row move between the halves loses little beyond the drift";
}

TEST(NvReprocess, SaturationAndEdgeRows) {
    {
        // Two halves, strong enough to clip: status 2 and zeros.
        std::vector<Channel> channels = {Satellite(4, 500.0, 800.0, 34.0)};
        channels[0].signal.gain = 40.0;
        const Result r = Reprocess(channels, 15, 2, 512, 5);
        ASSERT_EQ(r.status, ENvOk);
        ASSERT_EQ(r.count, 1);
        EXPECT_EQ(r.entries[0].source, 2);
        EXPECT_EQ(r.entries[0].level, 0.0f);
        // The plain mode gives no entry.
        const Result plain = Reprocess(channels, 15, 2, 1200, 5);
        EXPECT_EQ(plain.count, 0);
    }
    for (int e : {1, 2}) {
        // The satellite sits on the first or on the last row: never reported.
        for (double lead : {0.0, 14.0}) {
            SCOPED_TRACE(testing::Message() << "e " << e << " lead " << lead);
            std::vector<Channel> channels = {Satellite(8, 250.0, 100.0, 36.0, lead, 3.0)};
            channels[0].record.halfChipDriftMs = 0x7FFF;
            const Result r = Reprocess(channels, 15, e, 1200, 9);
            EXPECT_EQ(Find(r, 8), nullptr);
        }
    }
}

TEST(NvReprocess, ArgumentRules) {
    std::vector<Channel> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(Satellite(static_cast<uint8_t>(i + 1), 30.0 * i + 5.0, 100.0 * i, 25.0));
    // 20 records: accepted by the 2-ms detector, refused by the 1-ms one.
    EXPECT_EQ(Reprocess(many, 15, 2, 200, 1).status, ENvOk);
    EXPECT_EQ(Reprocess(many, 15, 1, 200, 1).status, ENvInvalidArgument);
    std::vector<Channel> one = {Satellite(5, 100.0, 0.0, 30.0)};
    EXPECT_EQ(Reprocess(one, 50, 1, 200, 1).status, ENvInvalidArgument);  // 50 taps
    // 16 taps or more over several 400-ms blocks: every channel refused, the
    // first failure returned, the others still run.
    std::vector<Channel> two = {Satellite(5, 100.0, 0.0, 30.0), Satellite(6, 600.0, 50.0, 30.0)};
    const Result r = Reprocess(two, 20, 2, 1200, 1);
    EXPECT_EQ(r.status, -2049);
    EXPECT_EQ(r.count, 0);
}

TEST(NvReprocess, WorkPadAndExponentTable) {
    EXPECT_GE(NvDetectReprocessGetWorkPadSize(0, 0), 416656u);
    ASSERT_EQ(NvDetectCreateExponentTable(), ENvOk);
    const int16_t* table = NvDetectExponentTable();
    ASSERT_NE(table, nullptr);
    for (int k = 0; k < kNvExponentTableEntries; ++k) {
        const double angle = 2.0 * snapsynth::kPi * 0.02 * k;
        EXPECT_EQ(table[2 * k], static_cast<int16_t>(std::floor(8192.0 * std::cos(angle))));
        EXPECT_EQ(table[2 * k + 1], static_cast<int16_t>(std::floor(8192.0 * std::sin(angle))));
    }
    EXPECT_EQ(NvDetectFreeExponentTable(), ENvOk);
    EXPECT_EQ(NvDetectExponentTable(), nullptr);
}

}  // namespace

}  // namespace nvreprocess_test
}  // namespace
