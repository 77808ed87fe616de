// The hot start: its capture plan and wait, the search and tracking jobs on
// real JOBE and JENF with scripted signal processing, the taking of results,
// the aiding verification, the low-quality solution and whole passes of the
// machine in virtual time.
#include "FmSnapSolution.h"
#include "AutonomousTimeSync.h"
#include "HotStart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <thread>
#include <vector>

#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvErrorText.h"

namespace {
namespace hotstart_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

SNvSatPrediction Sat(uint8_t prn, uint16_t source, double elevationRad, float doppler = 0.0f) {
    return {prn, 0, source, doppler, 2.0e7f, NvSatPredElevationWord(elevationRad), 0};
}

// n orbit satellites, PRN 1.. with falling elevation, then the almanac-only ones.
SNvSatPredictionList Sats(int orbit, int almanacOnly = 0) {
    SNvSatPredictionList l{};
    for (int i = 0; i < orbit; ++i)
        l.entries[l.count++] =
            Sat(static_cast<uint8_t>(1 + i), ENvSatFromEphemeris, 1.5 - 0.05 * i, 100.0f * i);
    for (int i = 0; i < almanacOnly; ++i)
        l.entries[l.count++] = Sat(static_cast<uint8_t>(20 + i), ENvSatFromAlmanac, 1.0 - 0.05 * i);
    return l;
}

SNvSvMeasurement Meas(uint8_t prn, float level, float doppler = 0.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.doppler = doppler;
    return m;
}

SNvMeasurementSet Set(std::initializer_list<SNvSvMeasurement> entries) {
    SNvMeasurementSet s{};
    for (const auto& m : entries) s.entries[s.count++] = m;
    return s;
}

class HotStartTest : public ::testing::Test {
protected:
    // external: the jobs run when the test drains the executors; otherwise
    // on their own worker threads.
    explicit HotStartTest(bool external = true) : h(external), external_(external) {
        NvJobsExecutorRegister(c.jobe, kNvHotStartSearchJobType, NvFmHotStartSearchJob, &c, 4096, 8,
                               0, 0);
        NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jenf, kNvHotStartTrackJobType, NvFmHotStartTrackJob, &c, 4096, 8,
                               0, 0);
        NvJobsExecutorStart(c.jenf, 0, external ? 1 : 0, "JENF", 3, 8);
        NvEventCreate(&c.hotStartEvent, "HotStartEvent");
        c.working.hotStartIntegrationLength = 512;
        c.working.hotStartNavSolutionMinSat = 3;
        c.working.hotStartMinHdop = 5.0;
        c.working.hotStartSpotSearchSatLimit = 7;
        c.verifyAidingCount = 3;
        c.verifyAidingPeriod = 300;
        c.verifyAidingSnr = 9.0f;
        c.altValidationRadius = 1000;
        c.basePriority[2] = 4;
        h.fakes.gpsTime = {2190, 100000, 0};
    }
    ~HotStartTest() override {
        NvJobsExecutorDestroy(&c.jenf);
        NvEventDestroy(&c.hotStartEvent);
    }

    // A planned capture of the kind in slot 0, the other kind in slot 1.
    void Plan(uint32_t firstKind, uint32_t firstDelayMs, uint32_t secondDelayMs = 5000) {
        SNvSnapSchedule& s = h.fakes.schedule;
        s = {};
        s.count = 2;
        s.kinds[0] = static_cast<uint8_t>(firstKind);
        s.kinds[1] = static_cast<uint8_t>(firstKind == 6 ? 7 : 6);
        s.kinds[2] = ENvSnapSingle;
        s.startDelaysMs[0] = firstDelayMs;
        s.startDelaysMs[1] = secondDelayMs;
        s.timeTags[0] = {5000, 2190, 100001, 500000000};
        s.timeTags[1] = {9000, 2190, 100006, 0};
    }

    // Fills and submits a record as the flow does, for a capture of the
    // kind, then runs its executor.
    NvStatus Submit(uint32_t kind, const SNvSatPredictionList& list, bool run = true) {
        Plan(kind, 1000);
        EXPECT_EQ(HotStartPrepareMultipuleSnap(0, &c, 0, 0), ENvOk);
        c.snapRequest.predictedList = list;
        const NvStatus st = HotStartSendJobToProcess(0, &c, 0, 0);
        if (run) Drain();
        return st;
    }
    // Moves virtual time a millisecond at a time while the wait that writes
    // result (1 until it returns) is timed.
    void TickUntilReturned(const std::atomic<NvStatus>& result) {
        while (result.load() == 1) {
            if (h.clock_.TimedWaiters() >= 1)
                h.clock_.AdvanceMillis(1);
            else
                std::this_thread::yield();
        }
    }
    void Drain() {
        h.DrainJobe();
        if (!external_) {
            NvJobsExecutorWaitAll(c.jenf);
            return;
        }
        bool ran = true;
        while (ran) NvJobsExecutorRunOne(c.jenf, &ran);
    }

    NvFlowHarness h;
    bool external_;
    SNvEngineContext& c = *h.context;
    SNvHotStartArea& hs = h.context->flow->hotStart;
};

std::vector<uint8_t> PrnsOf(const SNvSatPredictionList& l) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < l.count; ++i) v.push_back(l.entries[i].prn);
    return v;
}

std::vector<uint8_t> PrnsOf(const SNvMeasurementSet& s) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < s.count; ++i) v.push_back(s.entries[i].prn);
    return v;
}

// ---- Plan and wait ---------------------------------------------------------------------

