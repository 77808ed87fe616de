// The snapshot solution: the hot start's and the range-Doppler capture plans,
// and committing a solution.

#include <gtest/gtest.h>

#include <cstring>

#include "AutonomousTimeSync.h"
#include "FlowChannels.h"
#include "FmSnapSolution.h"
#include "FmTime.h"
#include "NvFlowHowBits.h"
#include "NvFlowRecordMakers.h"
#include "NvFlowStatesFixture.h"
#include "NvHistory.h"
#include "NvVelocityEpoch.h"

namespace {
namespace fmsnapsolution_test {

namespace {

using namespace nvnavbits;

using FmSnapSolutionTest = NvFlowStatesFixture;

// Range-Doppler capture plan: measured satellites 2 s before the capture.
class RangeDopplerPlanTest : public FmSnapSolutionTest {
protected:
    static SNvSatPrediction Ranged(uint8_t prn, float rangeM) {
        SNvSatPrediction e = Entry(prn, 1);
        e.range = rangeM;
        return e;
    }
    static SNvSvMeasurement At(uint8_t prn, float doppler, float codePhase) {
        SNvSvMeasurement m = Meas(prn, 20.0f, 1, 0, doppler);
        m.codePhase = codePhase;
        return m;
    }
    void SetUp() override {
        c.agpsElevationLimitDeg = 5;
        h.fakes.visible =
            ListOf({Ranged(5, 20e6f), Ranged(7, 27e6f), Ranged(9, 20e6f), Ranged(11, 27e6f)});
        c.measurementSet = SetOf({At(5, 1540.0f, 100.0f), At(7, -3080.0f, 1.0f),
                                  At(9, 770.0f, 0.5f), At(11, 0.0f, 10.3f)},
                                 100000);
        c.snapRequest.timeTag = {77, 2190, 100002, 0};
        c.snapRequest.snapLengthMs = 1024;
        // C/N0 of the last solution: 9 has none.
        f.solutionLevels.count = 3;
        f.solutionLevels.entries[0] = {5, 22.0f};
        f.solutionLevels.entries[1] = {7, 15.0f};
        f.solutionLevels.entries[2] = {11, -8.0f};
        std::memset(c.snapRequest.channels, 0xAB, sizeof c.snapRequest.channels);
    }
};

class SnapCommitTest : public FmSnapSolutionTest {
protected:
    static constexpr uint64_t kCounter = 0x100000005ull;
    void SetUp() override {
        c.snapRequest.timeTag = {kCounter, 2190, 100002, 0};
        c.timeBiasNs = 250000000.0;         // 0.25 s
        c.navSolution.navTerms[1] = 300.0;  // m/s: 1.0007 ppm
        c.navSolution.ecef[0] = 4.0e6;
        c.navSolution.ecef[1] = -1.5e6;
        c.navSolution.ecef[2] = 4.7e6;
        c.navSolution.fixState = 0;
        c.measurementSet = SetOf({Meas(5, 22.5f), Meas(7, 15.0f), Meas(30, 31.0f)}, 100002);
        f.common.navigationAttached = 1;
        c.fmWorkPad.size = 1 << 20;
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, 40.0);
        c.positionUncertainty = 125000;
        c.navInactive = 1;
    }
};

}  // namespace

TEST_F(FmSnapSolutionTest, HotStartSnapPreparePredictsAndTakesTheHowBits) {
    c.agpsElevationLimitDeg = 10;
    c.working.ephemerisMinCount = 3;
    c.working.spoofBit = 1;
    h.fakes.visible = ListOf({Entry(3, 1), Entry(7, 4), Entry(9, 1), Entry(12, 8)});

    const struct {
        uint32_t seconds, nanoseconds;
        uint32_t bits;
    } cases[] = {{554400, 679000000, 22}, {554400, 678000000, 22}, {554400, 681999999, 22},
                 {554400, 677999999, 0},  {554400, 682000000, 0},  {554401, 679000000, 0},
                 {554406, 680500000, 22}};
    for (const auto& k : cases) {
        c.snapRequest.timeTag = {0, 2190, k.seconds, k.nanoseconds};
        c.snapRequest.predictedBitsCount = 99;
        ASSERT_EQ(NvFmHotStartSnapPrepare(&c), ENvOk) << k.seconds;
        EXPECT_EQ(c.snapRequest.predictedList.count, 4u);
        ASSERT_EQ(c.snapRequest.predictedBitsCount, k.bits) << k.seconds << " " << k.nanoseconds;
        if (k.bits == 0) continue;
        // The bits are the hand-over word's first 22 as the encoder sends them.
        lnav::Message m;
        m.antiSpoof = 1;
        const uint32_t how = HowData(m, k.seconds);
        for (uint32_t i = 0; i < 22; ++i) {
            const uint8_t expected = ((how >> (23 - i)) & 1u) ? 1 : 255;
            EXPECT_EQ(c.snapRequest.predictedBits[i], expected) << k.seconds << " bit " << i + 1;
        }
    }
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 7);

