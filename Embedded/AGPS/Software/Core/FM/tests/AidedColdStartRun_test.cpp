// Whole runs of the aided cold start in virtual time: the long snapshot read
// block by block while its tracking job (type 15) runs on JENF's own thread,
// the hand-over-word search, the fixes and the end of the run; and the
// states of the snapshot phase on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "AidedColdStart.h"
#include "AutonomousTimeSync.h"
#include "FmSharedStates.h"
#include "FmSnapSolution.h"
#include "FmTime.h"
#include "HotStart.h"
#include "NvErrorText.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"

namespace {
namespace aidedcoldstartrun_test {

namespace {

constexpr uint8_t kAlmanacOnlyPrn = 20;

// Moves virtual time on while some thread waits with a deadline, so that the
// flow's and the job's timed waits run out as they would.
class ClockPump {
public:
    explicit ClockPump(NvOsVirtualClock& clock) : clock_(clock), thread_([this] { Run(); }) {}
    ~ClockPump() {
        stop_ = true;
        thread_.join();
    }

private:
    void Run() {
        while (!stop_.load()) {
            if (clock_.TimedWaiters() > 0) clock_.AdvanceMillis(1);
            std::this_thread::yield();
        }
    }
    NvOsVirtualClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

float RangeOf(uint8_t prn) {
    return 2.0e7f + 1.0e5f * prn;
}

SNvSatPredictionList Predicted(int orbit) {
    SNvSatPredictionList l{};
    for (int i = 1; i <= orbit; ++i)
        l.entries[l.count++] = {static_cast<uint8_t>(i),
                                0,
                                ENvSatFromEphemeris,
                                100.0f * i,
                                RangeOf(i),
                                NvSatPredElevationWord(1.5 - 0.1 * i),
                                0};
    l.entries[l.count++] = {kAlmanacOnlyPrn,
                            0,
                            ENvSatFromAlmanac,
                            -500.0f,
                            RangeOf(kAlmanacOnlyPrn),
                            NvSatPredElevationWord(0.3),
                            0};
    return l;
}

SNvSvMeasurement Meas(uint8_t prn, float level = 30.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.doppler = 100.0f * prn;
    m.codePhase = 10.0f * prn;
    return m;
}

SNvNavResult Fix() {
    SNvNavResult s{};
    s.time = {2190, 100010, 0};
    s.altitude = 500.0;
    s.satellitesUsed = 4;
    s.hdop = 1.0;
    s.ecef[0] = 4.3e6;
    s.ecef[1] = 0.5e6;
    s.ecef[2] = 4.6e6;
    return s;
}

// A satellite the job's tracker finds once the flow has made atMs of the
// snapshot available.
struct Find {
    uint8_t prn;
    uint32_t atMs;
};

class AidedRunTest : public ::testing::Test {
protected:
    explicit AidedRunTest(bool threadedJenf = true, uint32_t jenfCapacity = 4) {
        NvJobsExecutorCreate(&c.jenf, jenfCapacity, nullptr, nullptr);
        NvJobsExecutorRegister(c.jenf, kNvAidedNcfixJobType, NvFmAidedNcfixBlockJob, &c, 64 * 1024,
                               8, 0, 0);
        NvJobsExecutorStart(c.jenf, 0, threadedJenf ? 0 : 1, "JENF", 3, 8);
        pad.resize(64 * 1024);
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()), 0};
        samples.resize(12 * 65536);
        c.timeClass = ENvTimeClassSecond;
        c.positionUncertainty = 50000;
        c.flow->elevationSatCount = 6;
        c.agpsElevationLimitDeg = 5;
        c.basePriority[1] = 3;
        c.basePriority[2] = 4;
        c.working.hotStartNavSolutionMinSat = 3;
        c.altValidationRadius = 1000;
        c.flow->common.navigationAttached = 1;
        SetUpFakes();
    }

