// The navigation-data download's bookkeeping: its guard, the download list's
// merge and aging, the current-pass masks, the stale satellites, the plan,
// the block guard, the job records and the end of a pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutonomousDownload.h"
#include "AutonomousSearch.h"
#include "FmSubframes.h"
#include "NvFlowHarness.h"

namespace {
namespace autonomousdownloadlist_test {

namespace {

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kSnapS = 300000;

uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

class DownloadListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SNvEngineContext& c = *h.context;
        c.snapRequest.timeTag.week = kWeek;
        c.snapRequest.timeTag.seconds = kSnapS;
        h.fakes.gpsTime = {kWeek, kSnapS, 0};
    }
    SNvEngineContext& C() { return *h.context; }

    // A download-list entry measured ageS before the snapshot, aged ages at
    // its last refresh.
    void Listed(uint8_t prn, int32_t ageS, int32_t refreshAge = 0) {
        SNvDownloadList& d = C().flow->downloadList;
        SNvSvMeasurement& m = d.set.entries[d.set.count++];
        m.prn = prn;
        m.doppler = 100.0f * prn;
        d.times[prn - 1] = {kWeek, static_cast<uint32_t>(kSnapS - ageS), 0};
        d.ages[prn - 1] = refreshAge;
        SNvSatPredictionList& r = C().snapRequest.predictedList;
        r.entries[r.count++].prn = prn;
    }

    std::vector<uint8_t> ListPrns() {
        std::vector<uint8_t> out;
        const SNvMeasurementSet& s = C().flow->downloadList.set;
        for (uint32_t i = 0; i < s.count; ++i) out.push_back(s.entries[i].prn);
        return out;
    }

