// The states the flows share: the search's start, hold-ups, the snapshot
// guards and results, regression, requests and the download list.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "AutomaticMode.h"
#include "FmSearchPlans.h"
#include "FmSharedStates.h"
#include "FmTime.h"
#include "NvFlowRecordMakers.h"
#include "NvFlowStatesFixture.h"
#include "NvFmFlows.h"
#include "NvHistory.h"

namespace {
namespace fmsharedstates_test {

namespace {

using FmSharedStatesTest = NvFlowStatesFixture;

constexpr uint8_t kDownloadJobType = 7;  // the download's additional search

// A JENF job of type 7 that runs until it is asked to abort or released.
std::atomic<bool> gDownloadJobRelease{false};
// Keeps the job running so that the test can see whether an abort request reaches it. It polls
// once a millisecond and returns ENvOk whichever flag ends it.
NvStatus HoldingDownloadJob(void*, SNvJob* job, uint8_t*, uint32_t) {
    while (job->abortRequest.load() == 0 && !gDownloadJobRelease.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ENvOk;
}

}  // namespace

// The plan follows from what is known: no drift gives E, drift without a time F, drift and time G.
// The row is the counter modulo the plan's row count: 13 on E's 11 rows is row 2, 22 is row 0, 11
// on F's 8 rows is row 3.
TEST_F(FmSharedStatesTest, SearchInitializeChoosesTheTable) {
    const struct {
        const char* name;
        uint32_t driftKnown, noLastPosition;
        uint16_t initialWeek;
        uint32_t counter;
        ENvSearchPlan plan;
        uint32_t row;
        int offset;
    } cases[] = {
        {"no drift: E", 0, 0, 0, 13, ENvPlanE, 2, 19},
        {"no drift, counter past the table", 0, 1, 2000, 22, ENvPlanE, 0, 9},
        {"drift, no time: F", 1, 1, 0, 11, ENvPlanF, 3, 11},
        {"drift and time: G", 1, 1, 2000, 4, ENvPlanG, 4,
         9 + 2},  // d = 13 odd, capped at 2; 11 -> 11
    };
    for (const auto& t : cases) {
        c.driftKnown = t.driftKnown;
        c.noLastPosition = t.noLastPosition;
        c.initialTime = {t.initialWeek, 0, 0};
        f.searchPlanCounter = t.counter;
        ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk) << t.name;
        const SNvSearchPlanRow& row = NvFmSearchPlan(t.plan, nullptr)[t.row];
        EXPECT_EQ(h.context->snapRequest.snapLengthMs, row.snapLengthMs) << t.name;
        EXPECT_EQ(h.context->snapRequest.processLengthMs, row.processLengthMs) << t.name;
        // The chosen rows of E, F and G hold a window of 0, but the request ends up with 1000, so
        // the row's window is not what is used here.
        EXPECT_EQ(h.context->snapRequest.searchWindow, 1000u)
            << t.name << ": the configured window";
        // The offset starts from the row's level increment. Its cap is 11 with a known drift and
        // 19 without, which the expected values already respect: G's row 4 has 9, plus 2 makes 11.
        EXPECT_EQ(f.searchLevelOffset, std::min(t.offset, t.driftKnown ? 11 : 19)) << t.name;
        // The stored counter goes on without wrapping, 22 becoming 23; only the row index is
        // reduced to the table's size.
        EXPECT_EQ(f.searchPlanCounter, t.counter + 1) << t.name;
        EXPECT_FALSE(c.engineState.load() & kNvStateAidedProcessing) << t.name;
    }
}

// An aided row needs predicted satellites. With none, the search gives up the last position, sets
// the counter back to 0 and takes row 0 of F, 64/16 with increment 9, instead of failing.
TEST_F(FmSharedStatesTest, AidedSearchWithoutPredictedSatellitesFallsBackToF) {
    c.driftKnown = 1;
    c.noLastPosition = 0;
    f.searchPlanCounter = 13;  // row 0 of C: aided
    ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk);
    EXPECT_TRUE(h.Traced("aHS"));
    EXPECT_EQ(c.noLastPosition, 1u);
    EXPECT_EQ(f.searchPlanCounter, 1u) << "reset, then advanced";
    EXPECT_EQ(h.context->snapRequest.snapLengthMs, 64u);
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 16u);
    EXPECT_EQ(f.searchLevelOffset, 9);
    EXPECT_FALSE(c.engineState.load() & kNvStateAidedProcessing);

