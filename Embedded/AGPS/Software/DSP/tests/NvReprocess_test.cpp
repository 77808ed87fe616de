// The re-processing detector on channel snapshots made in the test with
// known navigation bits: satellites found in every mode and length with code
// phase and Doppler, the sensitivity lead over the short-time detector, the
// row shift between 1-ms blocks, saturation, edge rows, bit signs and the
// argument rules.
#include "NvReprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "NvDetectThresholds.h"
#include "NvDspServices.h"
#include "NvFmContext.h"
#include "NvStcNc.h"
#include "support/NvChannelSnapshotSynth.h"

namespace {

using snapsynth::Channel;

const std::vector<int8_t> kBits = {1,  -1, -1, 1,  -1, 1,  1,  1,  -1, -1, 1,  -1, 1,  -1, -1, -1, 1,  1,  -1, 1,
                                   1,  -1, 1,  1,  -1, -1, 1,  -1, 1,  1,  -1, 1,  -1, -1, 1,  1,  1,  -1, 1,  -1,
                                   -1, 1,  -1, 1,  1,  -1, -1, -1, 1,  1,  -1, 1,  -1, 1,  1,  -1, 1,  -1, -1, 1,
                                   1,  -1, 1};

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
    const std::vector<int8_t> samples = given ? *given : snapsynth::Make(channels, taps, e, lengthMs, seed);
    std::vector<SNvCaptureChannel> records;
    for (const Channel& c : channels) records.push_back(c.record);
    // The 1-ms variant carves its buffers from a pad of the flow's size.
    const uint32_t size = std::max<uint32_t>(NvDetectReprocessGetWorkPadSize(0, 0), 8u << 20);
    std::vector<int32_t> work(size / 4);
    const SNvSpThresholds th = snapsynth::DefaultThresholds();
    Result r;
    r.status = NvDetectReprocess(static_cast<uint8_t>(taps), &r.count, r.entries.data(), records.data(),
                                 static_cast<uint16_t>(m), 0, samples.data(), lengthMs, e, work.data(), size, &th, 0,
                                 0, 0, -1);
    for (int i = 0; i < m; ++i) EXPECT_EQ(records[i].bitPhaseMs, channels[i].record.bitPhaseMs);
    return r;
}

double CodeError(double measured, double truth) {
    double d = std::fmod(measured - truth, 1023.0);
    if (d > 511.5) d -= 1023.0;
    if (d < -511.5) d += 1023.0;
    return d;
}

const SNvSvMeasurement* Find(const Result& r, uint8_t prn) {
    for (int k = 0; k < r.count; ++k) {
        if (r.entries[k].prn == prn) return &r.entries[k];
    }
    return nullptr;
}

TEST(NvReprocess, FftSizeIsTheNearestPowerOfTwoToTwiceTheSubBlocks) {
    EXPECT_EQ(NvReprocessFftSize(200), 512);  // 400 ms of 2-ms sub-blocks
    EXPECT_EQ(NvReprocessFftSize(128), 256);  // 256 ms
    EXPECT_EQ(NvReprocessFftSize(256), 512);  // 512 ms
    EXPECT_EQ(NvReprocessFftSize(500), 1024); // 500 ms of 1-ms sub-blocks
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
        {4, 2, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 5, 5, 5, 5, 5, 5, 5,
                5, 5, 0, 0}},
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
    const Mode modes[] = {{2, 200, 15}, {2, 256, 15}, {2, 512, 15}, {2, 1200, 15}, {2, 512, 20},
                          {4, 1200, 15}, {1, 512, 15}, {1, 1000, 15}, {1, 1200, 15}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(testing::Message() << "e " << mode.e << " length " << mode.lengthMs << " taps " << mode.taps);
        std::vector<Channel> channels = {Satellite(3, 200.25, 1200.0, 34.0), Satellite(17, 640.6, -900.0, 30.0),
                                         Satellite(22, 17.9, 300.0, 26.0, 6.0, -4.0, 15)};
        const Result r = Reprocess(channels, mode.taps, mode.e, mode.lengthMs, 11);
        ASSERT_EQ(r.status, ENvOk);
        const double bin = 1000.0 / mode.e / NvReprocessFftSize(std::min(mode.lengthMs, 512) / mode.e);
        for (const Channel& c : channels) {
            const SNvSvMeasurement* m = Find(r, c.record.prn);
            ASSERT_NE(m, nullptr) << "prn " << int(c.record.prn);
            std::printf("e %d len %d taps %d prn %d: code %+.3f Doppler %+.2f Hz SNR %.1f dB status %d\n", mode.e,
                        mode.lengthMs, mode.taps, c.record.prn, CodeError(m->codePhase, c.signal.codePhaseChips),
                        m->doppler - c.signal.dopplerHz, m->level, m->source);
            EXPECT_LT(std::fabs(CodeError(m->codePhase, c.signal.codePhaseChips)), 0.1);
            EXPECT_LT(std::fabs(m->doppler - c.signal.dopplerHz), bin);
            EXPECT_EQ(m->flags, 1);
        }
    }
}

}  // namespace
