// The tracking flow's machines on the real interpreter with the fakes'
// services: scripted detections and solutions per cycle, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AutomaticMode.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "Tracking.h"
#include "VerifyHow.h"

namespace {
namespace trackingflow_test {

namespace {

constexpr uint32_t kFirstSecond = 200000;

class TrackingFlowTest : public ::testing::Test {
protected:
    TrackingFlowTest() {
        c.working.snapDurationMs = 512;
        c.working.trackingPeriod = 10;
        c.working.maxHalfrangesFactor = 3;
        c.working.ephemerisMinCount = 3;
        c.exitWeights[0] = 30;
        c.exitWeights[1] = 20;
        c.exitWeights[2] = 10;
        c.deadReckoningPoints = 10;
        c.flowInputs.captureTag = {0, 2100, kFirstSecond - 1, 0};
        for (int i = 0; i < 5; ++i) c.working.outputWindowLength[i] = 4;
        c.working.outputWindowWeight[2] = c.working.outputWindowWeight[3] = 8;
        SNvSatPredictionList& v = h.fakes.visible;
        const uint8_t prns[] = {3, 7, 12, 15, 21, 28};
        for (uint8_t prn : prns) {
            const float k = v.count;
            v.entries[v.count++] =
                NvFlowEphemerisSat(prn, -1200.0f + 400.0f * k, 2.0e7f + 1.1e6f * k);
            h.fakes.trackLevels[prn] = 40.0f;
        }
        // The snapshot service plans one capture a second.
        h.fakes.onSnapRequest = [this](SNvEngineContext* ctx) {
            SNvAgpsHwTimeTag& tag = ctx->snapRequest.timeTag;
            tag.week = 2100;
            tag.seconds = kFirstSecond + captures;
            tag.counter = 1000000ull * (captures + 1);
            ++captures;
            ctx->flowInputs.captureTag = tag;
        };
        // Each solution: what script gives for the cycle, a valid fix by
        // default; the cycle's snapshot (by its second) is recorded.
        h.fakes.navSolution = [this](SNvEngineContext* ctx) {
            solved.push_back({ctx->flow->measurements.seconds - kFirstSecond,
                              ctx->flow->tracking.postProcessing});
            SNvNavResult s{};
            s.satellitesUsed = ctx->measurementSet.count;
            if (script) script(static_cast<int>(solved.size()), s);
            ctx->navSolution = s;
            if (stopAfter != 0 && static_cast<int>(solved.size()) >= stopAfter)
                ctx->abortWord = ENvAbortFlow;
        };
    }

    NvStatus Run() {
        return NvStateMachineRun(&Tracking, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
    }

    struct Solved {
        uint32_t snapshot;        // captures since the start
        uint32_t postProcessing;  // 1: solved at the start of the next cycle
    };
    NvFlowHarness h{true, 18};  // JOBE's queue holds every verify-HOW job
    SNvEngineContext& c = *h.context;
    uint32_t captures = 0;
    std::vector<Solved> solved;
    std::function<void(int call, SNvNavResult&)> script;
    int stopAfter = 0;
};

TEST_F(TrackingFlowTest, CyclesSolveEachSnapshotOnceFirstLateThenPipelined) {
    stopAfter = 6;
    c.basePriority[2] = 7;
    EXPECT_EQ(Run(), ENvAborted);
    ASSERT_GE(solved.size(), 6u);
    // Cycle 1 solves its own snapshot (goodRun 0); cycle 2 leaves it for
    // cycle 3, which solves it at its start while its own capture runs.
    EXPECT_EQ(solved[0].snapshot, 0u);
    EXPECT_EQ(solved[0].postProcessing, 0u);
    for (size_t i = 1; i < solved.size(); ++i) {
        EXPECT_EQ(solved[i].snapshot, i) << "snapshot solved once, in order";
        EXPECT_EQ(solved[i].postProcessing, 1u) << i;
    }
    EXPECT_TRUE(h.Traced("aLA"));
    EXPECT_TRUE(h.Traced("aLB"));
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:TRK"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmNavInfoPublish"), static_cast<int>(solved.size()));
    EXPECT_EQ(c.flow->tracking.goodRun, 0u) << "the end clears the tracking area";
    // The set-up marks every need for a re-check; once the run is good,
    // aiding while tracking's cycle re-checks them.
    EXPECT_EQ(c.aidingUpdatedMask.load() & 0x407u, 0u);
    for (const char* check : {"NvFmCheckEphemerisRequired", "NvFmCheckTlmRequired",
                              "NvFmCheckAlmanacRequired", "NvFmCheckIonosphereRequired"})
        EXPECT_EQ(h.fakes.Count(check), 1) << check;
    // The flow thread runs under the slot scheduler, out of the power table.
    EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:7"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmDpmUnregister"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSlotSchedulerStart:50:50"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSlotSchedulerStop"), 1);
    // The tracking snapshot: 6 satellites with one channel each and the
    // spare, wide windows while the run is short.
    EXPECT_GT(h.fakes.Count("TrackDetect:15:7:512"), 0);
    // The capture was asked for with the layout the detection reads.
    EXPECT_EQ(c.snapRequest.channelCount, 7);
    EXPECT_EQ(c.snapRequest.tapsPerChannel, 15);
    EXPECT_EQ(c.snapRequest.subBlockMs, 2);
    EXPECT_EQ(c.positionUncertainty.load(), 30u)
        << "a stop after these fixes saves the time and position";
}