    NvFlowHarness h;
};

TEST_F(DownloadListTest, GuardClosesAt900SGivingUpOrTheFoundPosition) {
    struct Case {
        const char* name;
        uint32_t elapsedS;
        uint32_t state;
        int pass;
    } cases[] = {
        {"899 s", 899, kNvStateNoPositionYet, 1},
        {"900 s", 900, kNvStateNoPositionYet, 0},
        {"position found", 10, 0, 0},
        {"given up", 10, kNvStateNoPositionYet | kNvStateAttemptsExhausted, 0},
    };
    for (const Case& k : cases) {
        C().flow->autonomous.downloadStart = {kWeek, kSnapS - k.elapsedS, 0};
        C().engineState = k.state;
        EXPECT_EQ(NvFmDownloadDataGuard(0, &C(), 0, ENvOk), k.pass) << k.name;
    }
    C().engineState = kNvStateNoPositionYet;
    EXPECT_EQ(NvFmDownloadDataGuard(0, &C(), 0, ENvAborted), 0);
}

TEST_F(DownloadListTest, AgingDropsStaleSatellitesAndCompactsOncePerDrop) {
    // Fresh at the ends, stale in between: the last entries move forward.
    Listed(1, 10);
    Listed(2, 46);
    Listed(3, 50, 10);  // refreshed at age 10: 40 s since
    Listed(4, 60);
    Listed(5, 5);
    Listed(6, 100);
    C().flow->autonomousFix.ephemerisCompleteMask = Bit(6);  // kept however old
    ASSERT_EQ(NvFmDownloadListAge(&C()), ENvOk);
    EXPECT_EQ(ListPrns(), (std::vector<uint8_t>{1, 6, 3, 5}));
    EXPECT_EQ(C().flow->downloadList.times[1].seconds, 0u);
    EXPECT_EQ(C().flow->downloadList.times[3].seconds, 0u);
    const SNvSatPredictionList& r = C().snapRequest.predictedList;
    EXPECT_EQ(r.count, 6) << "the requested list keeps zeroed entries";
    EXPECT_EQ(r.entries[1].prn, 0);
    EXPECT_EQ(r.entries[3].prn, 0);
    EXPECT_EQ(r.entries[2].prn, 3);

    // Ten drops with three fresh entries left: the count stops at three.
    h.fakes.Reset();
    C().flow->downloadList = SNvDownloadList{};
    C().snapRequest.predictedList = SNvSatPredictionList{};
    C().flow->autonomousFix.ephemerisCompleteMask = 0;
    for (uint8_t prn = 1; prn <= 13; ++prn) Listed(prn, prn == 1 || prn == 5 || prn == 9 ? 1 : 50);
    NvFmDownloadListAge(&C());
    EXPECT_EQ(ListPrns(), (std::vector<uint8_t>{1, 9, 5}));
}

TEST_F(DownloadListTest, PassMasksFollowNeededAndCollected) {
    SNvFlowState& f = *C().flow;
    Listed(3, 1);
    Listed(7, 1);
    Listed(9, 1);
    for (uint32_t k = 0; k < 3; ++k) NvFmSubframeDownloadMark(&C().flowInputs, 3, k, true);
    NvFmSubframeDownloadMark(&C().flowInputs, 7, 0, true);
    f.autonomous.collectedMasks[0] = Bit(7);
    f.autonomous.collectedMasks[1] = Bit(9);  // collected, not needed
    f.sfNeed[2] = Bit(20);                    // a mask of an earlier pass
    NvFmDownloadPassMasks(&C());
    EXPECT_EQ(f.sfNeed[0], Bit(3)) << "needed and not collected";
    EXPECT_EQ(f.sfNeed[1], Bit(3) | Bit(9)) << "subframe 2 also for every collected satellite";
    EXPECT_EQ(f.sfNeed[2], Bit(3));
}

TEST_F(DownloadListTest, PlanMask) {
    struct Case {
        const char* name;
        int listed;
        uint32_t stale;
        uint32_t state;
        uint8_t additionDone;
        uint32_t plan;
    } cases[] = {
        {"empty list", 0, 0, kNvStateSnapJobInFlight, 0, 0x1},
        {"empty list, stale satellites", 0, Bit(4), kNvStateSnapJobInFlight, 0, 0x7},
        {"empty list, search allowed", 0, 0, 0, 0, 0x11},
        {"list of 8", 8, 0, 0, 0, 0x17},
        {"list of 9", 9, 0, 0, 0, 0x7},
        {"search results pending", 3, 0, 0, 1, 0x7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        C().flow->downloadList = SNvDownloadList{};
        for (int i = 0; i < k.listed; ++i) Listed(static_cast<uint8_t>(i + 1), 1);
        C().flow->autonomousFix.staleMask = k.stale;
        C().engineState = k.state;
        C().flow->autonomous.additionDone = k.additionDone;
        EXPECT_EQ(NvFmDownloadPlanSet(&C()), k.plan);
        EXPECT_EQ(C().multiSnapSlotMask, k.plan);
    }
    C().flow->downloadList = SNvDownloadList{};
    C().engineState = 0;
    C().flow->autonomous.additionDone = 0;
    C().flow->autonomous.additionJob.header.state = ENvJobQueued;
    EXPECT_EQ(NvFmDownloadPlanSet(&C()), 0x1u) << "an additional search still queued";
}

TEST_F(DownloadListTest, StaleFixSatellites) {
    SNvFixSatTable& t = C().flow->fixSats;
    t.entries[0] = {};
    t.entries[0].prn = 5;
    t.entries[0].captureTime = {kWeek, kSnapS - 60, 0};
    t.entries[1].prn = 8;
    t.entries[1].captureTime = {kWeek, kSnapS - 59, 0};
    t.entries[2].prn = 12;
    t.entries[2].captureTime = {kWeek, kSnapS - 1, 0};
    t.retimeMask = Bit(12);
    NvFmStaleFixSatellitesMark(&C());
    EXPECT_EQ(C().flow->autonomousFix.staleMask.load(), Bit(5) | Bit(12));

    // Ephemeris known before any capture timed the satellite (aiding the
    // start was handed): its subframes come collected at once and their
    // captures end before the timing, so it has no mark to fix with. It is
    // timed as a stale one; one that is timed, or still downloading, is not.
    C().flow->autonomousFix.staleMask = 0;
    Listed(8, 1);   // timed, complete
    Listed(21, 1);  // not timed, complete
    Listed(22, 1);  // not timed, still downloading
    C().flow->autonomousFix.ephemerisCompleteMask = Bit(8) | Bit(21);
    NvFmStaleFixSatellitesMark(&C());
    EXPECT_EQ(C().flow->autonomousFix.staleMask.load(), Bit(5) | Bit(12) | Bit(21));
}

TEST_F(DownloadListTest, MergeAddsSearchFindsAndRefreshesNewerOnes) {
    SNvFlowState& f = *C().flow;
    Listed(3, 20);
    NvFmSubframeDownloadMark(&C().flowInputs, 3, 0, true);
    C().snapRequest.searchPredictedList.count = 1;
    C().snapRequest.searchPredictedList.entries[0] = {11, 0, 1, 0.0f, 0.0f, 1234, 56};
    SNvMeasurementSet found{};
    found.week = kWeek;
    found.seconds = kSnapS - 2;
    auto add = [&](uint8_t prn, uint16_t source) {
        SNvSvMeasurement& m = found.entries[found.count++];
        m.prn = prn;
        m.source = source;
        m.doppler = -500.0f;
        m.codePhase = 12.5f;
    };
    add(3, 4);   // newer than the listed one
    add(11, 4);  // new
    add(14, 0);  // not found by the additional search
    f.autonomous.additionDone = 1;
    NvFmDownloadListMerge(&C(), found, 0);
    EXPECT_EQ(ListPrns(), (std::vector<uint8_t>{3, 11}));
    EXPECT_FLOAT_EQ(f.downloadList.set.entries[0].doppler, -500.0f);
    EXPECT_EQ(f.downloadList.times[2].seconds, kSnapS - 2);
    EXPECT_EQ(f.downloadList.ages[10], 2);
    EXPECT_EQ(f.autonomousFix.staleMask.load(), Bit(11))
        << "a new satellite's hand-over word is to be timed";
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(NvFmSubframeDownloadIsMarked(&C().flowInputs, 11, k)) << k;
        EXPECT_EQ(NvFmSubframeDownloadIsMarked(&C().flowInputs, 3, k), k == 0)
            << "a marked satellite keeps its marks";
    }
    const SNvSatPredictionList& r = C().snapRequest.predictedList;
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.entries[1].prn, 11);
    EXPECT_EQ(r.entries[1].elevation, 1234);
    EXPECT_EQ(f.autonomous.additionDone, 0);