    c.working.ephemerisMinCount = 4;  // 3 with an orbit
    EXPECT_EQ(NvFmHotStartSnapPrepare(&c), ENvAborted);
    EXPECT_TRUE(h.Traced("aId,"));
}

TEST_F(RangeDopplerPlanTest, ChannelRecordsOfTheMeasuredSatellitesThenTheNoiseChannel) {
    const struct {
        uint32_t lengthMs;
        uint32_t boardOffset;
        int16_t steps[4];
        uint32_t classes[4];
    } runs[] = {
        {1024, 0, {500, -249, 1000, kNvNoStepInterval}, {2, 3, 1, 4}},
        {512,
         0,
         {kNvNoStepInterval, kNvNoStepInterval, kNvNoStepInterval, kNvNoStepInterval},
         {2, 3, 1, 4}},
        {1024, 1, {500, -249, 1000, kNvNoStepInterval}, {0, 0, 0, 0}},
    };
    // Carried 2 s (f x dt / 1540 chips), half-chip grid, 2.5 chips early;
    // bit offsets of 20,000 km (-13.3 ms) and 27,000 km (+10.1 ms).
    const struct {
        uint8_t prn;
        float doppler;
        double codePhase;
        int16_t bitOffset;
        uint32_t carrier;
    } channels[] = {{5, 1540.0f, 100.5, -13, 16751959},
                    {7, -3080.0f, 7.5, 10, 50512},
                    {9, 770.0f, 2.0, -13, 16764587},
                    {11, 0.0f, 13.0, 10, 0}};
    for (const auto& run : runs) {
        c.snapRequest.snapLengthMs = run.lengthMs;
        f.common.boardOffsetSwitch = run.boardOffset;
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
        const SNvSnapRequest& r = c.snapRequest;
        EXPECT_EQ(r.tapsPerChannel, 15);
        EXPECT_EQ(r.subBlockMs, 2);
        EXPECT_EQ(r.predictedList.count, 4u);
        ASSERT_EQ(r.channelCount, 5u);
        EXPECT_EQ(r.slotCount, 5u);
        EXPECT_EQ(r.channelWord, 5u);
        for (uint32_t i = 0; i < 4; ++i) {
            const SNvCaptureChannel& ch = r.channels[i];
            const auto& e = channels[i];
            SCOPED_TRACE(::testing::Message()
                         << run.lengthMs << "/" << run.boardOffset << " PRN " << int(e.prn));
            EXPECT_EQ(ch.prn, e.prn);
            EXPECT_EQ(ch.doppler, e.doppler);
            EXPECT_DOUBLE_EQ(ch.codePhase, e.codePhase);
            EXPECT_EQ(ch.halfChipDriftMs, run.steps[i]);
            EXPECT_EQ(ch.bitPhaseMs, e.bitOffset);
            EXPECT_EQ(ch.depthClass, run.classes[i]);
            EXPECT_EQ(ch.ncoWord, e.carrier);
            EXPECT_EQ(ch.gainExponent, 0);
            EXPECT_EQ(ch.keep, 0u);
            for (int8_t b : ch.predictedBits) EXPECT_EQ(b, 0);
        }
        // The noise reference: the lowest PRN not predicted.
        const SNvCaptureChannel& noise = r.channels[4];
        EXPECT_EQ(r.noisePrn, 1);
        EXPECT_EQ(f.sparePrn, 1);
        EXPECT_EQ(noise.prn, 1);
        EXPECT_EQ(noise.doppler, 0.0f);
        EXPECT_EQ(noise.codePhase, 0.0);
        EXPECT_EQ(noise.halfChipDriftMs, kNvNoStepInterval);
        EXPECT_EQ(noise.depthClass, 5u);
        EXPECT_EQ(noise.ncoWord, 0u);
        EXPECT_EQ(noise.gainExponent, 0);
    }
    EXPECT_EQ(h.fakes.Count("NvNavPredictVisibleSatellites"), 3);
}