TEST_F(HotStartTest, PlanTakesTheEarlierKindAndItsLengths) {
    const struct {
        uint32_t firstKind, firstDelay, secondDelay, stage, integration;
        uint32_t kind, delay, length, period;
    } cases[] = {
        {6, 900, 1200, ENvHsVerified, 512, 6, 900, 512, 60},
        {6, 900, 800, ENvHsVerified, 512, 7, 800, 256, 10},   // the tracking slot comes first
        {7, 300, 800, ENvHsVerifyDue, 512, 7, 300, 128, 10},  // verification capture
        {6, 900, 900, ENvHsVerified, 256, 6, 900, 256, 60},   // equal delays: search
        {6, 900, 1200, ENvHsVerified, 600, 6, 900, 512, 60},  // limited to the sample area
    };
    for (const auto& t : cases) {
        Plan(t.firstKind, t.firstDelay, t.secondDelay);
        hs.verifyStage = t.stage;
        c.working.hotStartIntegrationLength = static_cast<uint16_t>(t.integration);
        ASSERT_EQ(HotStartPrepareMultipuleSnap(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(hs.nextKind, t.kind) << t.firstKind << "/" << t.secondDelay;
        EXPECT_EQ(c.snapRequest.startDelayMs, t.delay);
        EXPECT_EQ(c.snapRequest.snapLengthMs, t.length) << t.integration;
        EXPECT_EQ(c.snapRequest.processLengthMs, t.length);
        EXPECT_EQ(c.snapRequest.snapPeriodTenths, t.period);
        EXPECT_EQ(c.snapRequest.blockSizeCode, 1024);
        EXPECT_EQ(c.multiSnapSlotMask, 192u);
        const SNvAgpsHwTimeTag& tag = c.snapRequest.timeTag;
        EXPECT_EQ(c.flow->snapSlot.seconds, tag.seconds);
        EXPECT_EQ(c.flow->snapSlot.kind, t.kind);
    }
    EXPECT_TRUE(h.Traced("aHs5,600,512"));
}

TEST_F(HotStartTest, PlanFailuresEndThePass) {
    Plan(6, 900);
    // A roll-up of the timer costs 10 ms before the pass ends.
    h.fakes.Script("NvFmMultiSnapSchedule", {ENvHwTimerRollUp});
    std::atomic<NvStatus> result{1};
    std::thread planner([&] { result = HotStartPrepareMultipuleSnap(0, &c, 0, 0); });
    h.clock_.WaitForTimedWaiters(1);
    h.clock_.AdvanceMillis(9);
    EXPECT_EQ(result.load(), 1);
    h.clock_.AdvanceMillis(1);
    planner.join();
    EXPECT_EQ(result.load(), ENvHwTimerRollUp);
    h.fakes.Script("NvFmMultiSnapSchedule", {-7});
    EXPECT_EQ(HotStartPrepareMultipuleSnap(0, &c, 0, 0), -7);
    EXPECT_EQ(HotStartPrepareMultipuleSnap(0, &c, ENvAborted, 0), ENvAborted);
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(HotStartPrepareMultipuleSnap(0, &c, 0, 0), ENvAborted);
}

TEST_F(HotStartTest, WaitEndsHalfASecondBeforeTheCapture) {
    c.snapRequest.startDelayMs = 500;
    EXPECT_EQ(HotStartWaitForSolution(0, &c, 0, 0), ENvGeneralFailure) << "exactly 500 ms: no wait";
    EXPECT_EQ(hs.waited, 0u);
    hs.pendingMask = 4;
    c.snapRequest.startDelayMs = 5000;
    EXPECT_EQ(HotStartWaitForSolution(0, &c, 0, 0), ENvOk) << "a result is waiting";
    EXPECT_EQ(hs.waited, 1u);
    hs.pendingMask = 0;

    // Nothing arrives: the wait times out after delay - 500 ms of virtual time.
    c.snapRequest.startDelayMs = 1700;
    std::atomic<NvStatus> result{1};
    std::thread waiter([&] { result = HotStartWaitForSolution(0, &c, 0, 0); });
    h.clock_.WaitForTimedWaiters(1);
    h.clock_.AdvanceMillis(1199);
    EXPECT_EQ(result.load(), 1) << "still waiting";
    TickUntilReturned(result);
    waiter.join();
    EXPECT_EQ(result.load(), ENvTimeout);

    // An abort ends it within a slice.
    std::thread stopped([&] { result = HotStartWaitForSolution(0, &c, 0, 0); });
    h.clock_.WaitForTimedWaiters(1);
    c.abortWord = ENvAbortFlow;
    h.clock_.AdvanceMillis(100);
    stopped.join();
    EXPECT_EQ(result.load(), ENvAborted);
    c.abortWord = ENvAbortRun;

    // A job's result wakes it.
    std::thread woken([&] { result = HotStartWaitForSolution(0, &c, 0, 0); });
    h.clock_.WaitForTimedWaiters(1);
    NvEventSet(c.hotStartEvent);
    woken.join();
    EXPECT_EQ(result.load(), ENvOk);
    EXPECT_EQ(hs.waited, 1u);
}

// A search whose capture just ended is still out when the next tracking
// capture is under half a second away: its result is waited for until 200 ms
// before that capture, not taken only after it.
TEST_F(HotStartTest, AJobStillOutIsWaitedForUntilTheCapturesLead) {
    hs.jobs[0].inUse = 1;
    c.snapRequest.startDelayMs = 200;
    EXPECT_EQ(HotStartWaitForSolution(0, &c, 0, 0), ENvGeneralFailure) << "no room to wait";

    c.snapRequest.startDelayMs = 488;
    std::atomic<NvStatus> result{1};
    // Waiting, or already given up.
    const auto settled = [&] {
        while (result.load() == 1 && h.clock_.TimedWaiters() < 1) std::this_thread::yield();
        return result.load() == 1;
    };
    std::thread woken([&] { result = HotStartWaitForSolution(0, &c, 0, 0); });
    if (settled()) {
        h.clock_.AdvanceMillis(6);
        NvEventSet(c.hotStartEvent);
    }
    woken.join();
    EXPECT_EQ(result.load(), ENvOk) << "the search's result is taken before the capture";
    EXPECT_EQ(hs.waited, 1u);
    NvEventReset(c.hotStartEvent);

    result = 1;
    std::thread waiter([&] { result = HotStartWaitForSolution(0, &c, 0, 0); });
    if (settled()) h.clock_.AdvanceMillis(287);
    EXPECT_EQ(result.load(), 1) << "still waiting";
    TickUntilReturned(result);
    waiter.join();
    EXPECT_EQ(result.load(), ENvTimeout) << "no result: the capture goes ahead";
}

// ---- Search job ----------------------------------------------------------------------------

TEST_F(HotStartTest, SearchListIsTheOrbitSatellitesBestTwelve) {
    c.working.hotStartSpotSearchSatLimit = 12;
    h.fakes.searchFinds = {Meas(1, 20.0f), Meas(2, 20.0f), Meas(3, 20.0f)};
    // 13 with an orbit (PRN 1..13, falling elevation), two almanac-only.
    SNvSatPredictionList list = Sats(13, 2);
    list.entries[12].source |= ENvSatMeasured;  // the lowest was measured lately
    ASSERT_EQ(Submit(6, list), ENvOk);
    EXPECT_EQ(PrnsOf(h.fakes.lastSearchList),
              (std::vector<uint8_t>{13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(h.fakes.Count("NvFmSatTableMarkMeasured"), 1);
    EXPECT_EQ(h.fakes.Count("NvSearchSatellites"), 1);

    hs.pendingMask = 0;
    hs.jobs[0].inUse = hs.jobs[1].inUse = 0;
    ASSERT_EQ(Submit(6, Sats(11, 3)), ENvOk);
    EXPECT_EQ(PrnsOf(h.fakes.lastSearchList),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // After a failed first position the per-satellite search runs, without the table.
    hs.pendingMask = 0;
    hs.jobs[0].inUse = hs.jobs[1].inUse = 0;
    c.flow->firstPositionFailed = 1;
    ASSERT_EQ(Submit(6, Sats(5)), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvSearchSatellitesLoop"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSatTableMarkMeasured"), 2);
}

TEST_F(HotStartTest, SearchResultsKeptAboveTheirLevel) {
    const struct {
        std::vector<SNvSvMeasurement> found;
        std::vector<uint8_t> kept;  // empty: record freed
    } cases[] = {
        {{Meas(1, 13.6f), Meas(2, 13.6f), Meas(3, 13.6f)}, {1, 2, 3}},  // fewer than 4: 13.5
        {{Meas(1, 13.5f), Meas(2, 13.6f), Meas(3, 13.6f)}, {}},         // 13.5 itself fails
        {{Meas(1, 14.0f), Meas(2, 14.1f), Meas(3, 20.0f), Meas(4, 15.0f)},
         {2, 3, 4}},  // 4 or more: 14.0
        {{Meas(1, 13.9f), Meas(2, 14.0f), Meas(3, 20.0f), Meas(4, 15.0f)}, {}},
    };
    for (const auto& t : cases) {
        hs.pendingMask = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        h.fakes.searchFinds = t.found;
        ASSERT_EQ(Submit(6, Sats(6)), ENvOk);
        if (t.kept.empty()) {
            EXPECT_EQ(hs.pendingMask.load(), 0u);
            EXPECT_EQ(hs.jobs[0].inUse.load(), 0u) << "too few results free the record";
        } else {
            EXPECT_EQ(hs.pendingMask.load(), 1u);
            EXPECT_EQ(hs.jobs[0].inUse.load(), 1u);
            EXPECT_EQ(PrnsOf(hs.jobs[0].result.set), t.kept);
            EXPECT_EQ(hs.jobs[0].result.time.seconds, 100001u) << "the capture's time";
            EXPECT_EQ(hs.jobs[0].result.set.seconds, 100001u);
            EXPECT_EQ(hs.jobs[0].result.predicted.count, 6);
        }
    }
}

TEST_F(HotStartTest, SearchWhileAResultIsTakenFreesItsRecord) {
    h.fakes.searchFinds = {Meas(1, 20.0f), Meas(2, 20.0f), Meas(3, 20.0f)};
    hs.resultTaken = 1;
    ASSERT_EQ(Submit(6, Sats(6)), ENvOk);
    EXPECT_EQ(hs.pendingMask.load(), 0u);
    EXPECT_EQ(hs.jobs[0].inUse.load(), 0u);
}

TEST_F(HotStartTest, SpotRotationWalksThroughTheSatellitesBehindTheLimit) {
    c.working.hotStartSpotSearchSatLimit = 7;
    h.fakes.searchFinds = {Meas(1, 20.0f)};  // never enough: the record frees itself
    std::vector<uint8_t> atLimit;
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_EQ(Submit(6, Sats(10)), ENvOk);
        atLimit.push_back(h.fakes.lastSearchList.entries[6].prn);
        EXPECT_EQ(h.fakes.lastSearchList.count, 10);
    }
    EXPECT_EQ(atLimit, (std::vector<uint8_t>{7, 8, 9, 10, 7}));
}

// ---- Records ----------------------------------------------------------------------------

TEST_F(HotStartTest, BusyRecordsReuseTheNewestQueuedJob) {
    ASSERT_EQ(Submit(6, Sats(6), false), ENvOk);
    ASSERT_EQ(Submit(6, Sats(6), false), ENvOk);
    const int32_t newest = hs.jobs[1].header.id;
    uint32_t index = 9;
    ASSERT_EQ(NvFmHotStartJobSlot(&c, true, &index), ENvOk);
    EXPECT_EQ(index, 1u) << "the record of job " << newest;
    uint32_t queued = 0;
    NvJobsExecutorGetQueued(c.jobe, &queued);
    EXPECT_EQ(queued, 1u) << "its job was cancelled";

    // The tracking records are free: the first one.
    ASSERT_EQ(NvFmHotStartJobSlot(&c, false, &index), ENvOk);
    EXPECT_EQ(index, 2u);

    // Both in use and nothing queued to cancel: the pass fails.
    h.DrainJobe();
    hs.jobs[0].inUse = hs.jobs[1].inUse = 1;
    EXPECT_EQ(NvFmHotStartJobSlot(&c, true, &index), ENvGeneralFailure);
    Plan(6, 1000);
    HotStartPrepareMultipuleSnap(0, &c, 0, 0);
    EXPECT_EQ(HotStartSendJobToProcess(0, &c, 0, 0), ENvGeneralFailure);
}

TEST_F(HotStartTest, ResultsTakenInRecordOrder) {
    // Pending: search record 2 and tracking record 1; search record 1 holds a
    // capture without a time.
    for (uint32_t i : {0u, 1u, 2u}) {
        hs.jobs[i].inUse = 1;
        hs.jobs[i].result.set =
            Set({Meas(static_cast<uint8_t>(10 + i), 30.0f), Meas(2, 30.0f), Meas(3, 30.0f)});
        hs.jobs[i].result.time = {2190, 200000 + i, 0};
        hs.jobs[i].result.slot = {6, 77, 2190, 0, 200000 + i, 5};
        hs.jobs[i].result.predicted = Sats(4 + i);
    }
    hs.jobs[0].result.time.week = 0;
    hs.pendingMask = 1 | 2 | 4;
    ASSERT_EQ(NvFmHotStartResultGuard(0, &c, 0, 0), 1);
    EXPECT_EQ(HotStartNavSolution(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.measurementSet.entries[0].prn, 11) << "search record 2";
    EXPECT_EQ(c.measurementSet.seconds, 200001u);
    EXPECT_EQ(c.snapRequest.predictedList.count, 5);
    EXPECT_EQ(c.snapRequest.timeTag.counter, 77u);
    EXPECT_EQ(hs.previousSet.entries[0].prn, 11);
    EXPECT_EQ(hs.pendingMask.load(), 0u);
    for (const auto& j : hs.jobs)
        EXPECT_EQ(j.inUse.load(), 0u) << "dropped results free their records too";
    EXPECT_EQ(hs.resultTaken.load(), 1u);
    EXPECT_EQ(hs.spotResult, 1u);
    EXPECT_EQ(NvFmLowQualityGuard(0, &c, 0, 0), 1);
    EXPECT_TRUE(h.Traced("aHs9,0"));
}

// ---- Tracking job and verification ---------------------------------------------------------

TEST_F(HotStartTest, ThreeTrackedWithOneAtSixteenAreTooFew) {
    const struct {
        float third;
        bool pending;
    } cases[] = {{16.0f, false}, {16.1f, true}};
    for (const auto& t : cases) {
        hs.pendingMask = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        h.fakes.trackLevels = {{1, 30.0f}, {2, 30.0f}, {3, t.third}};
        ASSERT_EQ(Submit(7, Sats(3, 2)), ENvOk);
        EXPECT_EQ(hs.pendingMask.load() == 4u, t.pending) << t.third;
        EXPECT_EQ(hs.jobs[2].inUse.load() == 1u, t.pending);
    }
    EXPECT_TRUE(h.Traced("aHsI,2"));
}

TEST_F(HotStartTest, TrackingResultsKeepOnlyOrbitSatellites) {
    h.fakes.trackLevels = {{1, 30.0f}, {2, 30.0f}, {3, 30.0f}, {4, 30.0f}, {20, 30.0f}};
    ASSERT_EQ(Submit(7, Sats(4, 1)), ENvOk);
    EXPECT_EQ(PrnsOf(hs.jobs[2].result.set), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(h.fakes.lastTrackLengthMs, 256u)
        << "5 or fewer orbit satellites keep the capture length";

    // More than 5 with an orbit: 64 ms; more than 10 listed: the best 10.
    hs.pendingMask = 0;
    for (auto& j : hs.jobs) j.inUse = 0;
    ASSERT_EQ(Submit(7, Sats(9, 4)), ENvOk);
    EXPECT_EQ(h.fakes.lastTrackLengthMs, 64u);
    EXPECT_EQ(PrnsOf(h.fakes.lastTrackList), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}));
}

TEST_F(HotStartTest, VerificationStagesRunTheirCourse) {
    // First hot start: stage 0 -> 1 at the current time.
    EXPECT_EQ(HotStartInitilize(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerified);
    EXPECT_EQ(hs.lastVerificationS.load(), 2190 * 604800LL + 100000);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:HS"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:4"), 1);
    // Not yet due at the period itself; due one second later.
    h.fakes.gpsTime.seconds = 100300;
    HotStartInitilize(0, &c, 0, 0);
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerified);
    h.fakes.gpsTime.seconds = 100301;
    HotStartInitilize(0, &c, 0, 0);
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerifyDue);
    // The tracking capture that is submitted is the verification: 128 ms, stage 4.
    h.fakes.trackLevels = {{1, 30.0f}, {2, 30.0f}, {3, 30.0f}, {4, 30.0f}, {5, 30.0f}, {6, 30.0f}};
    c.driftKnown = 1;
    ASSERT_EQ(Submit(7, Sats(8), false), ENvOk);
    EXPECT_EQ(c.snapRequest.snapLengthMs, 128u);
    EXPECT_EQ(c.snapRequest.searchWindow, 1000u) << "a calibrated drift tunes the capture";
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerifySubmitted);
    Drain();
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerified) << "6 tracked: verified";
    EXPECT_EQ(hs.lastVerificationS.load(), 2190 * 604800LL + 100001) << "at the capture's time";
    ASSERT_FALSE(h.fakes.trackLengthsMs.empty());
    EXPECT_EQ(h.fakes.trackLengthsMs.front(), 128u) << "a verification capture keeps its length";
    EXPECT_EQ(hs.pendingMask.load(), 4u) << "and delivers its result";
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches"), 0);
}