    // The same measurement time again changes nothing.
    found.entries[0].doppler = 7.0f;
    NvFmDownloadListMerge(&C(), found, 0);
    EXPECT_FLOAT_EQ(f.downloadList.set.entries[0].doppler, -500.0f);
}

TEST_F(DownloadListTest, MergeMovesOnlyMeasurementsTakenBeforeTheTimeWasSetByTheCorrection) {
    // The time was calculated from the hand-over-word capture at counter
    // 1000; the search snapshot before it carries the clock's old time, the
    // download's own searches after it the corrected one. Seen on a start
    // that gave its time up: the correction was +1 s -998 ms (2 ms), the
    // download's search results were stored 1.998 s late, and every one of
    // them was tracked 7 chips off its code for the whole download.
    constexpr uint64_t kTimeSetAt = 1000;
    constexpr uint32_t kFoundNs = 680000000;
    struct Case {
        const char* name;
        int32_t correctionS, correctionNs;
        uint64_t capturedAt;
        uint32_t seconds, nanoseconds;  // stored for the new satellite
    };
    const Case cases[] = {
        {"2 ms later, captured before", 1, -998000000, 100, kSnapS - 2, 682000000},
        {"2.75 s earlier, captured before", -3, 250000000, 100, kSnapS - 5, 930000000},
        {"captured after the time was set", 1, -998000000, 2000, kSnapS - 2, kFoundNs},
        {"no correction", 0, 0, 100, kSnapS - 2, kFoundNs},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        SNvFlowState& f = *C().flow;
        f.downloadList = SNvDownloadList{};
        C().snapRequest.predictedList = SNvSatPredictionList{};
        f.autonomous.timeCorrectionS = k.correctionS;
        f.autonomous.timeCorrectionNs = k.correctionNs;
        f.timeSync.newReferenceCounter = kTimeSetAt;
        Listed(3, 20);
        SNvMeasurementSet found{};
        found.week = kWeek;
        found.seconds = kSnapS - 2;
        found.nanoseconds = kFoundNs;
        for (uint8_t prn : {3, 11}) {
            SNvSvMeasurement& m = found.entries[found.count++];
            m.prn = prn;
            m.source = 4;
            m.doppler = -500.0f;
        }
        NvFmDownloadListMerge(&C(), found, k.capturedAt);
        ASSERT_EQ(ListPrns(), (std::vector<uint8_t>{3, 11}));
        EXPECT_EQ(f.downloadList.times[10].seconds, k.seconds);
        EXPECT_EQ(f.downloadList.times[10].nanoseconds, k.nanoseconds);
        // A measurement of the old clock is not compared with the list's;
        // one in the list's own time refreshes an older entry.
        const bool refreshed = k.capturedAt > kTimeSetAt || k.correctionS == 0;
        EXPECT_EQ(f.downloadList.set.entries[0].doppler, refreshed ? -500.0f : 300.0f);
    }
}