TEST_F(TrackingFlowTest, HowVerificationRunsInTheLoopOnceTheRunIsGood) {
    NvJobsExecutorRegister(c.jobe, kNvVerifyHowJobType, NvFmVerifyHowJob, &c, 64, 18, 0, 0);
    h.fakes.howCorrelate = [](uint8_t, float* peakMs) {
        *peakMs = kNvVhExpectedPeakMs;
        return ENvOk;
    };
    c.flow->how.state = 1;
    // Captures 10 s apart, so that the verify-HOW blocks' times stand apart.
    h.fakes.onSnapRequest = [this](SNvEngineContext* ctx) {
        ctx->snapRequest.timeTag = {1000000ull * (captures + 1), 2100, kFirstSecond + 10 * captures,
                                    0};
        ++captures;
        ctx->flowInputs.captureTag = ctx->snapRequest.timeTag;
    };
    // The jobs finish while the next solutions are computed.
    script = [this](int, SNvNavResult&) { h.DrainJobe(); };
    stopAfter = 14;
    EXPECT_EQ(Run(), ENvAborted);
    EXPECT_TRUE(h.Traced("aLn")) << "the pending solution before the long capture";
    EXPECT_TRUE(h.Traced("aLt"));
    EXPECT_EQ(c.flow->how.state.load(), 0u);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock"), static_cast<int>(captures) - 1 + 5)
        << "one read a tracking capture, five blocks of the verify-HOW capture";
    // Every snapshot is solved once: the fifth before the verify-HOW capture,
    // which solves its blocks 0, 2 and 4 itself; the next tracking snapshot
    // is not solved early at its cycle's start.
    const std::vector<uint32_t> expected = {0,  10, 20, 30, 40, 50,  51,
                                            52, 60, 70, 80, 90, 100, 110};
    std::vector<uint32_t> seconds;
    for (const Solved& x : solved) seconds.push_back(x.snapshot);
    EXPECT_EQ(seconds, expected);
}