    // What the fakes hand back in a plain run.
    void SetUpFakes() {
        h.fakes.samples = samples.data();
        h.fakes.visible = Predicted(5);
        h.fakes.gpsTime = {2190, 100010, 0};
        h.fakes.onSnapRequest = [](SNvEngineContext* ctx) {
            ctx->snapRequest.timeTag = {5000, 2190, 100002, 0};
        };
        h.fakes.detectResults = {Meas(1), Meas(2), Meas(3), Meas(4)};
        h.fakes.navSolutions = {Fix()};
        // The tracker of the job: adds what it finds under the lock as the
        // samples arrive, as the streamed tracker does.
        h.fakes.trackSnapshot = [this](SNvSnapRequest* r, uint16_t* count, SNvSnapResult* results,
                                       std::atomic<int32_t>* cancel, NvLock lock, NvEvent blocks,
                                       std::atomic<uint32_t>* captured, uint8_t limit,
                                       NvEvent resultsEvent) {
            size_t next = 0;
            for (;;) {
                if (cancel->load() != 0) {
                    bufferAtStop = c.flow->aided.compressBuffer != nullptr;
                    return static_cast<int>(ENvAborted);
                }
                const uint32_t have = captured->load();
                bool added = false;
                while (next < finds.size() && finds[next].atMs <= have && *count < limit) {
                    NvLockAcquire(lock);
                    results[*count] = Meas(finds[next].prn);
                    ++*count;
                    NvLockRelease(lock);
                    added = true;
                    ++next;
                }
                if (added) NvEventSet(resultsEvent);
                if (!holdJob &&
                    (*count >= limit || next >= finds.size() || have >= r->snapLengthMs))
                    return 0;
                NvEventWait(blocks, 50000);
                NvEventReset(blocks);
            }
        };
        // Every satellite's word lies 150.3 ms into the snapshot.
        h.fakes.howSeries = [](float, float* timeMs, int8_t* tap) {
            *timeMs = 150.3f;
            *tap = 0;
            return 0;
        };
        h.fakes.findHow = [](uint32_t, uint8_t* confidence) {
            *confidence = 90;
            return ENvOk;
        };
    }

    ~AidedRunTest() override { NvJobsExecutorDestroy(&c.jenf); }

