// The autonomous start's first position through PositionSyncSM: the time
// bias of the snapshot position fix applied, the orbits it needs, and which
// epoch's fix is committed.
#include <gtest/gtest.h>

#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "FmUtils.h"
#include "NvFlowHarness.h"
#include "NvHistory.h"

namespace {

constexpr uint16_t kWeek = 2190;

SNvSvMeasurement Sv(uint8_t prn) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.codePhase = 100.0f + prn;
    m.doppler = 1000.0f;
    m.level = 40.0f;
    return m;
}

class FirstPosition : public ::testing::Test {
protected:
    FirstPosition() {
        h.fakes.gpsTime = {kWeek, 300000, 0};
        SNvAutonomousFixArea& fa = c.flow.autonomousFix;
        fa.weekKnown = 1;
        fa.decodedWeek = kWeek;
        fa.timeBiasMs = 20;
        fa.timeBiasNs = 0;
        c.flow.autonomous.requiredEphemeris = 3;
        c.timeReference.time = {kWeek, 300000, 500000000};
        SNvMeasurementSet set{};
        set.week = 142;  // as the 10-bit week left it
        set.seconds = 299990;
        for (uint8_t prn : {3, 6, 9, 12, 30}) set.entries[set.count++] = Sv(prn);
        c.flow.firstFixSet = set;
        NvEventCreate(&c.flow.autonomous.searchDone, "unused");
    }
    ~FirstPosition() override { NvEventDestroy(&c.flow.autonomous.searchDone); }

    void Predict(std::initializer_list<uint8_t> prns, uint16_t source) {
        h.fakes.visible = SNvSatPredictionList{};
        for (uint8_t prn : prns) {
            SNvSatPrediction& p = h.fakes.visible.entries[h.fakes.visible.count++];
            p.prn = prn;
            p.source = source;
        }
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
};

TEST_F(FirstPosition, TooFewOrbitsSkipTheFixAndAskForOneMoreEphemeris) {
    Predict({3, 6}, ENvSatFromEphemeris);
    EXPECT_EQ(UpdateClockBiasFineSync(0, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_EQ(c.flow.autonomous.requiredEphemeris, 4);
    EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSet"), 0);

    // The whole machine: the failure skips the fix and ends with it.
    EXPECT_EQ(NvStateMachineRun(&PositionSyncSM, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_EQ(h.fakes.Count("NvFmRunNavSolution"), 0);
}

TEST_F(FirstPosition, TheFixsTimeBiasComesOffTheTimeReferenceInTheDecodedWeek) {
    Predict({3, 6, 9}, ENvSatFromEphemeris);
    c.timeReference.time.week = 142;
    EXPECT_EQ(UpdateClockBiasFineSync(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.timeReference.time.week, kWeek);
    EXPECT_EQ(c.timeReference.time.seconds, 300000u);
    EXPECT_NEAR(c.timeReference.time.nanoseconds, 480000000.0, 1.0) << "20 ms of bias off";
    EXPECT_EQ(c.flow.firstFixSet.week, kWeek);
    EXPECT_EQ(c.flow.autonomousFix.ephemerisCompleteMask.load(), (1u << 2) | (1u << 5) | (1u << 8));
    EXPECT_EQ(c.positionSource, ENvPositionAutonomous);
}

TEST_F(FirstPosition, TheNewestEpochsFixIsCommittedWhenTheNavigationAcceptsIt) {
    struct Case {
        const char* name;
        uint32_t fixState;
        double altitude;
        uint16_t used;
        bool accepted;
    } cases[] = {
        {"a fix", 0, 500.0, 4, true},
        {"status 5 is accepted too", 5, 500.0, 4, true},
        {"6000.5 m", 0, 6000.5, 4, false},
        {"-450 m", 0, -450.0, 4, true},
        {"two satellites", 0, 500.0, 2, false},
        {"no fix", 2, 500.0, 4, false},
    };
    Predict({3, 6, 9, 12}, ENvSatFromEphemeris);  // 30 has no orbit
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        h.fakes.visible = SNvSatPredictionList{};
        Predict({3, 6, 9, 12}, ENvSatFromEphemeris);
        c.flow.firstPositionFailed = 5;
        c.flow.extraSats.records[4] = {5, 1.0f, 2.0f, 40.0f, {kWeek, 299999, 0}};
        c.flow.extraSats.count = 1;
        SNvNavResult sol{};
        sol.fixState = k.fixState;
        sol.altitude = k.altitude;
        sol.satellitesUsed = k.used;
        sol.ecef[0] = 4345000.0;
        h.fakes.navSolutions = {sol};
        EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(c.measurementSet.count, 4) << "the satellites with orbits";
        EXPECT_EQ(c.flow.firstPositionFailed.load(), k.accepted ? 0u : 1u);
        EXPECT_EQ(h.fakes.Count("NvFmSnapSolutionCommit:1"), k.accepted ? 1 : 0);
        if (k.accepted) {
            EXPECT_EQ(c.initialPositionEcef[0], 4345000.0);
        }
        EXPECT_EQ(c.flow.extraSats.count, 0) << "the found satellites are done with";
        EXPECT_TRUE(NvEventWait(c.timeSyncEvent, 0) == ENvOk) << "the time's waiters are woken";
    }
}

TEST_F(FirstPosition, AStoredEpochIsPreferredToTheSnapshotFixsSet) {
    Predict({3, 6, 9, 12, 30, 7}, ENvSatFromEphemeris);
    NvHistoryCreate(&c.measurementHistory, sizeof(SNvMeasurementSet), 4);
    SNvMeasurementSet stored{};
    for (uint8_t prn : {7, 9, 12, 30, 3, 6}) stored.entries[stored.count++] = Sv(prn);
    NvHistoryAdd(c.measurementHistory, &stored, sizeof stored);
    EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.measurementSet.count, 6);
    EXPECT_EQ(c.measurementSet.entries[0].prn, 7);
    NvHistoryDestroy(&c.measurementHistory);
}

}  // namespace