// Without a calibrated drift, or with one the crystal has moved from since, a
// carrier may lie beyond the 1000-Hz window's edge, where the search finds
// only its alias a kilohertz off: a search whose detections the wide window
// finds a kilohertz away is not taken; without a calibrated drift the
// tracking captures look 1 kHz either side too.
TEST_F(HotStartTest, AnUnknownDriftTakesNoSearchOfAliases) {
    const struct {
        const char* what;
        uint32_t driftKnown;
        float offsetHz;  // of the search's detections from where the wide window finds them
        bool taken;
    } cases[] = {
        {"unknown drift, the carriers found", 0, 30.0f, true},
        {"unknown drift, every detection a kilohertz off", 0, 1000.0f, false},
        {"unknown drift, a kilohertz below", 0, -1000.0f, false},
        {"calibrated drift, the carriers found", 1, 30.0f, true},
        // Learnt at -1.2 ppm, the crystal at -0.5: fixes 552 m off were
        // published from such a set.
        {"calibrated drift the crystal moved from", 1, 1000.0f, false},
        {"calibrated drift, a kilohertz below", 1, -1000.0f, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        hs.pendingMask = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        c.driftKnown = t.driftKnown;
        hs.driftDoubted = 0;
        h.fakes.trackLevels = {{1, 20.0f}, {2, 20.0f}, {3, 20.0f}};
        // Sats(): PRN n predicted at 100 (n - 1) Hz, where its carrier is.
        h.fakes.carrierHz = {{1, 0.0f}, {2, 100.0f}, {3, 200.0f}};
        h.fakes.searchFinds = {Meas(1, 20.0f, 0.0f + t.offsetHz),
                               Meas(2, 20.0f, 100.0f + t.offsetHz),
                               Meas(3, 20.0f, 200.0f + t.offsetHz)};
        ASSERT_EQ(Submit(6, Sats(6)), ENvOk);
        EXPECT_EQ(hs.pendingMask.load(), t.taken ? 1u : 0u);
        EXPECT_EQ(hs.driftDoubted.load(), t.driftKnown == 1 && !t.taken ? 1u : 0u);
    }
    // One detection a kilohertz off among three found where predicted is no
    // crystal's doing: the set stands without it.
    hs.pendingMask = 0;
    for (auto& j : hs.jobs) j.inUse = 0;
    c.driftKnown = 0;
    h.fakes.trackLevels = {{1, 20.0f}, {2, 20.0f}, {3, 20.0f}, {4, 20.0f}};
    h.fakes.carrierHz = {{1, 0.0f}, {2, 100.0f}, {3, 200.0f}, {4, 300.0f}};
    h.fakes.searchFinds = {Meas(1, 20.0f, 0.0f), Meas(2, 20.0f, 1100.0f), Meas(3, 20.0f, 200.0f),
                           Meas(4, 20.0f, 300.0f)};
    ASSERT_EQ(Submit(6, Sats(6)), ENvOk);
    ASSERT_EQ(hs.pendingMask.load(), 1u);
    const SNvMeasurementSet& kept = hs.jobs[0].result.set;
    ASSERT_EQ(kept.count, 3u);
    for (uint32_t i = 0; i < kept.count; ++i) EXPECT_NE(kept.entries[i].prn, 2) << "the alias";
    // Of three aliases the short passes confirm only one: the other two are
    // too weak for them, and one drift moves all three alike.
    hs.pendingMask = 0;
    for (auto& j : hs.jobs) j.inUse = 0;
    h.fakes.trackLevels = {{1, 20.0f}};
    h.fakes.carrierHz = {{1, 0.0f}};
    h.fakes.searchFinds = {Meas(1, 20.0f, 1000.0f), Meas(2, 20.0f, 1100.0f),
                           Meas(3, 20.0f, 1200.0f)};
    ASSERT_EQ(Submit(6, Sats(6)), ENvOk);
    EXPECT_EQ(hs.pendingMask.load(), 0u);

    for (uint32_t known : {0u, 1u}) {
        c.driftKnown = known;
        hs.driftDoubted = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        ASSERT_EQ(Submit(7, Sats(4), false), ENvOk);
        EXPECT_EQ(c.snapRequest.searchWindow, known ? 1000u : 3000u);
    }
    // A calibrated drift that a search found wrong: the tracking captures
    // look 1 kHz either side, as for an unknown drift.
    c.driftKnown = 1;
    hs.driftDoubted = 1;
    for (auto& j : hs.jobs) j.inUse = 0;
    ASSERT_EQ(Submit(7, Sats(4), false), ENvOk);
    EXPECT_EQ(c.snapRequest.searchWindow, 3000u);
    hs.driftDoubted = 0;
}

// With no calibrated drift the wide window reaches 1.5 kHz from each
// prediction: a crystal that moves the carriers further leaves it their
// aliases a kilohertz nearer, or the carriers just beyond its edge, found at
// that edge. Neither set is taken. A set that is taken holds its carriers'
// Dopplers, also of carriers in the window's outermost bin, which the
// tracking finds at that bin's centre: the confirmation capture drops a
// satellite more than 25 Hz from the taken result (a sky's hot start at an
// unknown +0.9 ppm lost 5 s to it).
TEST_F(HotStartTest, AnUnknownDriftTakesNoTrackingOfAliasesOrEdges) {
    const struct {
        const char* what;
        uint32_t driftKnown;
        float carrierHz;  // every carrier's offset from its prediction
        bool taken;
        int passes;      // tracker calls: the capture's, then the check's three
        bool atCarrier;  // the taken Dopplers are the carriers'
    } cases[] = {
        {"unknown drift, carriers where predicted: no check", 0, 0.0f, true, 1, true},
        {"unknown drift, carriers in the lower pass", 0, -788.0f, true, 4, true},
        {"unknown drift, carriers in the upper pass", 0, 1213.0f, true, 4, true},
        {"unknown drift, carriers in the upper outermost bin", 0, 1495.0f, true, 4, true},
        {"unknown drift, carriers in the lower outermost bin", 0, -1490.0f, true, 4, true},
        {"unknown drift, aliases of carriers beyond the window", 0, -1890.0f, false, 4, false},
        {"unknown drift, aliases above", 0, 1890.0f, false, 4, false},
        {"unknown drift, carriers 90 Hz beyond the edge", 0, -1590.0f, false, 4, false},
        {"unknown drift, carriers 30 Hz beyond the edge", 0, 1530.0f, false, 4, false},
        // A calibrated drift's narrow window is checked too: the crystal may
        // have moved since the drift was learnt.
        {"calibrated drift, carriers where predicted", 1, 30.0f, true, 4, true},
        {"calibrated drift the crystal moved from: its window's aliases", 1, -788.0f, false, 4,
         false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        hs.pendingMask = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        c.driftKnown = t.driftKnown;
        hs.driftDoubted = 0;
        h.fakes.trackLevels = {{1, 20.0f}, {2, 20.0f}, {3, 20.0f}, {4, 20.0f}};
        h.fakes.carrierHz.clear();
        for (uint8_t prn = 1; prn <= 4; ++prn)
            h.fakes.carrierHz[prn] = 100.0f * (prn - 1) + t.carrierHz;
        const int before = h.fakes.Count("NvTrackBatch");
        ASSERT_EQ(Submit(7, Sats(4)), ENvOk);
        EXPECT_EQ(hs.pendingMask.load(), t.taken ? 4u : 0u);
        EXPECT_EQ(h.fakes.Count("NvTrackBatch") - before, t.passes);
        EXPECT_EQ(hs.driftDoubted.load(), t.driftKnown == 1 && !t.taken ? 1u : 0u);
        if (!t.atCarrier) continue;
        const SNvMeasurementSet& taken = hs.jobs[2].result.set;
        ASSERT_EQ(taken.count, 4u);
        for (uint32_t i = 0; i < taken.count; ++i)
            EXPECT_NEAR(taken.entries[i].doppler, h.fakes.carrierHz[taken.entries[i].prn], 1.0f)
                << "PRN " << int(taken.entries[i].prn);
    }
}

TEST_F(HotStartTest, VerificationWithFiveTrackedLooksForAnUnexpectedSatellite) {
    const struct {
        float found;  // level of the satellite the retry finds; 0: none
        uint32_t giveUp;
    } cases[] = {{0.0f, 0}, {9.0f, 0}, {9.5f, 1}};
    for (const auto& t : cases) {
        hs.pendingMask = 0;
        hs.giveUp = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        hs.verifyStage = ENvHsVerifyDue;
        h.fakes.trackLevels = {{1, 30.0f}, {2, 30.0f}, {3, 30.0f}, {4, 30.0f}, {5, 30.0f}};
        h.fakes.retryResults.clear();
        if (t.found > 0.0f) h.fakes.retryResults = {Meas(30, t.found)};
        c.flow->almanacPresent = 1;
        c.flow->almanacHealth[31] = 1;  // PRN 32 is unhealthy
        const int before = h.fakes.Count("NvTrackInBatches");
        ASSERT_EQ(Submit(7, Sats(8)), ENvOk);
        EXPECT_EQ(h.fakes.Count("NvTrackInBatches"), before + 1);
        // Candidates: 32 less the 8 predicted less PRN 32, with the 5
        // tracked kept out and the 3 untracked predicted let back in.
        EXPECT_EQ(h.fakes.lastRetryCandidates, 32 - 5 - 1);
        EXPECT_EQ(hs.verifyStage.load(), ENvHsVerified);
        EXPECT_EQ(hs.giveUp.load(), t.giveUp) << t.found;
        EXPECT_EQ(hs.pendingMask.load(), 0u) << "a retry delivers nothing";
        EXPECT_EQ(hs.jobs[2].inUse.load(), 0u);
    }
}

TEST_F(HotStartTest, RepeatedUnexplainedTrackingGivesUpTheTime) {
    // 3 orbit satellites and 2 almanac-only, all tracked: two more than the
    // orbit satellites found, three times in a row.
    h.fakes.trackLevels = {{1, 30.0f}, {2, 30.0f}, {3, 30.0f}, {20, 30.0f}, {21, 30.0f}};
    c.timeClass = ENvTimeClassMillisecond;
    for (uint32_t pass = 1; pass <= 3; ++pass) {
        hs.pendingMask = 0;
        for (auto& j : hs.jobs) j.inUse = 0;
        ASSERT_EQ(Submit(7, Sats(3, 2)), ENvOk);
        EXPECT_EQ(hs.verifyCounter.load(), pass);
        EXPECT_EQ(hs.giveUp.load(), pass == 3 ? 1u : 0u);
    }
    EXPECT_EQ(HotStartSMTerminate(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown) << "time invalidated";
    EXPECT_EQ(c.abortWord.load(), ENvAbortFlow);
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerifyNone);
    EXPECT_EQ(hs.verifyCounter.load(), 0u);
    for (const auto& j : hs.jobs) EXPECT_EQ(j.inUse.load(), 0u);
    EXPECT_TRUE(h.Traced("aHsB,TRUE,3"));

    // A standing low-quality result keeps the time.
    c.abortWord = ENvAbortRun;
    hs.giveUp = 1;
    hs.lowQualityResult = 1;
    EXPECT_EQ(HotStartSMTerminate(0, &c, 7, 0), 7);
    EXPECT_EQ(c.abortWord.load(), ENvAbortRun);
}

// A crystal whose drift the engine does not know, beyond the wide window's
// reach (about 0.95 ppm): no capture of the hot start holds a carrier, and
// the hot start ran for as long as the time lasted (31 passes in 90 s). Eight
// seconds of passes without a fix (two search captures) give it up as the
// aiding's verification does: the time goes, so that the cold start runs
// the autonomous search, which covers the crystal's whole uncertainty. A
// start that fixes, or reaches tracking, starts the count again. What such
// passes found goes with the time: a detection off the carrier (an alias, at
// -1.2 ppm) kept that satellite out of the search and into the download on
// its wrong Doppler, where its bits never timed it (no fix in 90 s).
TEST_F(HotStartTest, PassesThatFixNothingForEightSecondsGiveTheTimeUp) {
    const uint32_t start = h.fakes.gpsTime.seconds;
    const struct {
        const char* name;
        uint32_t atS;        // seconds after the first pass
        uint32_t fixed;      // the pass committed a fix
        NvStatus terminate;  // what the termination returns
        bool timeGivenUp;
    } passes[] = {
        {"the first pass", 0, 0, 0, false},
        {"seven seconds on", 7, 0, 0, false},
        {"eight seconds on", 8, 0, ENvAborted, true},
        {"the next start's first pass", 9, 0, 0, false},
        {"a pass that fixes", 16, 1, 0, false},
        {"a pass after the fix", 17, 0, 0, false},
        {"eight seconds after it", 25, 0, ENvAborted, true},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        c.abortWord = 0;
        c.timeClass = ENvTimeClassMillisecond;
        h.fakes.gpsTime.seconds = start + p.atS;
        HotStartInitilize(0, &c, 0, 0);
        hs.lowQualityResult = p.fixed;
        SNvExtraSat& found = c.flow->extraSats.records[4];
        found = {5, 2450.0f, 312.5f, 9.0f, h.fakes.gpsTime};
        c.flow->extraSats.count = 1;
        EXPECT_EQ(HotStartSMTerminate(0, &c, 0, 0), p.terminate);
        EXPECT_EQ(c.timeClass.load(),
                  p.timeGivenUp ? ENvTimeClassUnknown : ENvTimeClassMillisecond);
        EXPECT_EQ(c.abortWord.load(), p.timeGivenUp ? ENvAbortFlow : 0u);
        EXPECT_EQ(NvFmFoundCount(c.flow->extraSats), p.timeGivenUp ? 0u : 1u)
            << "the satellites the passes found";
    }
    EXPECT_TRUE(h.Traced("aHsM,8"));
}

// ---- Low-quality solution -----------------------------------------------------------------

TEST_F(HotStartTest, FilterDropsDisagreeingSatellites) {
    const SNvMeasurementSet previous = Set({Meas(1, 30.0f, 1000.0f), Meas(2, 30.0f, -500.0f),
                                            Meas(3, 30.0f, 0.0f), Meas(4, 30.0f, 10.0f)});
    const struct {
        SNvMeasurementSet current;
        NvStatus result;
        std::vector<uint8_t> kept;
    } cases[] = {
        {Set({Meas(1, 30.0f, 1025.0f), Meas(2, 30.0f, -525.0f), Meas(3, 30.0f, 25.0f)}),
         ENvOk,
         {1, 2, 3}},
        {Set({Meas(1, 30.0f, 1025.1f), Meas(2, 30.0f, -500.0f), Meas(3, 30.0f, 0.0f),
              Meas(4, 30.0f, 10.0f)}),
         ENvOk,
         {2, 3, 4}},
        {Set({Meas(1, 30.0f, 1025.1f), Meas(2, 30.0f, -500.0f), Meas(3, 30.0f, 0.0f)}),
         ENvGeneralFailure,
         {2, 3}},
        {Set({Meas(9, 30.0f, 0.0f), Meas(2, 30.0f, -500.0f), Meas(3, 30.0f, 0.0f)}),
         ENvGeneralFailure,
         {2, 3}},
    };
    for (const auto& t : cases) {
        SNvMeasurementSet current = t.current;
        EXPECT_EQ(NvFmFilterIncorrectSatellites(&current, &previous), t.result);
        EXPECT_EQ(PrnsOf(current), t.kept);
    }
    // Without a taken result nothing is compared.
    SNvMeasurementSet current = Set({Meas(9, 30.0f), Meas(8, 30.0f), Meas(7, 30.0f)});
    const SNvMeasurementSet none{};
    EXPECT_EQ(NvFmFilterIncorrectSatellites(&current, &none), ENvOk);
    EXPECT_EQ(current.count, 3);
}

SNvNavResult Solution(double altitude, uint16_t used, double hdop) {
    SNvNavResult s{};
    s.time = {2190, 100002, 0};
    s.latitude = 46.5197 * kPi / 180.0;
    s.longitude = 6.6323 * kPi / 180.0;
    s.altitude = altitude;
    s.satellitesUsed = used;
    s.hdop = hdop;
    s.navTerms[0] = 300.0;       // clock bias, m
    s.navTerms[1] = 299.792458;  // clock drift, m/s: 1 ppm
    return s;
}

// The confirming capture is read with the layout its channel plan gave it:
// 15 taps a record, the plan's records (noise channel included) in each
// 2-ms sub-block.
TEST_F(HotStartTest, LowQualityDetectionReadsTheCaptureAsPlanned) {
    SNvSnapRequest& r = c.snapRequest;
    const uint8_t prns[] = {5, 7, 30, 1};
    for (uint32_t i = 0; i < 4; ++i) r.channels[i].prn = prns[i];
    r.channelWord = 4;
    r.processLengthMs = 128;
    std::vector<uint8_t> samples(64 * 1024, 0);
    c.flow->sampleData = samples.data();
    h.fakes.detectCalls.clear();
    ASSERT_EQ(LowQualityDoStcNc(0, &c, ENvOk, 0), ENvOk);
    ASSERT_EQ(h.fakes.detectCalls.size(), 1u);
    const auto& d = h.fakes.detectCalls[0];
    EXPECT_EQ(d.taps, 15);
    EXPECT_EQ(d.records, 4);
    EXPECT_EQ(d.slots, 4);
    EXPECT_EQ(d.subBlockMs, 2);
    EXPECT_EQ(d.lengthMs, 128);
}

TEST_F(HotStartTest, LowQualitySolutionChecks) {
    const struct {
        double altitude;
        uint16_t used;
        uint8_t minSat;
        NvStatus result;
    } cases[] = {
        {6000.0, 4, 3, ENvOk},       {6000.1, 4, 3, EAgpsErrNav}, {-450.0, 4, 3, ENvOk},
        {-450.1, 4, 3, EAgpsErrNav}, {500.0, 4, 5, EAgpsErrNav},  {500.0, 5, 5, ENvOk},
    };
    for (const auto& t : cases) {
        hs.solutionAvailable = 1;
        hs.lowQualityHandled = 0;
        c.working.hotStartNavSolutionMinSat = t.minSat;
        h.fakes.navSolutions = {Solution(t.altitude, t.used, 1.0)};
        h.fakes.navSolutionCalls = 0;
        EXPECT_EQ(NvFmLowQualityNavSolution(&c), t.result)
            << t.altitude << "/" << t.used << "/" << int(t.minSat);
        EXPECT_EQ(hs.solutionAvailable, 0u) << "refused or final";
    }
    // The accepted solution's clock: bias in ns and drift in ppm.
    EXPECT_EQ(c.timeBiasNs, 1000.0) << "300 m is 1000.7 ns, cut to whole ns";
    EXPECT_NEAR(c.driftRegression.estimate, 1.0f, 1e-6f);
    EXPECT_EQ(c.measurementSet.kind, 2);

    // The second solution's own failure is returned.
    h.fakes.navSolutions = {Solution(500.0, 5, 1.0)};
    h.fakes.Script("NvFmRunNavSolution", {ENvOk, -7});
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), -7);
}