TEST_F(TrackingFlowTest, SolvingStateFollowsTheRuns) {
    const struct {
        uint32_t goodRun, solutionRun, skipOnce;
        bool early, late;
    } cases[] = {
        {0, 0, 0, false, true}, {1, 5, 0, false, false}, {5, 1, 0, false, false},
        {2, 2, 0, true, false}, {2, 2, 1, false, false}, {0, 5, 0, false, true},
    };
    SNvTrackingArea& t = c.flow->tracking;
    for (const auto& k : cases) {
        t = SNvTrackingArea{};
        t.goodRun = k.goodRun;
        t.solutionRun = k.solutionRun;
        t.skipPostProcessingOnce = k.skipOnce;
        EXPECT_EQ(NvFmEarlySolutionGuard(0, &c, 0, ENvOk) != 0, k.early)
            << k.goodRun << "," << k.solutionRun;
        EXPECT_EQ(t.skipPostProcessingOnce, 0u);
        EXPECT_EQ(NvFmLateSolutionGuard(0, &c, 0, ENvOk) != 0, k.late)
            << k.goodRun << "," << k.solutionRun;
        EXPECT_EQ(t.postProcessing, k.late ? 0u : 1u);
    }
    // A hardware failure is consumed: no solution of data from before it.
    t = SNvTrackingArea{};
    t.goodRun = t.solutionRun = 3;
    c.engineState.fetch_or(0x80000);
    EXPECT_EQ(NvFmEarlySolutionGuard(0, &c, 0, ENvOk), 0);
    EXPECT_EQ(c.engineState.load() & 0x80000u, 0u);
    EXPECT_TRUE(h.Traced("a1y3"));
}

TEST_F(TrackingFlowTest, GivingUp) {
    const struct {
        const char* name;
        uint32_t fixState;
        int cycles;  // solutions until tracking ends
        const char* trace;
    } cases[] = {
        {"failed solutions: five keep tracking, the sixth gives up", 9, 6, "aMV,6"},
        {"ten solutions without a fix", 7, 10, "aMU,10"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        solved.clear();
        captures = 0;
        c.abortWord = ENvAbortRun;
        h.trace.records.clear();
        const uint32_t fix = k.fixState;
        script = [fix](int, SNvNavResult& s) { s.fixState = fix; };
        stopAfter = 50;
        EXPECT_LT(Run(), 0);
        EXPECT_EQ(static_cast<int>(solved.size()), k.cycles);
        EXPECT_TRUE(h.Traced(k.trace));
        EXPECT_TRUE(h.Traced("aMT")) << "the capture time becomes the time reference";
    }
}

TEST_F(TrackingFlowTest, ThreeHowRoundsWithoutMatchGiveTheTimeUp) {
    c.timeClass = ENvTimeClassMicrosecond;
    c.flow->how.failRounds = 3;  // set-up starts counting afresh
    // The third round ends (on JOBE) while the second solution is computed.
    script = [this](int call, SNvNavResult&) {
        if (call == 2) c.flow->how.failRounds = 3;
    };
    stopAfter = 50;
    EXPECT_EQ(Run(), ENvFatalError);
    EXPECT_EQ(solved.size(), 2u);
    EXPECT_TRUE(h.Traced("aMW,3,3"));
    EXPECT_EQ(c.timeClass.load(), static_cast<uint32_t>(ENvTimeClassUnknown));
    EXPECT_EQ(c.flow->how.failRounds.load(), 0u);
}

TEST_F(TrackingFlowTest, BadSnapDurationEndsSetUp) {
    for (uint16_t duration : {0, 1000}) {
        c.working.snapDurationMs = duration;
        EXPECT_EQ(Run(), ENvInvalidArgument) << duration;
        EXPECT_TRUE(h.Traced("aMq," + std::to_string(duration)));
    }
    EXPECT_TRUE(solved.empty());
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 0);
}

// The navigation runs the clock at its own drift from the first fix on:
// a capture timed with the drift correction as well would put its
// pseudoranges the drift's growth off the filter's prediction (200 m at
// 1.2 ppm), and the first cycle would reject nearly every satellite.
TEST_F(TrackingFlowTest, EveryCaptureIsTimedAtTheDriftTheNavigationRuns) {
    c.navigationRunning = 0;
    std::vector<uint32_t> running;
    const auto plan = h.fakes.onSnapRequest;
    h.fakes.onSnapRequest = [&](SNvEngineContext* ctx) {
        running.push_back(ctx->navigationRunning);
        plan(ctx);
    };
    stopAfter = 3;
    Run();
    ASSERT_FALSE(running.empty());
    for (size_t i = 0; i < running.size(); ++i) EXPECT_EQ(running[i], 1u) << "capture " << i;
}