TEST_F(RangeDopplerPlanTest, ClassRowsAtTheLevelEdgesAndCodePhaseGrid) {
    // C/N0 - 151.0412 at -123 and above is row 0 (class 1 at 2-ms blocks),
    // -159 and below row 6; 22 dB-Hz is row 1.
    const struct {
        float cn0;
        uint32_t expected;
    } levels[] = {{28.0412f, 1}, {40.0f, 1}, {22.0f, 2}, {15.0f, 3}, {-7.9588f, 4}, {-30.0f, 4}};
    for (const auto& l : levels) {
        f.solutionLevels.entries[0] = {5, l.cn0};
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
        EXPECT_EQ(c.snapRequest.channels[0].depthClass, l.expected) << l.cn0;
    }
    // 10.2 chips fall to 10.0 on the grid, 10.3 rise to 10.5.
    c.measurementSet.entries[3].codePhase = 10.2f;
    ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk);
    EXPECT_DOUBLE_EQ(c.snapRequest.channels[3].codePhase, 12.5);
}

TEST_F(RangeDopplerPlanTest, ChannelCountAndNoisePrn) {
    SNvSatPredictionList all{};
    for (uint8_t prn = 1; prn <= 32; ++prn) all.entries[all.count++] = Ranged(prn, 22e6f);
    const struct {
        uint16_t measured;
        bool allPredicted;
        uint16_t channels;  // noise channel included
        uint8_t noisePrn;
    } cases[] = {
        {1, false, 2, 1}, {12, false, 13, 1}, {13, false, 13, 1}, {16, false, 16, 1},
        {0, true, 1, 33}, {13, true, 13, 33}, {20, false, 16, 1},  // never past the request's 16
                                                                   // records
    };
    for (const auto& k : cases) {
        h.fakes.visible = k.allPredicted ? all : ListOf({Ranged(2, 22e6f)});
        c.measurementSet = SetOf({}, 100000);
        for (uint16_t i = 0; i < k.measured; ++i)
            c.measurementSet.entries[c.measurementSet.count++] =
                At(static_cast<uint8_t>(i % 32 + 1), 100.0f, 5.0f);
        ASSERT_EQ(NvFmRangeDopplerSnapPrepare(&c), ENvOk) << k.measured;
        const SNvSnapRequest& r = c.snapRequest;
        EXPECT_EQ(r.channelCount, k.channels) << k.measured;
        EXPECT_EQ(r.slotCount, k.channels) << k.measured;
        EXPECT_EQ(r.channelWord, k.channels) << k.measured;
        EXPECT_EQ(r.noisePrn, k.noisePrn) << k.measured;
        EXPECT_EQ(f.sparePrn, k.noisePrn) << k.measured;
        EXPECT_EQ(r.channels[k.channels - 1].prn, k.noisePrn) << k.measured;
        EXPECT_EQ(r.channels[k.channels - 1].depthClass, 5u) << k.measured;
    }
    EXPECT_EQ(NvFmRangeDopplerSnapPrepare(nullptr), ENvInvalidArgument);
}