TEST_F(HotStartTest, AFailedFirstSolutionMustLieNearTheLastPosition) {
    c.lastValidLatitude = 46.5197;
    c.lastValidLongitude = 6.6323;
    c.lastValidTime = {2190, 90000, 0};
    // The first solution fails; the second lies 0.05 deg (about 5.6 km) north.
    SNvNavResult far = Solution(500.0, 5, 1.0);
    far.latitude = (46.5197 + 0.05) * kPi / 180.0;
    h.fakes.navSolutions = {Solution(500.0, 2, 1.0), far};
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), EAgpsErrNav) << "beyond 5 x 1000 m";
    SNvNavResult near = far;
    near.latitude = (46.5197 + 0.04) * kPi / 180.0;
    h.fakes.navSolutions = {Solution(500.0, 2, 1.0), near};
    h.fakes.navSolutionCalls = 0;
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk) << "4.4 km";
}

TEST_F(HotStartTest, WithoutALastValidPositionAFailedFirstSolutionIsNotMeasuredFromZero) {
    // An autonomous start has no last valid position yet: its empty record
    // (0, 0) lies 4,200 km from this fix, which is still the fix to take.
    SNvNavResult fix = Solution(4000.0, 5, 1.0);
    fix.latitude = -33.9 * kPi / 180.0;
    fix.longitude = 18.4 * kPi / 180.0;
    h.fakes.navSolutions = {Solution(4000.0, 2, 1.0), fix};
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk);
    EXPECT_NEAR(c.navSolution.latitude, fix.latitude, 1e-12);
}