TEST_F(TrackingFlowTest, HeldUpSnapshotForcesTheTimeBack) {
    // The second capture comes 30 s after the first.
    h.fakes.onSnapRequest = [this](SNvEngineContext* ctx) {
        ctx->snapRequest.timeTag = {1000000ull * (captures + 1), 2100, kFirstSecond + captures * 30,
                                    0};
        ++captures;
        ctx->flowInputs.captureTag = ctx->snapRequest.timeTag;
    };
    stopAfter = 50;
    EXPECT_LT(Run(), 0);
    EXPECT_EQ(captures, 2u);
    EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceForce"), 1);
}

TEST_F(TrackingFlowTest, DriftWindowEdges) {
    const struct {
        double drift;
        bool accepted;
    } cases[] = {{-450.0, true}, {6000.0, true}, {-450.01, false}, {6000.01, false}, {0.0, true}};
    for (const auto& k : cases) {
        const double d = k.drift;
        script = [d](int, SNvNavResult& s) { s.navTerms[1] = d; };
        c.navResetRequest = 5;
        c.flow->measurements.count = 5;
        const NvStatus st = SingleTrackNavSolution(0, &c, ENvOk, 0);
        EXPECT_EQ(st >= 0, k.accepted) << d;
        EXPECT_EQ(h.Traced("aN3"), !k.accepted) << d;
        EXPECT_EQ(c.navResetRequest, k.accepted ? 4u : 0u) << d;
        h.trace.records.clear();
    }
}