    NvStatus Run() {
        ClockPump pump(h.clock_);
        return NvStateMachineRun(&AidedColdStart, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
    }

    // The flow reads the last block only once the job has ended, so that
    // every find is merged before the word search starts.
    void JobEndsWithTheCapture() {
        h.fakes.onCall = [this](const std::string& call) {
            if (call == "NvFmSnapReadBlock" && c.flow->blockIndex == 11)
                while (a.jobDone.load() == 0) std::this_thread::yield();
        };
    }

    std::vector<uint8_t> Measured() {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < c.measurementSet.count; ++i)
            v.push_back(c.measurementSet.entries[i].prn);
        return v;
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvAidedColdStartArea& a = h.context->flow->aided;
    std::vector<uint8_t> pad;
    std::vector<uint8_t> samples;
    std::vector<Find> finds = {{1, 256}, {2, 512}, {kAlmanacOnlyPrn, 512}, {3, 768}, {4, 768}};
    std::atomic<bool> holdJob{false};
    std::atomic<bool> bufferAtStop{false};
};

TEST_F(AidedRunTest, MainPathCorrelatesFixesAndCommits) {
    EXPECT_EQ(Run(), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:ACS"), 1);
    EXPECT_EQ(h.fakes.Count("NvTrackSnapshot"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:" + std::to_string(0 + 256 + 64) + ":11"), 1)
        << "twelve blocks";
    // Two agreeing satellites reach the fine-time target: the loop stops.
    EXPECT_EQ(h.fakes.compressedPrns, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(h.fakes.Count("NvCompressSingleSatelliteRaw:2"), 2)
        << "fine time: the 2-ms series only";
    EXPECT_EQ(a.consensusCount, 2);
    EXPECT_EQ(a.correlationDone, 1u);
    EXPECT_EQ(a.biasHistory.lastBiasMs, 230) << "150.3 ms: 150 + 80, rounded at 0.3";
    EXPECT_EQ(a.correctionMs, 0) << "applied once";
    EXPECT_EQ(a.how[0].status, static_cast<uint32_t>(ENvHowFound));
    EXPECT_EQ(a.how[0].tap, 1);
    EXPECT_EQ(h.fakes.Count("NvFmTimeTagFromCounter"), 1);
    // The range-Doppler fix, then the compressed-channel fix that publishes.
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 1);
    EXPECT_EQ(c.flow->firstPositionFailed.load(), 0u) << "tracking takes over from the fix";
    EXPECT_EQ(a.jobDone.load(), 1u);
    EXPECT_EQ(a.samplesAvailable.load(), 3072u) << "every block handed on";
    EXPECT_EQ(a.compressBuffer, nullptr);
    EXPECT_EQ(a.lengthSelector, 1) << "the next fine-time run processes 512 ms";
}

TEST_F(AidedRunTest, JobFindsAreMergedOnlyWithAnOrbit) {
    c.working.hotStartNavSolutionMinSat = 9;  // no fix: the set stays the job's
    h.fakes.detectResults.clear();
    JobEndsWithTheCapture();
    EXPECT_LT(Run(), 0);
    std::vector<uint8_t> merged;
    for (const auto& m : h.fakes.published)
        for (uint32_t i = 0; i < m.count; ++i) merged.push_back(m.entries[i].prn);
    EXPECT_EQ(std::count(merged.begin(), merged.end(), kAlmanacOnlyPrn), 0);
    EXPECT_NE(std::count(merged.begin(), merged.end(), 4), 0);
}

// The flow merges what the job finds while the capture still arrives; the
// alias check at the job's end may then find a detection's carrier a
// kilohertz away. The channel captures of the fix are tuned from the merged
// set: to the carrier, not to its alias.
TEST_F(AidedRunTest, AnAliasTheJobMovesAfterItsMergeLeavesTheSet) {
    // Satellite 1 is detected at 100 Hz; its carrier lies at -900 Hz.
    h.fakes.trackLevelAt = [](uint8_t prn, float doppler) {
        return prn == 1 && doppler == 100.0f - 1000.0f ? 35.0f : 0.0f;
    };
    h.fakes.onCall = [this](const std::string& call) {
        if (call != "NvFmSnapReadBlock") return;
        if (c.flow->blockIndex == 1) {
            // The second block's merge takes satellite 1 as detected.
            for (bool found = false; !found; std::this_thread::yield()) {
                NvLockAcquire(c.aidedNcfixResultsLock);
                found = a.ncfixResults.count > 0;
                NvLockRelease(c.aidedNcfixResultsLock);
            }
        }
        if (c.flow->blockIndex == 11)
            while (a.jobDone.load() == 0) std::this_thread::yield();
    };
    std::vector<SNvSvMeasurement> tuned;  // satellite 1 as each channel capture takes it
    h.fakes.onSnapRequest = [&tuned](SNvEngineContext* ctx) {
        ctx->snapRequest.timeTag = {5000, 2190, 100002, 0};
        if (ctx->snapRequest.snapTracking != 1) return;
        const SNvMeasurementSet& set = ctx->measurementSet;
        for (uint32_t i = 0; i < set.count; ++i)
            if (set.entries[i].prn == 1) tuned.push_back(set.entries[i]);
    };
    EXPECT_EQ(Run(), ENvOk);
    ASSERT_FALSE(tuned.empty());
    EXPECT_EQ(tuned.front().doppler, -900.0f);
    EXPECT_EQ(tuned.front().level, 35.0f);
}

TEST_F(AidedRunTest, TooFewSatellitesEndWithoutACorrelation) {
    finds = {{1, 256}};
    EXPECT_EQ(Run(), kNvAcsCorrelationFailed);
    EXPECT_EQ(Measured(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(h.fakes.Count("NvHowCorrelate"), 0);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0") + h.fakes.Count("NvFmSnapSolutionCommit:1"),
              0);
    EXPECT_EQ(a.compressBuffer, nullptr);
}

// A crystal beyond the aided window: the hand-over words set the clock, but
// three satellites on aliases give a fix 113 km from a position known to
// 50 km. No try of the range-Doppler fix may set the engine's position or
// clock from it, and the compressed fix never follows.
TEST_F(AidedRunTest, AFixFarBeyondTheAidedPositionIsNeverCommitted) {
    finds = {{1, 256}, {2, 512}, {3, 768}};
    h.fakes.detectResults = {Meas(1), Meas(2), Meas(3)};
    SNvNavResult far = Fix();
    far.satellitesUsed = 3;
    far.navTerms[0] = 68345.0;  // m of clock bias
    h.fakes.navSolutions = {far};
    const double aided[3] = {far.ecef[0], far.ecef[1] + 113.0e3, far.ecef[2]};
    std::copy(aided, aided + 3, c.initialPositionEcef);
    c.timeBiasNs = 0.0;
    JobEndsWithTheCapture();
    // The verification after the refusals steps the process-wide clock.
    double delta = 0.0;
    ASSERT_EQ(NvTimeDeltaGet(&delta), ENvOk);
    EXPECT_EQ(Run(), EAgpsErrNav);
    NvTimeDeltaSet(delta);
    EXPECT_EQ(a.correlationDone, 1u);
    EXPECT_EQ(h.fakes.Count("NvFmRunNavSolution"), 3) << "the range-Doppler fix, three times";
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0") + h.fakes.Count("NvFmSnapSolutionCommit:1"),
              0);
    EXPECT_EQ(c.timeBiasNs, 0.0);
    EXPECT_EQ(c.initialPositionEcef[1], aided[1]);
    EXPECT_EQ(c.flow->firstPositionFailed.load(), 1u);
}

TEST_F(AidedRunTest, FailedWordCorrelationTriesEverySatelliteAndCountsAFailure) {
    h.fakes.howSeries = [](float, float*, int8_t*) { return -2453; };
    JobEndsWithTheCapture();
    EXPECT_EQ(Run(), kNvAcsCorrelationFailed);
    EXPECT_EQ(h.fakes.compressedPrns, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(a.correlationDone, 0u);
    EXPECT_EQ(a.biasHistory.failureCount, 1) << "four good satellites and no consensus";
    EXPECT_EQ(a.biasHistory.lastSuccess, 0u);
    EXPECT_EQ(h.fakes.Count("NvFmTimeTagFromCounter"), 0) << "no correction to apply";
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 0);
}

TEST_F(AidedRunTest, DisagreeingWordsGiveNoConsensus) {
    h.fakes.howSeries = [](float range, float* timeMs, int8_t* tap) {
        *timeMs = 140.0f + (range - 2.0e7f) / 1.0e5f * 10.0f;  // 10 ms apart: every cluster ties
        *tap = 1;
        return 0;
    };
    JobEndsWithTheCapture();
    EXPECT_EQ(Run(), kNvAcsCorrelationFailed);
    EXPECT_EQ(a.correlationDone, 0u);
    EXPECT_EQ(h.fakes.compressedPrns.size(), 4u);
}

TEST_F(AidedRunTest, AbortStopsTheWaitingJobBeforeTheBufferGoes) {
    holdJob = true;  // the tracker waits for samples until told to stop
    int reads = 0;
    h.fakes.onCall = [&](const std::string& call) {
        if (call == "NvFmSnapReadBlock" && ++reads == 3) c.abortWord = ENvAbortFlow;
    };
    EXPECT_EQ(Run(), ENvAborted);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(a.jobDone.load(), 1u);
    EXPECT_TRUE(bufferAtStop.load()) << "the job ended while the run's buffers were still there";
    EXPECT_EQ(a.compressBuffer, nullptr);
    EXPECT_EQ(h.fakes.Count("NvHowCorrelate"), 0);
}

TEST_F(AidedRunTest, DoubtfulAidingEndsWithTheTimeInvalidated) {
    // Alias found by the job's check: engine-state 0x100 with a failed fix.
    c.working.hotStartNavSolutionMinSat = 9;
    h.fakes.onCall = [&](const std::string& call) {
        if (call == "NvFmSnapRequest") c.engineState.fetch_or(kNvStateTrackReplaced);
    };
    EXPECT_EQ(Run(), ENvFatalError);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:0"), 0) << "three refused range-Doppler fixes";
    EXPECT_EQ(c.engineState.load() & kNvStateTrackReplaced, 0u);
    EXPECT_EQ(c.timeClass.load(), static_cast<uint32_t>(ENvTimeClassUnknown));
}

// Coarse time: five agreeing satellites, their bits synchronised and their
// words decoded, then the snapshot position fix makes the time fine for the
// channel-capture fixes; a failed fix ends the run.
TEST_F(AidedRunTest, CoarseTimeRunsThroughTheSnapshotPositionFix) {
    const struct {
        NvStatus fix;
        NvStatus result;
        int commits;
    } cases[] = {{ENvOk, ENvOk, 2}, {kNvNcFixTooFew, ENvFatalError, 0}};
    for (const auto& t : cases) {
        h.fakes.Reset();
        SetUpFakes();
        JobEndsWithTheCapture();
        c.positionUncertainty = 300000;
        c.positionSource = ENvPositionAiding;
        std::fill(std::begin(c.initialPositionEcef), std::end(c.initialPositionEcef),
                  0.0);  // no stored position
        c.measurementSet = SNvMeasurementSet{};
        finds = {{1, 256}, {2, 256}, {3, 512}, {4, 512}, {5, 512}};  // the job processes 512 ms
        h.fakes.bitEdgeMs = 7.5f;
        std::vector<SNvNcFixSatEntry> handed;
        h.fakes.ncFix = [&](const SNvMeasurementSet&, const SNvNcFixSatList& list,
                            NvFlowFakes::NcFixOutcome* out) {
            handed.assign(list.entries, list.entries + list.count);
            out->solution.x = 4.3e6;
            out->solution.y = 0.5e6;
            out->solution.z = 4.6e6;
            return t.fix;
        };
        EXPECT_EQ(Run(), t.result) << t.fix;
        EXPECT_EQ(h.fakes.Count("NvCompressSingleSatelliteRaw:3"), 5)
            << "both series with coarse time";
        EXPECT_EQ(h.fakes.Count("NvBitSyncFindEdge"), 5);
        EXPECT_EQ(a.consensusCount, 5) << "the coarse-time target";
        ASSERT_EQ(handed.size(), 5u) << "every verified satellite goes to the fix";
        // The edge 7.5 ms into the snapshot, on the GPS time's 20-ms grid:
        // the fix resolves the 20-ms ambiguity on that grid (on the static
        // recording every satellite came out 5 ms off and was refused).
        const SNvNcFixObservation& o = handed[0].observation;
        const double startMs =
            std::fmod(std::fmod(o.seconds, 20.0) * 1000.0 + o.nanoseconds * 1e-6, 20.0);
        ASSERT_NE(startMs, 0.0) << "a snapshot off the grid";
        EXPECT_FLOAT_EQ(o.bitPhase, static_cast<float>(std::fmod(7.5 + startMs, 20.0)));
        EXPECT_EQ(c.flow->fixSats.count, 5);
        const int commits =
            h.fakes.Count("NvFmSnapSolutionCommit:0") + h.fakes.Count("NvFmSnapSolutionCommit:1");
        EXPECT_EQ(commits, t.commits);
        if (t.fix == ENvOk) {
            EXPECT_EQ(c.receivedPositionEcef[0], 4.3e6) << "the fix's position as position aiding";
            EXPECT_NE(c.aidingChanged.load() & kNvAidingPositionChanged, 0u);
            EXPECT_EQ(c.positionUncertainty.load(), kNvAcsFineTimeMs) << "fine time from the fix";
        } else {
            EXPECT_EQ(c.positionUncertainty.load(), 300000u);
        }
    }
}

// Coarse time with a position the host gave: the stored position is the
// first position, without a snapshot position fix; the solutions that follow
// write their words (the reported week, the solution flags, the grade).
TEST_F(AidedRunTest, CoarseTimeWithAKnownPositionTakesIt) {
    SetUpFakes();
    JobEndsWithTheCapture();
    c.positionUncertainty = 300000;
    c.positionSource = ENvPositionConfig;
    const double stored[3] = {4346381.0, 505459.0, 4617312.0};
    std::copy(std::begin(stored), std::end(stored), c.initialPositionEcef);
    c.measurementSet = SNvMeasurementSet{};
    finds = {{1, 256}, {2, 256}, {3, 512}, {4, 512}, {5, 512}};
    h.fakes.bitEdgeMs = 7.5f;
    int fixes = 0;
    h.fakes.ncFix = [&](const SNvMeasurementSet&, const SNvNcFixSatList&,
                        NvFlowFakes::NcFixOutcome*) {
        ++fixes;
        return ENvOk;
    };
    c.reportedWeek = 0;
    c.solutionFlags = 0x7;
    EXPECT_EQ(Run(), ENvOk);
    EXPECT_EQ(fixes, 0) << "no snapshot position fix";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.receivedPositionEcef[i], stored[i]) << "the stored position as aiding";
    EXPECT_EQ(c.positionSource, static_cast<uint32_t>(ENvPositionLast)) << "the fix that followed";
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 1) << "the compressed fix committed";
    EXPECT_EQ(c.reportedWeek, kNvReportedWeekFirstFix);
    EXPECT_EQ(c.solutionFlags & 0x6u, 0u) << "the fix run clears bits 1 and 2";
    EXPECT_NE(c.flow->autonomousFix.solutionGrade, 0u) << "graded";
}

class AidedRunRefusedTest : public AidedRunTest {
protected:
    AidedRunRefusedTest() : AidedRunTest(false, 1) {}
};

TEST_F(AidedRunRefusedTest, FullJenfQueueEndsTheBlockLoop) {
    SNvJob other{};
    NvJobsExecutorRegister(
        c.jenf, 3, [](void*, SNvJob*, uint8_t*, uint32_t) -> NvStatus { return ENvOk; }, &c, 16, 8,
        0, 0);
    h.fakes.onCall = [&](const std::string& call) {
        if (call != "NvFmSnapRequest") return;
        other.type = 3;
        other.state = ENvJobQueued;
        NvJobsExecutorSubmit(c.jenf, &other);
    };
    EXPECT_EQ(Run(), ENvGeneralFailure);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:320:0"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:320:1"), 0) << "no block after the refusal";
    EXPECT_EQ(h.fakes.Count("NvTrackSnapshot"), 0);
    EXPECT_EQ(a.compressBuffer, nullptr);
    bool ran = true;
    while (ran) NvJobsExecutorRunOne(c.jenf, &ran);
}

// ---- Snapshot phase states ----------------------------------------------------------------

TEST_F(AidedRunTest, ProcessingLengthAlternatesWithFineTimeAndCoarseTimeResetsIt) {
    const struct {
        uint32_t uncertainty;
        uint16_t length;
        uint8_t selectorAfter;
    } runs[] = {
        {50000, 2048, 1}, {50000, 512, 0}, {50000, 2048, 1}, {300000, 512, 0}, {125000, 2048, 1}};
    for (const auto& t : runs) {
        c.positionUncertainty = t.uncertainty;
        ASSERT_EQ(AidedPrepareSnap(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(c.snapRequest.processLengthMs, t.length) << t.uncertainty;
        EXPECT_EQ(a.lengthSelector, t.selectorAfter);
        EXPECT_EQ(c.snapRequest.snapLengthMs, 3072u);
        EXPECT_EQ(c.snapRequest.blockLengthMs, 256u);
    }
}

TEST_F(AidedRunTest, ShortProcessingFeedsTheJobOnlyItsFirst512Ms) {
    ASSERT_EQ(AidedColdStartInitialize(0, &c, 0, 0), ENvOk);
    c.snapRequest.processLengthMs = 512;
    c.snapRequest.timeTag = {1, 2190, 100002, 0};
    holdJob = true;
    ASSERT_EQ(SendNcfixToProcess(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(a.job.request.snapLengthMs, 512u);
    for (uint16_t block = 1; block < 12; ++block) {
        c.flow->blockIndex = block;
        EXPECT_EQ(UpdateNcfixProcess(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(a.samplesAvailable.load(), 512u) << block;
    }
    ClockPump pump(h.clock_);
    NvFmAcsStopJob(&c);
    EXPECT_EQ(a.jobDone.load(), 1u);
    EXPECT_EQ(AidedColdStartTerminate(0, &c, 0, 0), kNvAcsCorrelationFailed);
}

TEST_F(AidedRunTest, SatelliteTargetFollowsTheClockUncertainty) {
    const struct {
        uint32_t uncertainty;
        uint8_t target;
    } cases[] = {{125000, 2}, {125001, 5}, {kNvNoPosition, 5}};
    for (const auto& t : cases) {
        c.positionUncertainty = t.uncertainty;
        ASSERT_EQ(AidedColdStartInitialize(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(a.satTarget, t.target) << t.uncertainty;
        EXPECT_NE(a.compressBuffer, nullptr);
        EXPECT_EQ(a.oneMsSeries, a.compressBuffer + 9216);
    }
    EXPECT_EQ(AidedColdStartTerminate(0, &c, 0, 0), kNvAcsCorrelationFailed);
    EXPECT_EQ(a.compressBuffer, nullptr);
}

// A crystal whose drift puts every carrier beyond the snapshot's window: the
// aided start measures too little to fix, and one aided start followed
// another for as long as the time lasted. A start that ends so gives the
// time up, so that the cold start runs the autonomous search, which covers
// the crystal's whole uncertainty; one that fixed, was aborted or failed at
// the board keeps it. A start that gave its time up, here or when its
// detections were moved to stronger aliases, takes the satellites it found
// with it: they are aliases a kilohertz or more off, and the autonomous
// search left them out and downloaded on their Dopplers.
TEST_F(AidedRunTest, AStartThatMeasuredTooLittleToFixGivesTheTimeUp) {
    const struct {
        const char* name;
        NvStatus previous;
        bool correlated;        // the hand-over words set the clock to the millisecond
        bool timeGivenUpEarly;  // a verification state gave the time up before
        NvStatus result;
        int timeGivenUp;
        uint32_t foundKept;
    } cases[] = {
        {"too little measured", 0, false, false, kNvAcsCorrelationFailed, 1, 0},
        {"detections moved to aliases", ENvFatalError, false, true, ENvFatalError, 0, 0},
        {"a fix", 0, true, false, 0, 0, 1},
        {"aborted", ENvAborted, false, false, ENvAborted, 0, 1},
        {"a board's read time-out", -4104, false, false, -4104, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        ASSERT_EQ(AidedColdStartInitialize(0, &c, 0, 0), ENvOk);
        a.jobDone = 1;
        a.correlationDone = k.correlated ? 1 : 0;
        c.positionUncertainty = 1000;  // a fine time
        c.timeClass = k.timeGivenUpEarly ? ENvTimeClassUnknown : ENvTimeClassMillisecond;
        c.flow->extraSats.records[7] = {8, -4127.0f, 512.0f, 26.7f, SNvGpsTime{2190, 594008, 0}};
        c.flow->extraSats.count = 1;
        EXPECT_EQ(AidedColdStartTerminate(0, &c, k.previous, 0), k.result);
        EXPECT_EQ(h.fakes.Count("NvFmTimeInvalidate"), k.timeGivenUp);
        EXPECT_EQ(NvFmFoundCount(c.flow->extraSats), k.foundKept) << "the satellites it found";
    }
}

// A hand-over from the autonomous search tunes the front end for the drift
// the search measured. Once the aided start fixes on that tuning the drift is
// the crystal's, and it is saved as a first position saves the drift it
// learnt: unsaved, the next hot start on that crystal searched its carriers
// where the untuned board puts them and did not fix in 10 s.
TEST_F(AidedRunTest, TheDriftAHandOverTunedForIsSavedOnceTheStartFixes) {
    const struct {
        const char* name;
        float tunedPpm;
        bool fixes;
        bool saved;
    } cases[] = {
        {"a fix on a 4-ppm tuning", 4.0f, true, true},
        {"a fix on a -1.2-ppm tuning", -1.2f, true, true},
        {"no fix", 4.0f, false, false},
        {"a fix without a tuning", 0.0f, true, false},
        {"a fix on a tuning below the saving threshold", 0.01f, true, false},
    };
    c.driftMinDiffToSaveHz = 20.0f;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(AidedColdStartInitialize(0, &c, 0, 0), ENvOk);
        c.mantSaveRequest = 0;
        a.tunedDriftPpm = k.tunedPpm;
        a.jobDone = 1;
        a.correlationDone = k.fixes ? 1 : 0;
        c.positionUncertainty = 1000;  // a fine time
        c.timeClass = ENvTimeClassMillisecond;
        c.measurementSet.week = 2190;
        c.measurementSet.seconds = 345600;
        c.measurementSet.nanoseconds = 250000000;
        const SNvGpsTime older{2188, 1000, 0};
        c.calibrationTime = older;
        AidedColdStartTerminate(0, &c, 0, 0);
        EXPECT_EQ((c.mantSaveRequest.load() & 0x4u) != 0, k.saved);
        EXPECT_EQ(a.tunedDriftPpm, 0.0f) << "saved once, for the start it was tuned for";
        // Stamped with the fix's time, which the next start ages the drift by
        // (saved as 0 it read as decades old there, and expired).
        const SNvGpsTime stamp = k.saved ? SNvGpsTime{2190, 345600, 250000000} : older;
        EXPECT_EQ(c.calibrationTime.week, stamp.week);
        EXPECT_EQ(c.calibrationTime.seconds, stamp.seconds);
        EXPECT_EQ(c.calibrationTime.nanoseconds, stamp.nanoseconds);
    }
}

TEST_F(AidedRunTest, CorrectionMovesTheTimesByTheAlignmentLessTheBias) {
    c.snapRequest.timingOffsetS = 1.316f;
    a.correctionMs = 230;
    a.correctionNs = 0;
    c.timeReference.time = {2190, 100002, 0};
    c.measurementSet.week = 2190;
    c.measurementSet.seconds = 100002;
    c.measurementSet.nanoseconds = 0;
    EXPECT_EQ(AidedUpdateBias(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.measurementSet.seconds, 100003u);
    EXPECT_NEAR(c.measurementSet.nanoseconds, 86000000.0, 1000.0);
    EXPECT_EQ(a.correctionMs, 0);
    EXPECT_NEAR(NvFmTimeRefUncertaintyMs(c.timeReference), 1.0, 1e-9) << "tagged with 1 ms";
}

TEST_F(AidedRunTest, CodePhaseSplitsIntoSamplesAndQuarters) {
    const struct {
        float chips;
        int32_t whole, quarter;
    } cases[] = {{0.0f, 0, 2}, {0.4f, 1, 0}, {10.2f, 10, 3}, {1022.9f, 1023, 2}};
    for (const auto& t : cases) {
        int32_t whole = -1, quarter = -1;
        ASSERT_EQ(NvFmCodePhaseSplit(t.chips, &whole, &quarter), ENvOk);
        EXPECT_EQ(whole, t.whole) << t.chips;
        EXPECT_EQ(quarter, t.quarter) << t.chips;
    }
}

}  // namespace

}  // namespace aidedcoldstartrun_test
}  // namespace