    // With predicted satellites the aided row stands, the list cut to nine.
    c.noLastPosition = 0;
    // The fallback above left the counter at 1 and the position marked as missing, so both are set
    // again to reach an aided row.
    f.searchPlanCounter = 13;
    // Twelve predictions are more than the nine the request may carry, so the cut becomes visible.
    for (int i = 0; i < 12; ++i)
        h.fakes.visible.entries[h.fakes.visible.count++] = Entry(1 + i, 0x1);
    ASSERT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvOk);
    EXPECT_TRUE(c.engineState.load() & kNvStateAidedProcessing);
    EXPECT_EQ(h.context->snapRequest.searchPredictedList.count, 9u);
    EXPECT_EQ(h.context->snapRequest.snapLengthMs, 256u) << "row 0 of D: the position is hours old";
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 128u);
    EXPECT_EQ(h.context->snapRequest.searchWindow, 1000u);
}

// The abort is noticed before the plan counter moves, so an aborted start uses up no row.
TEST_F(FmSharedStatesTest, SearchInitializeRefusesOnAbort) {
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(SatellitesSearchInitialize(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(f.searchPlanCounter, 0u);
}

// The gap between two captures may be 19 s but not 20. The start at second 604790 puts the later
// capture in the next week: 19 s on is week 2001, second 9. A gap of 604800 s has equal seconds,
// so only the week tells the two apart.
TEST_F(FmSharedStatesTest, HoldUpAtTwentySeconds) {
    const struct {
        uint32_t gap;
        NvStatus result;
    } cases[] = {{19, ENvOk}, {20, ENvGeneralFailure}, {604800, ENvGeneralFailure}};
    for (const auto& t : cases) {
        // Set anew for each case, because an accepted capture replaces the previous tag.
        f.prevCaptureTag = {10, 2000, 604790, 0};
        SNvGpsTime captured{2000, 604790, 0};
        NvFmTimeAddNanoseconds(&captured, static_cast<int32_t>(t.gap), 0);
        h.context->flowInputs.captureTag = {20, captured.week, captured.seconds,
                                            captured.nanoseconds};
        // Cleared so that a value left by an earlier hold-up cannot pass for this case's result.
        f.hwRecoveryRequest = 0;
        f.captureFlags = 0;
        // This read timeout is the value expected back in hwRecoveryRequest after a hold-up.
        h.fakes.readTimeoutMs = 250;
        EXPECT_EQ(CheckSnapHoldupTime(0, &c, 0, 0), t.result) << t.gap;
        if (t.result == ENvOk) {
            EXPECT_EQ(f.prevCaptureTag.counter, 20u);
            EXPECT_EQ(f.hwRecoveryRequest, 0u);
        } else {
            EXPECT_EQ(f.prevCaptureTag.counter, 10u) << "not updated on a hold-up";
            EXPECT_EQ(f.hwRecoveryRequest, 250u);
            EXPECT_EQ(f.captureFlags & 1u, 1u);
            EXPECT_EQ(f.readerForgaveTimeout, 1u);
        }
    }
}

// Known satellites count before usable ones: 3 known against 2 wins although only 3 are usable
// against 6. With equal known counts more usable ones win, 5 against 4. Fewer can still replace a
// best result that is 30 s old, but not one 10 s old, and not with fewer than bestSnapMinSats,
// here 3.
TEST_F(FmSharedStatesTest, BetterSnapGuard) {
    const struct {
        const char* name;
        int usableNow, knownNow, usableBest, knownBest;
        uint32_t ageS;
        int expected;
    } cases[] = {
        {"more of both", 5, 2, 4, 2, 0, 1},
        {"more known, fewer usable", 3, 3, 6, 2, 0, 1},
        {"fewer usable, same known, fresh best", 3, 1, 6, 1, 10, 0},
        {"fewer usable, stale best", 4, 1, 6, 1, 30, 1},
        {"stale best but too few now", 2, 0, 6, 1, 60, 0},
    };
    for (const auto& t : cases) {
        f.ephemerisSatMask = 0;
        f.aidedSatMask = 0;
        f.bestSnapMinSats = 3;
        SNvMeasurementSet now{}, best{};
        now.week = best.week = 2000;
        best.seconds = 1000;
        now.seconds = 1000 + t.ageS;
        // The current set uses PRNs from 1 and the best set PRNs from 11, so they share no
        // satellite and one mask can give each its own known count.
        for (int i = 0; i < t.usableNow; ++i) now.entries[now.count++] = Meas(1 + i, 5.0f);
        for (int i = 0; i < t.usableBest; ++i) best.entries[best.count++] = Meas(11 + i, 5.0f);
        uint32_t known = 0;
        // Bit i stands for PRN i + 1. Two known in each set give bits 0, 1, 10 and 11, the mask
        // 0xC03.
        for (int i = 0; i < t.knownNow; ++i) known |= 1u << i;
        for (int i = 0; i < t.knownBest; ++i) known |= 1u << (10 + i);
        f.ephemerisSatMask = known;
        f.measurements = now;
        f.firstFixSet = best;
        EXPECT_EQ(NvFmBetterSnapGuard(0, &c, 0, 0), t.expected) << t.name;
    }
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(NvFmBetterSnapGuard(0, &c, 0, 0), 0);
}

// Runs the machine twice: first with an even block and a set good enough to become the best, then
// with an odd block and a smaller set, which must leave both stores alone.
TEST_F(FmSharedStatesTest, SaveSnapResultsMachine) {
    SNvHistory* history = nullptr;
    // The entries have the size of a measurement set because that is what the machine stores. The
    // test owns the history and lends it to the context.
    ASSERT_EQ(NvHistoryCreate(&history, sizeof(SNvMeasurementSet), 4), ENvOk);
    c.measurementHistory = history;
    f.blockIndex = 2;
    // Block 2 of 600 ms lies 1.2 s after the start of the capture. Added to 604799.9 s this gives
    // 604801.1 s, which is second 1.1 of week 2001.
    h.context->snapRequest.blockLengthMs = 600;
    f.snapSlot.seconds = 77;
    f.snapSlot.week = 1;
    // Differs from the week 1 of snapSlot, so a copy of the whole slot would show; only the
    // seconds may come across.
    f.bestSnap.slot.week = 2000;
    f.measurements.week = 2000;
    f.measurements.seconds = 604799;
    f.measurements.nanoseconds = 900000000;
    for (int i = 0; i < 4; ++i) f.measurements.entries[f.measurements.count++] = Meas(1 + i, 5.0f);
    EXPECT_EQ(NvStateMachineRun(&SaveSnapResultsSM, &c, 0, 0), ENvOk);
    int32_t count = 0;
    NvHistoryGetCount(history, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f.measurements.week, 2001) << "1.2 s on carries into the next week";
    EXPECT_EQ(f.measurements.seconds, 1u);
    EXPECT_EQ(f.measurements.nanoseconds, 100000000u);
    // The saved best results are what the snapshot position fix reads.
    EXPECT_EQ(f.firstFixSet.count, 4);
    EXPECT_EQ(f.bestSnap.slot.seconds, 77u);
    EXPECT_EQ(f.bestSnap.slot.week, 2000) << "the best record keeps its week";
    EXPECT_TRUE(c.engineState.load() & kNvStateBestSaved);
    EXPECT_EQ(f.bestSnap.valid, 1u) << "a saved best result is valid";

    // Odd block: no history; fewer sats than the best: no best copy.
    f.blockIndex = 3;
    // Three satellites against the four already saved, so firstFixSet must keep its count of 4.
    f.measurements.count = 3;
    NvStateMachineRun(&SaveSnapResultsSM, &c, 0, 0);
    NvHistoryGetCount(history, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(f.firstFixSet.count, 4);
    // The context must let go of the history before it is destroyed, or it would keep a dangling
    // pointer.
    c.measurementHistory = nullptr;
    NvHistoryDestroy(&history);
}

// Regression stays enabled while measured and predicted Doppler of a satellite differ by less than
// 200 Hz: 1199 against 1000 passes, 800 against 1000 does not. With nothing to compare it is
// enabled.
TEST_F(FmSharedStatesTest, EnableRegression) {
    const struct {
        const char* name;
        float predicted, measured;
        bool hasPrediction, enabled;
    } cases[] = {{"empty list", 0, 0, false, true},
                 {"199 Hz", 1000, 1199, true, true},
                 {"200 Hz", 1000, 800, true, false},
                 {"negative Dopplers compared signed", -3000, -2900, true, true}};
    for (const auto& t : cases) {
        // Both lists are emptied so that each case compares at most its own pair for PRN 5.
        h.context->snapRequest.predictedList = {};
        f.measurements = {};
        if (t.hasPrediction) {
            h.context->snapRequest.predictedList
                .entries[h.context->snapRequest.predictedList.count++] =
                Entry(5, 1, 0.5f, t.predicted);
            f.measurements.entries[f.measurements.count++] = Meas(5, 5.0f, 1, 0, t.measured);
        }
        ASSERT_EQ(EnableRegression(0, &c, 0, 0), ENvOk);
        // The engine state carries over between cases. The 199 Hz case leaves the flag set, so the
        // 200 Hz case shows that it is actively cleared.
        EXPECT_EQ((c.engineState.load() & kNvStateRegression) != 0, t.enabled) << t.name;
    }
}

TEST_F(FmSharedStatesTest, SmallStates) {
    // A timeout counts as a normal end of the additional search and becomes ENvOk; another failure
    // such as -7 is passed on unchanged.
    EXPECT_EQ(SearchMoreSatellitesSMTerminate(0, &c, ENvTimeout, 0), ENvOk);
    EXPECT_EQ(SearchMoreSatellitesSMTerminate(0, &c, -7, 0), -7);
    h.context->snapRequest.channelWord = 9;
    EXPECT_EQ(NvFmSnapPrepareClear(&c), ENvOk);
    EXPECT_EQ(h.context->snapRequest.channelWord, 0u);

    // Without a plan the request keeps its delay; with the download's plan
    // the capture starts at the kind-4 slot, so its wait takes that slot's
    // delay and not the one the last capture left behind.
    h.context->snapRequest.startDelayMs = 900;
    // A slot of kind 4 with a delay of 140 ms exists already, but without a plan mask it is
    // ignored.
    f.multiSnapSlots[2] = {4, {}, 140};
    ASSERT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.startDelayMs, 900u) << "no plan";
    c.multiSnapSlotMask = 0x11;
    // With a plan set, an absent slot is an error; the old delay is not used as a substitute.
    f.multiSnapSlots[2] = {};
    EXPECT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvGeneralFailure)
        << "no slot of kind 4";
    f.multiSnapSlots[2] = {4, {}, 140};
    // Marks the slot's record, so that the check on snapSlot proves the record was copied along
    // with the delay.
    f.multiSnapSlots[2].record.seconds = 33;
    EXPECT_EQ(SearchMoreSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.startDelayMs, 140u);
    EXPECT_EQ(f.snapSlot.seconds, 33u);
    EXPECT_EQ(h.context->snapRequest.blockSizeCode, 1024);
    EXPECT_EQ(h.context->snapRequest.snapPeriodTenths, 10);

    // The start delay of 100 ms and the snap length of 512 ms make 612; the block read is expected
    // with 912, which is 300 more.
    h.context->snapRequest.startDelayMs = 100;
    h.context->snapRequest.snapLengthMs = 512;
    EXPECT_EQ(FmServiceSnapWait(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSnapReadBlock:912:1"), 1);

    // The abort must be seen before the request goes out, hence the count of 0.
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(RequestNoneTrackingSnap(0, &c, 0, 0), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 0);
}

// Each call doubles the process length it finds in the request and uses it for the snap length
// too: 64, 128, 256, 512, then it stays at 512. The request itself holds the progress, so it must
// not be reset between calls.
TEST_F(FmSharedStatesTest, DetectionLengthEscalates) {
    h.context->snapRequest.processLengthMs = 64;
    for (uint32_t expected : {128u, 256u, 512u, 512u}) {
        ASSERT_EQ(DetectSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(h.context->snapRequest.snapLengthMs, expected);
        EXPECT_EQ(h.context->snapRequest.processLengthMs, expected);
    }
    EXPECT_FLOAT_EQ(h.context->snapRequest.timingOffsetS, 0.68f);
    EXPECT_EQ(h.context->snapRequest.snapPeriodTenths, 1);
    EXPECT_TRUE(c.engineState.load() & kNvStateAidedProcessing);
    // Signal test: the request stays as it is.
    c.engineState = kNvStateSignalTest;
    // Put back to 64, where an ordinary call would double to 128; at 512 the cap would hide the
    // difference.
    h.context->snapRequest.processLengthMs = 64;
    ASSERT_EQ(DetectSatellitesPrepareSnap(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.context->snapRequest.processLengthMs, 64);
}

// The list starts with all 32 PRNs, PRN n at index n - 1. A nonzero almanac health takes a
// satellite out and marks it as excluded.
TEST_F(FmSharedStatesTest, SearchListAndUnhealthySatellites) {
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 32);
    EXPECT_EQ(f.searchList.prn[31], 32);
    f.almanacPresent = 1;
    // Indexes 4 and 30 are PRNs 5 and 31. Both 0x3F and 1 exclude, so the full list of 32 falls to
    // 30.
    f.almanacHealth[4] = 0x3F;
    f.almanacHealth[30] = 1;
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 30);
    EXPECT_EQ(f.searchList.excluded[4], 1);
    EXPECT_EQ(f.searchList.excluded[30], 1);
    c.engineState = kNvStateSignalTest;
    // Each call builds the list afresh, so the count returns from 30 to 32 although the health
    // values are still set.
    ASSERT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.searchList.count, 32) << "signal test keeps unhealthy satellites";
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(CreateReqSatsList(0, &c, 0, 0), ENvAborted);
}

// Turns the measured satellites into predictions for the next capture and into the saved list,
// with at most 32 entries in each. A set of 33 loses its last one.
TEST_F(FmSharedStatesTest, CopyAidingFromResultsStopsAt32) {
    for (int count : {3, 33}) {
        f.measurements = {};
        // The Doppler grows by 100 with the index, so it identifies the entry. With 33
        // measurements the last one kept is index 31 with 3100, not index 32 with 3200.
        for (int i = 0; i < count; ++i)
            f.measurements.entries[f.measurements.count++] =
                Meas(1 + i % 32, 5.0f, 1, 0, 100.0f * i);
        f.savedSearchList.present = 1;
        // The incoming result of -7 is not passed on; the copy returns ENvOk regardless.
        ASSERT_EQ(CopyAidingFromResults(0, &c, -7, 0), ENvOk);
        const uint32_t expected = std::min(count, 32);
        EXPECT_EQ(h.context->snapRequest.predictedList.count, expected);
        EXPECT_EQ(f.savedSearchList.count, expected);
        EXPECT_EQ(f.savedSearchList.present, 0);
        EXPECT_FLOAT_EQ(f.savedSearchList.entries[expected - 1].doppler, 100.0f * (expected - 1));
    }
}

// The additional search of the download runs on while the autonomous
// download list holds satellites; an empty list ends it.
TEST_F(FmSharedStatesTest, CheckDownloadListEndsTheDownloadJobsOnlyWithAnEmptyList) {
    for (uint16_t listed : {0, 2}) {
        SCOPED_TRACE(listed);
        ASSERT_EQ(NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr), ENvOk);
        ASSERT_EQ(
            NvJobsExecutorRegister(c.jenf, kDownloadJobType, HoldingDownloadJob, &c, 64, 8, 0, 0),
            ENvOk);
        ASSERT_EQ(NvJobsExecutorStart(c.jenf, 0, 0, "JENF", 3, 8), ENvOk);
        // The round before left this true, which would let the new job end at once instead of
        // waiting for an abort.
        gDownloadJobRelease = false;
        // The executor is handed a pointer to this local record, so the job is released and the
        // executor destroyed before the loop body ends.
        SNvJob job;
        job.type = kDownloadJobType;
        job.state = ENvJobQueued;
        ASSERT_EQ(NvJobsExecutorSubmit(c.jenf, &job), ENvOk);
        f.downloadList.set = SNvMeasurementSet{};
        f.downloadList.set.count = listed;
        // The empty list is tried first and leaves its trace; without clearing, the round with two
        // satellites would find it again.
        h.trace.records.clear();
        // The incoming result, here -12, passes through whether or not the jobs are aborted.
        EXPECT_EQ(CheckDownloadList(0, &c, -12, 0), -12);
        EXPECT_EQ(h.Traced("aHe"), listed == 0);
        EXPECT_EQ(job.abortRequest.load(), listed == 0 ? 1 : 0);
        // With satellites listed nothing requests an abort, so this flag is the job's only way
        // out.
        gDownloadJobRelease = true;
        NvJobsExecutorDestroy(&c.jenf);
    }
}

// Result 0 takes the additional search, 1 declines it. The slot is due when its delay is at most a
// tenth of the tracking period: for 10 s, 1000 ms is due and 1001 is not; for 2 s, 150 ms is
// within 200. Bit 4 of the plan mask must be set, so 0x0F declines, and a delay of 0 counts as not
// scheduled.
TEST_F(FmSharedStatesTest, SearchMoreGuardTakesADueSlot) {
    const struct {
        uint32_t planMask;
        uint32_t delayMs;
        uint16_t periodS;
        int result;
    } cases[] = {
        {0x10, 900, 10, 0}, {0x10, 1000, 10, 0}, {0x10, 1001, 10, 1},
        {0x1F, 150, 2, 0},  {0x0F, 150, 2, 1},   {0x10, 0, 10, 1},  // no slot scheduled
    };
    for (const auto& k : cases) {
        c.multiSnapSlotMask = k.planMask;
        c.working.trackingPeriod = k.periodS;
        // A taken slot changes the kind to 4, so it is reset before each case.
        c.snapshotKind = ENvSnapSingle;
        f.multiSnapSlots[2] = {4, {}, k.delayMs};
        EXPECT_EQ(NvFmSearchMoreGuard(0, &c, 0, ENvOk), k.result) << k.planMask << " " << k.delayMs;
        EXPECT_EQ(c.snapshotKind, k.result == 0 ? 4u : static_cast<uint32_t>(ENvSnapSingle));
    }
    // The last case left a delay of 0, which would decline with 1; the 0 here comes from the
    // aborted result passed in.
    EXPECT_EQ(NvFmSearchMoreGuard(0, &c, 0, ENvAborted), 0);
}

}  // namespace fmsharedstates_test
}  // namespace