TEST_F(SnapCommitTest, BothPublishModesStoreTheSolution) {
    const float driftPpm = static_cast<float>(300.0 * 0.0033356409519815205);
    for (uint32_t publish : {0u, 1u}) {
        SetUp();
        h.fakes.Reset();
        f.tracking.driftJump = {};
        f.solutionLevels = {};
        c.timeReference.time = {};
        h.fakes.Script("NvFmTimeReferenceSetFine", {-7});
        const NvStatus result = NvFmSnapSolutionCommit(&c, publish);
        SCOPED_TRACE(publish);
        // The capture's tag less the clock bias, its counter kept.
        EXPECT_EQ(c.snapRequest.timeTag.counter, kCounter);
        EXPECT_EQ(c.snapRequest.timeTag.week, 2190);
        EXPECT_EQ(c.snapRequest.timeTag.seconds, 100001u);
        EXPECT_NEAR(c.snapRequest.timeTag.nanoseconds, 750000000.0, 1.0);
        // The first drift passes the jump filter as it is, into the request and the set.
        EXPECT_FLOAT_EQ(c.snapRequest.driftCorrection, driftPpm);
        EXPECT_FLOAT_EQ(c.measurementSet.driftCorrection, driftPpm);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.initialPositionEcef[i], c.navSolution.ecef[i]);
        ASSERT_EQ(f.solutionLevels.count, 3);
        const SNvSolutionLevel expected[] = {{5, 22.5f}, {7, 15.0f}, {30, 31.0f}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.solutionLevels.entries[i].prn, expected[i].prn);
            EXPECT_EQ(f.solutionLevels.entries[i].cn0, expected[i].cn0);
        }
        if (publish == 0) {
            EXPECT_EQ(result, ENvOk);
            EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSetFine"), 0);
            EXPECT_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 40.0);
            EXPECT_EQ(c.positionUncertainty, 125000u);
            EXPECT_EQ(c.navInactive.load(), 1u);
            EXPECT_TRUE(h.fakes.published.empty());
        } else {
            EXPECT_EQ(result, -7) << "the time reference's result";
            EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSetFine"), 1);
            EXPECT_EQ(NvFmTimeRefCounter(c.timeReference), kCounter);
            EXPECT_EQ(c.timeReference.time.seconds, 100001u);
            EXPECT_NEAR(c.timeReference.time.nanoseconds, 750000000.0, 1.0);
            // The fine reference keeps its own uncertainty; the position's
            // is the one reset, so that tracking takes over at the next choice.
            EXPECT_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), 40.0);
            EXPECT_EQ(c.positionUncertainty, 500u);
            EXPECT_EQ(c.navInactive.load(), 0u) << "the output thread reports the fixes";
            ASSERT_EQ(h.fakes.published.size(), 1u);
            EXPECT_EQ(h.fakes.published[0].count, 3);
            EXPECT_FLOAT_EQ(h.fakes.published[0].driftCorrection, driftPpm);
        }
        EXPECT_EQ(h.fakes.Count("NvNavAttach"), 0);
    }
}

TEST_F(SnapCommitTest, BiasCarriesAcrossTheWeekAndDriftJumpsAreFiltered) {
    c.snapRequest.timeTag = {kCounter, 2190, 0, 100};
    c.timeBiasNs = 1000.0;
    // Two earlier drifts within 0.1 ppm of the new one: their mean.
    f.tracking.driftJump = {{0.0f, 0.97f, 1.03f}, 2};
    ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
    EXPECT_EQ(c.snapRequest.timeTag.week, 2189);
    EXPECT_EQ(c.snapRequest.timeTag.seconds, 604799u);
    EXPECT_NEAR(c.snapRequest.timeTag.nanoseconds, 999999100.0, 1.0);
    const float newPpm = static_cast<float>(300.0 * 0.0033356409519815205);
    EXPECT_NEAR(c.snapRequest.driftCorrection, (0.97f + 1.03f + newPpm) / 3.0f, 1e-6);
    // A jump: the new value as it is.
    c.navSolution.navTerms[1] = 600.0;
    ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
    EXPECT_FLOAT_EQ(c.snapRequest.driftCorrection,
                    static_cast<float>(600.0 * 0.0033356409519815205));
}