// The navigation's own statuses: a regression still collecting counts as
// a run without a fix, a regression solution is taken as a fix, and a
// reset the navigation asks for fails the cycle.
TEST_F(TrackingFlowTest, NavigationStatusesOfTheSolution) {
    const struct {
        uint32_t status;
        bool accepted;
        uint32_t fixStateAfter;
        uint8_t noFixRunAfter;
        bool resetTraced;
    } cases[] = {
        {kNvFixStateFix, true, kNvFixStateFix, 0, false},
        {kNvFixStateCollecting, true, kNvFixStateCollecting, 3, false},
        {kNvFixStateRegression, true, kNvFixStateFix, 0, true},
        {kNvFixStateReset, false, kNvFixStateReset, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        const uint32_t status = k.status;
        script = [status](int, SNvNavResult& s) { s.fixState = status; };
        c.flow->tracking.noFixRun = 2;
        c.flow->tracking.goodRun = 4;
        c.flow->measurements.count = 5;
        const NvStatus st = SingleTrackNavSolution(0, &c, ENvOk, 0);
        EXPECT_EQ(st >= 0, k.accepted);
        EXPECT_EQ(c.navSolution.fixState, k.fixStateAfter);
        EXPECT_EQ(c.flow->tracking.noFixRun, k.noFixRunAfter);
        if (k.status == kNvFixStateCollecting || k.status == kNvFixStateRegression) {
            EXPECT_EQ(c.flow->tracking.goodRun, 0u) << "a run of good fixes starts again";
        }
        EXPECT_EQ(h.Traced("aN4"), k.resetTraced);
        h.trace.records.clear();
    }
}

// The solution the downloads and the HOW checks run between their
// snapshots: a failed one is published as well, as no fix; missing, the
// output thread would carry the fix before it on as the receiver's.
TEST_F(TrackingFlowTest, ASolutionBetweenOtherSnapshotsIsPublishedFailedOrNot) {
    const struct {
        uint32_t status;
        NvStatus navResult;
        bool failed;
        uint32_t published;
    } cases[] = {
        {kNvFixStateFix, ENvOk, false, kNvFixStateFix},
        {kNvFixStateNoFix, EAgpsErrNav, true, kNvFixStateNoFix},
        {kNvFixStateReset, EAgpsErrNav, true, kNvFixStateNoFix},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        const uint32_t status = k.status;
        script = [status](int, SNvNavResult& s) { s.fixState = status; };
        h.fakes.Script("NvFmRunNavSolution", {k.navResult});
        h.fakes.publishedFixStates.clear();
        c.flow->tracking.outageWatch = 0;
        c.flow->measurements.count = 5;
        const NvStatus st = DisableBiasNavSolution(0, &c, ENvOk, 0);
        EXPECT_EQ(st < 0, k.failed);
        ASSERT_EQ(h.fakes.publishedFixStates.size(), 1u);
        EXPECT_EQ(h.fakes.publishedFixStates[0], k.published);
        EXPECT_EQ(c.navSolution.fixState, k.status) << "the cycle's own result is left as it was";
    }
}

TEST_F(TrackingFlowTest, TerminateWaitsForTheJobsAndRestoresTheSettings) {
    c.dpm.learningPeriod = 40;
    stopAfter = 2;
    EXPECT_EQ(Run(), ENvAborted);
    EXPECT_EQ(c.dpm.learningPeriod, 40u) << "1 while tracking, restored at the end";
    EXPECT_EQ(h.fakes.Count("NvFmDriftRegressionReset"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmAidingUpdatesApply"), static_cast<int>(solved.size()) + 1);
}

TEST_F(TrackingFlowTest, FewPredictedWidenTheSearch) {
    h.fakes.visible.count = 3;
    stopAfter = 3;
    EXPECT_EQ(Run(), ENvAborted);
    EXPECT_TRUE(h.Traced("aMC"));
    // Two channels a satellite: 3 x 2, the spare's 2, filled up to 10; the
    // detection sees one window of 30 half-chips per satellite.
    EXPECT_GT(h.fakes.Count("TrackDetect:30:5:512"), 0);

    c.snapRequest.predictedList = h.fakes.visible;
    c.flow->tracking.fewSatsWidening = 1;
    c.flow->tracking.channelsPerSat = 2;
    c.snapRequest.predictedList.entries[c.snapRequest.predictedList.count++] =
        NvFlowEphemerisSat(30, 0, 2.2e7f);
    NvFmChannelsDecide(&c);
    EXPECT_EQ(c.flow->tracking.channelsPerSat, 1);
    EXPECT_EQ(c.flow->tracking.fewSatsWidening, 0u);
}

TEST_F(TrackingFlowTest, SolutionAcceptableByStrongMeasurementsAndTheirAverage) {
    c.sensitivityHigh[2] = 25;  // HIGH/MIN-AVR-SNR
    const struct {
        uint32_t navResetRequest;
        std::vector<float> levels;  // non-coherent: each counts 18 more
        bool acceptable;
    } cases[] = {
        {0, {10, 10, 10}, true},
        {0, {10, 10, -1}, false},
        {6, {10, 10, 10}, true},
        {0, {5, 5, 5}, false},
        {2, {10, 10, 10, 10, 10}, false},
        {2, {10, 10, 10, 10, 10, 10}, true},
        {3, {10}, true},
        {3, {1}, false},
    };
    for (const auto& k : cases) {
        SNvMeasurementSet set{};
        set.lengthMs = 512;
        for (float l : k.levels) {
            SNvSvMeasurement& m = set.entries[set.count++];
            m.prn = static_cast<uint8_t>(set.count);
            m.level = l;
        }
        c.navResetRequest = k.navResetRequest;
        EXPECT_EQ(NvFmTrackingSolutionAcceptable(&c, &set), k.acceptable)
            << k.navResetRequest << " with " << k.levels.size();
    }
}

TEST_F(TrackingFlowTest, NavigationResetAfterAnOutage) {
    c.sensitivityHigh[2] = 25;
    SNvTrackingArea& t = c.flow->tracking;
    t.goodRun = 7;
    t.outageWatch = 1;
    t.resetAttempts = 2;
    c.flow->measurements.count = 4;
    for (int i = 0; i < 4; ++i) {
        c.flow->measurements.entries[i].prn = static_cast<uint8_t>(i + 1);
        c.flow->measurements.entries[i].level = 12.0f;
    }
    c.navResetRequest = 1;
    EXPECT_EQ(RequestNavReset(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 1);
    EXPECT_EQ(c.navResetRequest, 0u);
    EXPECT_EQ(t.outageWatch, 0u);
    EXPECT_EQ(t.goodRun, 0u);
    EXPECT_EQ(t.resetAttempts, 0u);

    // Too weak a set waits for a better one.
    c.navResetRequest = 1;
    for (int i = 0; i < 4; ++i) c.flow->measurements.entries[i].level = 2.0f;
    EXPECT_EQ(RequestNavReset(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 1);
    EXPECT_EQ(c.navResetRequest, 1u);
    EXPECT_TRUE(h.Traced("aLK"));
}

// ---- Channel plans
// -------------------------------------------------------------------------------------

// The start chip of a range from first principles: the code repeats every
// millisecond of light travel at 1.023 Mchip/s, on the half-chip grid.
double ExpectedChip(double rangeM) {
    const double lightMs = 299792.458;
    const double chips = std::fmod(rangeM, lightMs) / lightMs * 1023.0;
    return std::floor(chips * 2.0 + 0.5) / 2.0;
}

double Wrap(double chips) {
    chips = std::fmod(chips, 1023.0);
    return chips < 0 ? chips + 1023.0 : chips;
}

TEST(TrackingPlan, ChannelsPerSatelliteFromFirstPrinciples) {
    SNvSatPredictionList list{};
    const float ranges[] = {20123456.0f, 21987654.0f, 23000100.0f, 24500000.0f,
                            20000310.0f, 22222222.0f, 25000001.0f};
    uint8_t prn = 1;
    for (float r : ranges) {
        list.entries[list.count++] = NvFlowEphemerisSat(prn, 1000.0f - 300.0f * prn, r);
        prn = static_cast<uint8_t>(prn == 3 ? 5 : prn + 1);  // PRN 4 is free
    }
    const struct {
        uint32_t n, taps, allowed;
        uint32_t sats;                // satellites given channels
        std::vector<double> offsets;  // half-range starts from the satellite's chip
        uint32_t total;               // with the spare and filler channels
    } cases[] = {
        {1, 15, 16, 7, {3.5}, 10},
        {1, 9, 7, 6, {2.0}, 7},
        {2, 15, 12, 5, {7.0, -0.5}, 14},
        {2, 9, 16, 6, {4.0, -0.5}, 14},
        {3, 15, 16, 3, {11.0, 3.5, -4.0}, 14},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.n) + " per satellite, " + std::to_string(k.taps) + " taps");
        SNvCaptureChannel channels[16];
        uint16_t count = 0;
        uint8_t spare = 0, filler = 0;
        const SNvTrackPlanInput in{k.n,     k.taps,  k.allowed,      0, 512, 0,
                                   nullptr, nullptr, ENvSnapTracking};
        ASSERT_EQ(NvFmTrackChannelPlan(list, in, channels, &count, &spare, &filler), ENvOk);
        EXPECT_EQ(count, k.total);
        for (uint32_t s = 0; s < k.sats; ++s) {
            const SNvSatPrediction& p = list.entries[s];
            for (uint32_t j = 0; j < k.n; ++j) {
                const SNvCaptureChannel& ch = channels[s * k.n + j];
                EXPECT_EQ(ch.prn, p.prn);
                EXPECT_NEAR(ch.codePhase, Wrap(ExpectedChip(p.range) + k.offsets[j]), 1e-9)
                    << int(p.prn);
                // 2^24 / 1.023e6 carrier units a hertz, below the top for a positive Doppler.
                const double units = std::fabs(p.doppler) * 16777216.0 / 1.023e6;
                EXPECT_NEAR(ch.ncoWord, p.doppler > 0 ? 16777215.0 - units : units, 2.0);
            }
        }
        EXPECT_EQ(spare, 4) << "lowest PRN nothing predicted uses";
        EXPECT_EQ(channels[k.sats * k.n].prn, 4);
        EXPECT_EQ(channels[k.sats * k.n].depthClass, 5u);
        if (count > k.sats * k.n + k.n) {
            EXPECT_EQ(filler, 9) << "the next free PRN";
            EXPECT_EQ(channels[count - 1].prn, 9);
        } else {
            EXPECT_EQ(filler, 0);
        }
    }
}

TEST(TrackingPlan, TimeWordModeAndDriftInterval) {
    SNvSnapRequest r{};
    r.snapLengthMs = 512;
    r.timeTag.seconds = 6 * 1000;
    r.timeTag.nanoseconds = 700000000;
    EXPECT_EQ(NvFmBitsModeDecide(r, 0), 1u);
    // Half a chip is 770 carrier cycles (1540 a chip): 770000 / Doppler ms.
    EXPECT_EQ(NvFmHalfChipDriftMs(0.0f, 1280), 32767);
    EXPECT_EQ(NvFmHalfChipDriftMs(23.0f, 1280), 32767);
    EXPECT_EQ(NvFmHalfChipDriftMs(24.0f, 1280), static_cast<int16_t>(770000.0 / 24.0 + 0.5));
    EXPECT_EQ(NvFmHalfChipDriftMs(-24.0f, 1280), -static_cast<int16_t>(770000.0 / 24.0 + 0.5));
}

TEST_F(TrackingFlowTest, FirstLoopAsksForTheBuiltInAlmanacWhenItMissesSatellites) {
    const uint32_t prn12 = 1u << 11;
    const struct {
        const char* what;
        uint32_t missing, expired;
        int clears, requests;
        const char* trace;
    } cases[] = {
        {"every satellite in the almanac", 0, 0, 0, 0, ""},
        {"missing, its almanac expired", prn12, prn12, 0, 1, "aME"},
        {"missing, its almanac fresh: wrong, also after the request", prn12, 0, 2, 1, "aMF"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        h.fakes.Reset();
        h.trace.records.clear();
        h.fakes.visible.entries[0] = NvFlowEphemerisSat(12, 0.0f, 2.0e7f);
        h.fakes.visible.count = 1;
        h.fakes.missingFromAlmanac = k.missing;
        h.fakes.admExpired[1] = k.expired;
        c.flowInputs.almanacRequiredMask = 0;
        c.flow->awt.needWord = 0;
        h.fakes.almanac.valid = 1;
        EXPECT_EQ(CheckAndUpdateAlmanacData(0, &c, ENvGeneralFailure, 0), ENvOk);
        EXPECT_EQ(h.fakes.Count("NvAdmClear:5:4294967295"), k.clears)
            << "almanac and ionosphere of all";
        EXPECT_EQ(h.fakes.Count("NvPredictCacheClear"), k.clears)
            << "no prediction of the dropped almanac is kept";
        EXPECT_EQ(h.fakes.Count("NvAdmBuildRequest:2048"), k.requests);
        EXPECT_EQ(h.fakes.Count("NvCommMgrSend"), k.requests);
        EXPECT_EQ(h.fakes.Count("NvAdmMarkPublish:5"), k.requests);
        EXPECT_EQ(c.flowInputs.almanacRequiredMask.load(), k.requests ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(c.flow->awt.needWord.load(), k.requests ? 0x5u : 0u)
            << "almanac and ionosphere wanted";
        EXPECT_EQ(h.fakes.almanac.valid, k.requests ? 0u : 1u)
            << "the almanac in use, once asked for anew";
        if (*k.trace) {
            EXPECT_TRUE(h.Traced(k.trace));
        }
    }
    EXPECT_TRUE(h.Traced("aMJ,12"));
}

// ---- Output filter
// ----------------------------------------------------------------------------------------

TEST_F(TrackingFlowTest, OutageAndRecoveryByWindow) {
    const struct {
        uint16_t activateLength, activateWeight, deactivateLength, deactivateWeight;
        int outageAfter;   // snapshots without satellites until the watch starts
        int recoverAfter;  // snapshots with 4 satellites until the reset request
    } cases[] = {
        {4, 0, 4, 8, 4, 2},
        {2, 3, 3, 12, 2, 3},
        {6, 5, 1, 4, 5, 1},
    };
    SNvTrackingArea& t = c.flow->tracking;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.activateLength) + "/" + std::to_string(k.deactivateLength));
        t = SNvTrackingArea{};
        c.navResetRequest = 0;
        c.working.outputWindowLength[0] = k.activateLength;
        c.working.outputWindowWeight[0] = k.activateWeight;
        c.working.outputWindowLength[2] = k.deactivateLength;
        c.working.outputWindowWeight[2] = k.deactivateWeight;
        // Fill the history with good snapshots first.
        c.flow->measurements.count = 4;
        for (int i = 0; i < 32; ++i) NvFmOutputFilterDecide(&c);
        ASSERT_EQ(t.outageWatch, 0u);
        c.flow->measurements.count = 0;
        int n = 0;
        while (t.outageWatch == 0 && n < 40) {
            NvFmOutputFilterDecide(&c);
            ++n;
        }
        EXPECT_EQ(n, k.outageAfter);
        c.flow->measurements.count = 4;
        n = 0;
        while (c.navResetRequest == 0 && n < 40) {
            NvFmOutputFilterDecide(&c);
            ++n;
        }
        EXPECT_EQ(n, k.recoverAfter);
        EXPECT_EQ(c.navResetRequest, 1u);
        EXPECT_EQ(t.resetAttempts, 1u);
        EXPECT_EQ(t.outageCountdown, k.activateLength)
            << "the activate window passes before a new decision";
    }
}

// After a good cycle the engine clock takes the front end's time, and the
// next capture is tagged from that time's counter. The clock setter latches
// the counter again, some time after the read (at 16 MHz, 1,000 counts are
// 61 us): a mark pairing that later count with the earlier time puts every
// following capture that much early, cycle after cycle, until the correlator
// channels' windows (a few chips) miss all satellites.
TEST_F(TrackingFlowTest, TheClockUpdateLeavesTheNextCaptureTheFrontEndsPairOfCounterAndTime) {
    constexpr uint64_t kReadCounter = 160000000ull;
    const SNvGpsTime read{2100, kFirstSecond + 3, 680000000};
    h.fakes.gpsTime = read;
    h.fakes.gpsTimeCounter = kReadCounter;
    h.fakes.onSetSystemTime = [](SNvEngineContext* ctx, const SNvGpsTime* time) {
        ctx->lastTimeReference.counter = kReadCounter + 1000;  // the setter's own, later read
        ctx->lastTimeReference.time = *time;
    };
    c.flowInputs.captureTag = {kReadCounter - 16000000ull, 2100, kFirstSecond + 2, 680000000};
    c.navSolution.fixState = kNvFixStateFix;
    ASSERT_EQ(NvFmFixUpdate(&c, 2), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSetSystemTime"), 1);
    EXPECT_EQ(c.lastTimeReference.counter, kReadCounter);
    EXPECT_EQ(c.lastTimeReference.time.seconds, read.seconds);
    EXPECT_EQ(c.lastTimeReference.time.nanoseconds, read.nanoseconds);

    // Mode 0 keeps the clock and the mark.
    c.lastTimeReference.counter = 5;
    ASSERT_EQ(NvFmFixUpdate(&c, 0), ENvOk);
    EXPECT_EQ(c.lastTimeReference.counter, 5u);
}

// The solution's clock bias corrects the capture's time the way the snapshot
// commit and the download blocks correct theirs: a clock ahead by 1 us
// (299.79 m) makes the capture's true time 1 us earlier. Added instead, each
// cycle's reference moved twice the bias away from the signal.
TEST_F(TrackingFlowTest, TheClockBiasMovesTheCaptureTimeBackToTheSignal) {
    const struct {
        double biasM;
        int32_t shiftNs;
    } cases[] = {{299.792458, -1000}, {-299.792458, 1000}, {0.0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.biasM);
        const double bias = k.biasM;
        script = [bias](int, SNvNavResult& s) { s.navTerms[0] = bias; };
        c.flowInputs.captureTag = {160000000ull, 2100, kFirstSecond + 2, 680000000};
        c.flow->measurements.count = 5;
        ASSERT_GE(SingleTrackNavSolution(0, &c, ENvOk, 0), 0);
        EXPECT_EQ(c.timeReference.time.seconds, kFirstSecond + 2);
        EXPECT_NEAR(static_cast<double>(c.timeReference.time.nanoseconds), 680000000.0 + k.shiftNs,
                    1.0);
    }
}

}  // namespace

}  // namespace trackingflow_test
}  // namespace