// The first position's height is for the fix that is kept: a try whose fix
// is refused leaves it to the next try.
TEST_F(HotStartTest, ARefusedTryLeavesTheFirstPositionsHeightToTheNextTry) {
    const std::vector<SNvNavResult> runs = {
        Solution(3980.0, 2, 1.0), Solution(6100.0, 5, 1.0),  // refused: above 6,000 m
        Solution(3980.0, 5, 1.0), Solution(3980.0, 5, 1.0),  // kept
    };
    std::vector<uint32_t> heightHeld;
    h.fakes.navSolution = [&](SNvEngineContext* e) {
        // The navigation takes the pending height into its height row once.
        heightHeld.push_back(e->firstFixHeightPending);
        e->firstFixHeightPending = 0;
        e->navSolution = runs[std::min(heightHeld.size(), runs.size()) - 1];
    };
    c.firstFixHeight = 3980.0;
    c.firstFixHeightPending = 1;
    EXPECT_LT(NvFmLowQualityNavSolution(&c), 0);
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk);
    EXPECT_EQ(heightHeld, (std::vector<uint32_t>{0, 1, 0, 1}))
        << "validation runs judge the snapshot alone; each kept run holds the height";
}

TEST_F(HotStartTest, HighHdopIsForgivenOnce) {
    h.fakes.navSolutions = {Solution(500.0, 4, 5.1)};
    hs.solutionAvailable = 1;
    hs.lowQualityHandled = 0;
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk);
    EXPECT_EQ(hs.lowQualityHandled, 1u);
    EXPECT_EQ(hs.solutionAvailable, 1u)
        << "first high HDOP: used, and the next result is checked too";
    EXPECT_EQ(HandleLowQualitySolutionTerminate(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(hs.solutionAvailable, 1u);
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk);
    EXPECT_EQ(hs.solutionAvailable, 0u) << "second high HDOP";
    h.fakes.navSolutions = {Solution(500.0, 4, 5.0)};
    hs.solutionAvailable = 1;
    hs.lowQualityHandled = 0;
    EXPECT_EQ(NvFmLowQualityNavSolution(&c), ENvOk);
    EXPECT_EQ(hs.solutionAvailable, 0u) << "at the limit the solution is final";
}