// While every new tag becomes the reference (the aided cold start's
// solution captures), the next capture is tagged from the last one: its time
// corrected by the solution's clock bias, also without publication. Found on
// the static recording: the range-Doppler fix measured a bias of 329 us, the
// next capture was still tagged from the uncorrected time, its channels sat
// 98 km of range off the satellites and it detected two of ten.
TEST_F(SnapCommitTest, TheCorrectedTagBecomesTheReferenceWhileTagsUpdateIt) {
    for (uint32_t updates : {0u, 1u}) {
        SetUp();
        SCOPED_TRACE(updates);
        c.tagUpdatesReference = updates;
        c.lastTimeReference.counter = kCounter;
        c.lastTimeReference.time = {2190, 100002, 0};
        ASSERT_EQ(NvFmSnapSolutionCommit(&c, 0), ENvOk);
        EXPECT_EQ(c.lastTimeReference.counter, kCounter);
        EXPECT_EQ(c.lastTimeReference.time.seconds, updates ? 100001u : 100002u);
        EXPECT_NEAR(c.lastTimeReference.time.nanoseconds, updates ? 750000000.0 : 0.0, 1.0);
    }
}

TEST_F(SnapCommitTest, NavigationAttachedAgainOnlyWithoutAFixAndThePadShortenedOnce) {
    const uint32_t kalman = NvKalmanGetObjectSize();
    ASSERT_GT(kalman, 0u);
    const uint32_t pad = c.fmWorkPad.size;
    const struct {
        uint32_t attached;
        uint32_t fixState;
        int attaches;      // total so far
        uint32_t padSize;  // after the commit
    } steps[] = {
        {1, 0, 0, pad},           // attached: nothing to do
        {0, 2, 0, pad},           // no attach without fix status 0
        {0, 0, 1, pad - kalman},  // attached again on a shortened pad
        {0, 0, 2, pad - kalman},  // the pad lost the object's room once only
    };
    for (const auto& s : steps) {
        f.common.navigationAttached = s.attached;
        c.navSolution.fixState = s.fixState;
        NvFmSnapSolutionCommit(&c, 1);
        EXPECT_EQ(h.fakes.Count("NvNavAttach"), s.attaches) << s.attached << "/" << s.fixState;
        EXPECT_EQ(c.fmWorkPad.size, s.padSize) << s.attached << "/" << s.fixState;
        EXPECT_EQ(f.common.navigationAttached, s.attached != 0 || s.fixState == 0 ? 1u : 0u);
    }
    EXPECT_EQ(h.fakes.published.size(), 4u);
    EXPECT_EQ(NvFmSnapSolutionCommit(nullptr, 1), ENvInvalidArgument);
}

// The navigation stores a velocity epoch into the newest entry of the history
// it is attached with: that is the result history. The flows' measurement
// history holds only measurement sets, and an epoch written there ran past its
// block (found as heap corruption after a hot start on a recording).
TEST_F(SnapCommitTest, TheNavigationIsAttachedWithTheResultHistory) {
    SNvHistory* results = nullptr;
    SNvHistory* measurements = nullptr;
    ASSERT_EQ(NvHistoryCreate(&results, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries),
              ENvOk);
    ASSERT_EQ(NvHistoryCreate(&measurements, sizeof(SNvMeasurementSet), 4), ENvOk);
    c.resultHistory = results;
    c.measurementHistory = measurements;
    f.common.navigationAttached = 0;
    NvFmSnapSolutionCommit(&c, 1);
    EXPECT_EQ(h.fakes.attachedHistory, results) << "the commit's attach";
    h.fakes.attachedHistory = nullptr;
    f.common.navigationAttached = 0;
    NvFmNavigationAttachOnce(&c);
    EXPECT_EQ(h.fakes.attachedHistory, results) << "the start flows' attach";
    c.resultHistory = nullptr;
    c.measurementHistory = nullptr;
    NvHistoryDestroy(&results);
    NvHistoryDestroy(&measurements);
}

}  // namespace fmsnapsolution_test
}  // namespace