// A satellite the additional search found before the time was set is timed
// in the corrected clock: its channel is placed from that time. One found in
// a capture after it was tagged in that clock already.
TEST_F(DownloadListTest, MergeMovesANewSatellitesTimeByThePendingCorrection) {
    constexpr uint64_t kTimeSetAt = 1000000;  // the counter of the capture that set the time
    struct Case {
        const char* name;
        int32_t correctionS, correctionNs;
        uint32_t foundNs;
        uint64_t counter;               // of the capture the satellite was found in
        uint32_t seconds, nanoseconds;  // the stored time, from kSnapS - 2
    } cases[] = {
        // The clock just below a whole second: +1 s and -999 ms make 1 ms.
        {"one second less 999 ms", 1, -999000000, 999000000, 500000, 1, 0},
        {"seconds and milliseconds", 2, 5000000, 0, 500000, 2, 5000000},
        {"milliseconds back", 0, -3000000, 500000000, 500000, 0, 497000000},
        {"seconds back", -1, 0, 250000000, 500000, static_cast<uint32_t>(-1), 250000000},
        {"the capture that set the time", -3, 0, 0, kTimeSetAt, static_cast<uint32_t>(-3), 0},
        {"a capture after the time was set", -3, 4000000, 300000000, 3000000, 0, 300000000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SNvFlowState& f = *C().flow;
        f.downloadList = SNvDownloadList{};
        f.autonomous.timeCorrectionS = k.correctionS;
        f.autonomous.timeCorrectionNs = k.correctionNs;
        f.timeSync.newReferenceCounter = kTimeSetAt;
        SNvMeasurementSet found{};
        found.week = kWeek;
        found.seconds = kSnapS - 2;
        found.nanoseconds = k.foundNs;
        SNvSvMeasurement& m = found.entries[found.count++];
        m.prn = 21;
        m.source = 4;
        m.doppler = -5046.0f;
        NvFmDownloadListMerge(&C(), found, k.counter);
        ASSERT_EQ(ListPrns(), (std::vector<uint8_t>{21}));
        EXPECT_EQ(f.downloadList.times[20].seconds, kSnapS - 2 + k.seconds);
        EXPECT_EQ(f.downloadList.times[20].nanoseconds, k.nanoseconds);
    }
}

TEST_F(DownloadListTest, BlockGuardCountsBlocksAndStopsOnCaptureErrors) {
    SNvSnapRequest& r = C().snapRequest;
    r.snapLengthMs = 6220;
    r.blockLengthMs = 512;
    EXPECT_EQ(NvFmDownloadBlockGuard(0, &C(), 12, ENvOk), 1) << "13 blocks";
    EXPECT_EQ(C().flow->blockIndex, 12);
    EXPECT_EQ(NvFmDownloadBlockGuard(0, &C(), 13, ENvOk), 0);
    for (NvStatus stop : {-4110, -4107, -4104})
        EXPECT_EQ(NvFmDownloadBlockGuard(0, &C(), 2, stop), 0) << stop;
    EXPECT_EQ(NvFmDownloadBlockGuard(0, &C(), 2, -54), 1)
        << "a stopped stream is the reader's to handle";
    r.blockLengthMs = 0;
    EXPECT_EQ(NvFmDownloadBlockGuard(0, &C(), 0, ENvOk), 0);
}

TEST_F(DownloadListTest, JobRecordsClaimedFilledAndQueued) {
    SNvFlowState& f = *C().flow;
    f.jobRecords[0].header.state = ENvJobRunning;
    SNvFlowJobRecord* a = NvFmDownloadJobSlot(&C(), 5, 0, 0);
    SNvFlowJobRecord* b = NvFmDownloadJobSlot(&C(), 9, 0, 0);
    ASSERT_EQ(a, &f.jobRecords[1]);
    ASSERT_EQ(b, &f.jobRecords[2]);
    EXPECT_EQ(NvFmDownloadJobSlot(&C(), 9, 0, 3), b);
    EXPECT_EQ(NvFmDownloadJobSlot(&C(), 9, 1, 3), nullptr) << "another subframe";
    EXPECT_EQ(NvFmDownloadJobSlot(&C(), 7, 0, 3), nullptr) << "no record for a later block alone";
    NvFmJobFields<SNvDownloadJobFields>(b)->subframeIndex = 5;  // not a subframe: left alone

    EXPECT_EQ(DownloadSubFrameProcessJobs(0, &C(), -7, 0), -7);
    EXPECT_EQ(a->header.state.load(), ENvJobQueued);
    EXPECT_EQ(a->header.priority, 3u);
    EXPECT_EQ(b->header.state.load(), ENvJobPreparing);
    EXPECT_EQ(f.jobRecords[0].header.state.load(), ENvJobRunning);
}

TEST_F(DownloadListTest, TwoFailedHowSearchesEndTheFlow) {
    SNvAutonomousRecord& a = C().flow->autonomous;
    a.failedHowSearches = 1;
    EXPECT_EQ(DownloadDataSMTermination(0, &C(), ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmTimeInvalidate"), 0);
    a.failedHowSearches = 2;
    EXPECT_EQ(DownloadDataSMTermination(0, &C(), -3, 0), -3) << "only after a pass that went well";
    C().flow->extraSats.records[4].prn = 5;
    EXPECT_EQ(DownloadDataSMTermination(0, &C(), ENvOk, 0), ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvFmTimeInvalidate"), 1);
    EXPECT_EQ(C().noLastPosition, 1u);
    EXPECT_EQ(C().flow->extraSats.records[4].prn, 0);
}

}  // namespace

}  // namespace autonomousdownloadlist_test
}  // namespace