// ---- Whole passes ---------------------------------------------------------------------

TEST_F(HotStartTest, PassCapturesSubmitsAndTheNextPassCommits) {
    c.timeReference.time = {2190, 99990, 0};
    h.fakes.visible = Sats(6, 2);
    h.fakes.searchFinds = {Meas(1, 30.0f, 0.0f), Meas(2, 30.0f, 100.0f), Meas(3, 30.0f, 200.0f),
                           Meas(4, 30.0f, 300.0f)};
    h.fakes.searchStrong = 3;
    Plan(6, 400);  // too close to wait for
    EXPECT_EQ(NvStateMachineRun(&HotStartSM, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmRunNavSolution"), 0) << "no result yet";
    EXPECT_EQ(hs.jobs[0].inUse.load(), 1u);
    h.DrainJobe();
    EXPECT_EQ(hs.pendingMask.load(), 1u);

    // The next pass finds the result waiting, confirms it and commits.
    h.fakes.detectResults = {Meas(1, 25.0f, 10.0f), Meas(2, 25.0f, 110.0f), Meas(3, 25.0f, 230.0f),
                             Meas(4, 25.0f, 300.0f)};
    h.fakes.navSolutions = {Solution(500.0, 4, 1.2)};
    Plan(6, 3000);
    EXPECT_EQ(NvStateMachineRun(&HotStartSM, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmRangeDopplerSnapPrepare"), 1);
    EXPECT_EQ(PrnsOf(c.measurementSet), (std::vector<uint8_t>{1, 2, 4})) << "PRN 3 moved 30 Hz";
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 1);
    EXPECT_EQ(hs.lowQualityResult, 1u);
    EXPECT_EQ(c.positionSource, static_cast<uint32_t>(ENvPositionLast));
    EXPECT_NEAR(c.lastValidLatitude, 46.5197, 1e-9);
    EXPECT_EQ(c.initialPositionTime.seconds, 100002u);
    EXPECT_EQ(hs.verifyStage.load(), ENvHsVerifyNone);
    EXPECT_EQ(c.abortWord.load(), ENvAbortRun);
    for (const auto& j : hs.jobs) EXPECT_EQ(j.inUse.load(), 0u);
}

TEST_F(HotStartTest, ARefusedConfirmationLeavesTheJobsRunning) {
    hs.jobs[0].inUse = 1;
    hs.jobs[0].result.set = Set({Meas(1, 30.0f), Meas(2, 30.0f), Meas(3, 30.0f)});
    hs.jobs[0].result.time = {2190, 100000, 0};
    hs.pendingMask = 1;
    hs.jobs[3].inUse = 1;  // a tracking job still owns its record
    hs.jobs[3].header.state = ENvJobRunning;
    h.fakes.detectResults = {Meas(1, 25.0f), Meas(2, 25.0f),
                             Meas(5, 25.0f)};  // PRN 5 was not in the result
    Plan(6, 3000);
    EXPECT_EQ(NvStateMachineRun(&HotStartSM, &c, 0, 0), ENvGeneralFailure);
    EXPECT_EQ(h.fakes.Count("NvFmRunNavSolution"), 0);
    EXPECT_EQ(hs.solutionAvailable, 0u);
    EXPECT_EQ(hs.jobs[3].inUse.load(), 1u);
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 0);
    hs.jobs[3].header.state = ENvJobFree;
}

TEST_F(HotStartTest, AnAbortStopsTheJobsAndFreesIdleRecords) {
    ASSERT_EQ(Submit(6, Sats(6), false), ENvOk);
    ASSERT_EQ(Submit(7, Sats(6), false), ENvOk);
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(HotStartSMTerminate(0, &c, 0, 0), ENvAborted);
    for (const auto& j : hs.jobs) EXPECT_EQ(j.inUse.load(), 0u);
    uint32_t queued = 0;
    NvJobsExecutorGetQueued(c.jobe, &queued);
    EXPECT_EQ(queued, 0u);
    NvJobsExecutorGetQueued(c.jenf, &queued);
    EXPECT_EQ(queued, 0u);
}

class HotStartThreadedTest : public HotStartTest {
protected:
    HotStartThreadedTest() : HotStartTest(false) {}
};

// The jobs run on their own threads while the flow plans, takes and solves.
TEST_F(HotStartThreadedTest, JobsOnTheirThreadsHandResultsToTheFlow) {
    c.timeReference.time = {2190, 99990, 0};
    h.fakes.visible = Sats(5);
    std::atomic<bool> open{false};
    h.fakes.trackLevelAt = [&](uint8_t, float) {
        while (!open.load()) std::this_thread::yield();
        return 30.0f;
    };
    h.fakes.detectResults = {Meas(1, 25.0f, 0.0f), Meas(2, 25.0f, 100.0f), Meas(3, 25.0f, 200.0f)};
    h.fakes.navSolutions = {Solution(500.0, 3, 1.2)};
    // The first pass's tracking job is held until the pass has ended empty.
    Plan(7, 400);
    EXPECT_EQ(NvStateMachineRun(&HotStartSM, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmRunNavSolution"), 0);
    open = true;
    Drain();
    EXPECT_EQ(hs.pendingMask.load(), 4u);
    // The next pass captures again, takes the waiting result while its own
    // job may still run, confirms and commits; that job ends unused.
    Plan(7, 400);
    EXPECT_EQ(NvStateMachineRun(&HotStartSM, &c, 0, 0), ENvOk);
    Drain();
    EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), 1);
    EXPECT_EQ(hs.spotResult, 0u);
    EXPECT_EQ(hs.pendingMask.load(), 0u);
    for (const auto& j : hs.jobs) EXPECT_EQ(j.inUse.load(), 0u);
}

}  // namespace

}  // namespace hotstart_test
}  // namespace
