// The autonomous start's first position through PositionSyncSM: the time
// bias of the snapshot position fix applied, the orbits it needs, the first
// fix from the snapshot fix's set or condensed from the stored epochs by the
// navigation's regression, and what the fix leaves: the initial position,
// the drift, the fine time and the engine clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "AutonomousPosition.h"
#include "AutonomousSearch.h"
#include "FmClockDrift.h"
#include "NvFlowHarness.h"
#include "NvHistory.h"
#include "NvNavTracking.h"
#include "NvVelocityEpoch.h"

namespace {
namespace autonomousfirstposition_test {

namespace {

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kBasePriorities[3] = {10, 20, 30};
constexpr double kLatitude = 0.8119;   // rad
constexpr double kLongitude = 0.1157;  // rad

uint32_t Bit(uint8_t prn) {
    return 1u << (prn - 1);
}

SNvSvMeasurement Sv(uint8_t prn) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.codePhase = 100.0f + prn;
    m.doppler = 1000.0f;
    m.level = 40.0f;
    return m;
}

SNvMeasurementSet SetOf(const std::vector<uint8_t>& prns, uint32_t seconds) {
    SNvMeasurementSet set{};
    set.week = kWeek;
    set.seconds = seconds;
    for (uint8_t prn : prns) set.entries[set.count++] = Sv(prn);
    return set;
}

// A solution as the navigation writes it.
SNvNavResult Solution(uint32_t fixState, uint16_t used, double altitude = 500.0,
                      double biasM = 60.0, double driftMps = 5.0) {
    SNvNavResult s{};
    s.fixState = fixState;
    s.satellitesUsed = used;
    s.latitude = kLatitude;
    s.longitude = kLongitude;
    s.altitude = altitude;
    s.ecef[0] = 4345000.0;
    s.ecef[1] = 505000.0;
    s.ecef[2] = 4600000.0;
    s.hdop = 1.2;
    s.navTerms[ENvNavTermClockBias] = biasM;
    s.navTerms[ENvNavTermClockDrift] = driftMps;
    return s;
}

class FirstPosition : public ::testing::Test {
protected:
    FirstPosition() {
        h.fakes.gpsTime = {kWeek, 300000, 0};
        SNvAutonomousFixArea& fa = c.flow->autonomousFix;
        fa.weekKnown = 1;
        fa.decodedWeek = kWeek;
        fa.timeBiasMs = 20;
        fa.timeBiasNs = 0;
        c.flow->autonomous.requiredEphemeris = 3;
        c.timeReference.time = {kWeek, 300000, 500000000};
        SNvMeasurementSet set = SetOf({3, 6, 9, 12, 30}, 299990);
        set.week = 142;  // as the 10-bit week left it
        c.flow->firstFixSet = set;
        for (int i = 0; i < 3; ++i) c.basePriority[i] = kBasePriorities[i];
        c.driftMinDiffToSaveHz = 10.0f;  // 0.0063 ppm
        NvEventCreate(&c.flow->autonomous.searchDone, "unused");
        // What the search and the tracking left: a finished search job's
        // results, an additional search still queued, the passes' last
        // measurements.
        SNvAutonomousRecord& a = c.flow->autonomous;
        a.searchJob.results = SetOf({3, 6, 9}, 299980);
        a.additionJob.header.state = ENvJobQueued;
        a.additionJob.results = SetOf({12}, 299980);
        a.lastMeasurements[7] = Sv(7);
    }
    ~FirstPosition() override {
        if (c.measurementHistory != nullptr) NvHistoryDestroy(&c.measurementHistory);
        if (c.resultHistory != nullptr) NvHistoryDestroy(&c.resultHistory);
        NvEventDestroy(&c.flow->autonomous.searchDone);
    }

    void Predict(std::initializer_list<uint8_t> prns, uint16_t source) {
        h.fakes.visible = SNvSatPredictionList{};
        for (uint8_t prn : prns) {
            SNvSatPrediction& p = h.fakes.visible.entries[h.fakes.visible.count++];
            p.prn = prn;
            p.source = source;
        }
    }

    // The stored epochs, oldest first, one a second up to 299999 s.
    void History(const std::vector<SNvMeasurementSet>& sets) {
        NvHistoryCreate(&c.measurementHistory, sizeof(SNvMeasurementSet), 10);
        for (const SNvMeasurementSet& s : sets) NvHistoryAdd(c.measurementHistory, &s, sizeof s);
    }

    // The state the first position starts from once the orbits are known.
    void Orbits(uint32_t orbitCount, uint32_t fixSats, uint32_t quality = 0) {
        SNvAutonomousFixArea& fa = c.flow->autonomousFix;
        fa.orbitCount = orbitCount;
        fa.firstFixOrbitSats = fixSats;
        fa.positionQuality = quality;
        fa.ephemerisCompleteMask = Bit(3) | Bit(6) | Bit(9) | Bit(12);
        fa.driftPpm = 0.5;
        Predict({3, 6, 9, 12}, ENvSatFromEphemeris);  // 30 has no orbit
    }

    // The engine's state that a success or a failure leaves, whatever the path.
    void ExpectCommon(bool fixed) {
        EXPECT_EQ(c.flow->firstPositionFailed.load(), fixed ? 0u : 1u);
        EXPECT_EQ(c.positionUncertainty.load(), fixed ? 500u : 125000u)
            << "the clock uncertainty, ms";
        EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSetFine"), fixed ? 1 : 0);
        EXPECT_EQ(h.fakes.Count("NvPredictCacheClear"), fixed ? 1 : 0);
        EXPECT_EQ(c.flow->extraSats.count, 0) << "the found satellites are done with";
        EXPECT_NE(c.mantSaveRequest.load() & 0x1u, 0u) << "the position is saved";
        EXPECT_EQ(c.configChanged.load(), 1u);
        // Raised for the computation, restored after it.
        EXPECT_EQ(h.fakes.Count("NvFmDpmRegister:4:7"), 1);
        EXPECT_EQ(h.fakes.Count("NvFmDpmUnregister"), 2);
        EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:20"), 1);
        EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:30"), 1);
        // The engine clock from the front end's counter, whatever the fix.
        EXPECT_EQ(h.fakes.Count("NvFmSetSystemTime"), 1);
        EXPECT_TRUE(NvEventWait(c.timeSyncEvent, 0) == ENvOk) << "the time's waiters are woken";
        EXPECT_EQ(c.timeSet.load(), 1u);
        EXPECT_EQ(c.reportedWeek, kNvReportedWeekFirstFix);
        // The search and tracking records are cleared, but for a job's own.
        const SNvAutonomousRecord& a = c.flow->autonomous;
        EXPECT_EQ(a.searchJob.results.count, 0);
        EXPECT_EQ(a.additionJob.results.count, 1) << "queued: the job still owns it";
        EXPECT_EQ(a.lastMeasurements[7].prn, 0);
    }

    // A drift saved carries the time of the fix that learnt it: saved as 0, it
    // read as decades old at the next start, which took it for expired.
    void ExpectCalibration(const SNvGpsTime& at) {
        EXPECT_EQ(c.calibrationTime.week, at.week);
        EXPECT_EQ(c.calibrationTime.seconds, at.seconds);
        EXPECT_EQ(c.calibrationTime.nanoseconds, at.nanoseconds);
    }

    // A calibration from an earlier run, kept unless a new drift is saved.
    static constexpr SNvGpsTime kOlderCalibration{kWeek - 2, 1000, 0};

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
};

TEST_F(FirstPosition, TooFewOrbitsSkipTheFixAndAskForOneMoreEphemeris) {
    Predict({3, 6}, ENvSatFromEphemeris);
    EXPECT_EQ(UpdateClockBiasFineSync(0, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_EQ(c.flow->autonomous.requiredEphemeris, 4);
    EXPECT_EQ(h.fakes.Count("NvFmTimeReferenceSet"), 0);

    // The whole machine: the failure skips the fix and ends with it.
    EXPECT_EQ(NvStateMachineRun(&PositionSyncSM, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_TRUE(h.fakes.firstFixRuns.empty());
}

TEST_F(FirstPosition, TheFixsTimeBiasComesOffTheTimeReferenceInTheDecodedWeek) {
    Predict({3, 6, 9}, ENvSatFromEphemeris);
    c.timeReference.time.week = 142;
    EXPECT_EQ(UpdateClockBiasFineSync(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.timeReference.time.week, kWeek);
    EXPECT_EQ(c.timeReference.time.seconds, 300000u);
    EXPECT_NEAR(c.timeReference.time.nanoseconds, 480000000.0, 1.0) << "20 ms of bias off";
    EXPECT_EQ(c.flow->firstFixSet.week, kWeek);
    EXPECT_EQ(c.flow->autonomousFix.ephemerisCompleteMask.load(), Bit(3) | Bit(6) | Bit(9));
    EXPECT_EQ(c.flow->autonomousFix.orbitCount, 3u);
    EXPECT_EQ(c.flow->autonomousFix.firstFixOrbitSats, 3u) << "3, 6 and 9 of the first-fix set";
    EXPECT_EQ(c.positionSource, ENvPositionAutonomous);
}

// The download marks every satellite whose orbit it completed; one that is
// now below the elevation limit (12, 30 not in view) must not join the first
// position, whose satellites the mask picks.
TEST_F(FirstPosition, OnlySatellitesAboveTheElevationLimitKeepTheirOrbits) {
    c.flow->autonomousFix.ephemerisCompleteMask = Bit(12) | Bit(30);
    Predict({3, 6, 9}, ENvSatFromEphemeris);
    EXPECT_EQ(UpdateClockBiasFineSync(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomousFix.ephemerisCompleteMask.load(), Bit(3) | Bit(6) | Bit(9));
    EXPECT_EQ(c.flow->autonomousFix.firstFixOrbitSats, 3u);
}

// Without stored epochs the snapshot fix's set alone gives the position,
// its drift applied first.
TEST_F(FirstPosition, WithoutHistoryTheSnapshotFixsSetGivesThePosition) {
    struct Case {
        const char* name;
        SNvNavResult solution;
        bool fixed;
        bool stored;            // as the initial position
        double driftPpm = 0.5;  // the snapshot fix's
    } cases[] = {
        {"a fix", Solution(0, 4), true, true},
        {"status 5 is accepted, not stored", Solution(5, 4), true, false},
        {"no fix", Solution(2, 4), false, false},
        {"two satellites", Solution(0, 2), false, false},
        {"a drift within the 10 Hz is not saved", Solution(0, 4), true, true, 0.006},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        NvEventReset(c.timeSyncEvent);
        Orbits(4, 4);
        c.flow->autonomousFix.driftPpm = k.driftPpm;
        c.flow->firstFixSet = SetOf({3, 6, 9, 12, 30}, 299990);
        c.pending.initialDriftPpm = 1.0f;
        c.positionSource = ENvPositionAutonomous;
        c.configChanged = 0;
        c.mantSaveRequest = 0;
        c.calibrationTime = kOlderCalibration;
        c.timeReference.time = {kWeek, 300000, 500000000};
        c.flow->firstPositionFailed = 5;
        c.flow->extraSats.records[4] = {5, 1.0f, 2.0f, 40.0f, {kWeek, 299999, 0}};
        c.flow->extraSats.count = 1;
        for (auto& e : c.satTable) e = {};
        c.satTable[7].measurement.prn = 7;
        c.satTable[7].measurement.doppler = 500.0f;
        h.fakes.navSolutions = {k.solution};

        EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
        ASSERT_EQ(h.fakes.firstFixRuns.size(), 1u);
        const auto& run = h.fakes.firstFixRuns[0];
        EXPECT_EQ(run.options, 0x12u);
        EXPECT_FALSE(run.external);
        EXPECT_EQ(run.set.count, 4) << "the satellites with orbits";
        // The fix's drift goes into the tuning first: a crystal 0.5 ppm fast
        // showed each carrier 787.71 Hz low, and the tuning puts it back up,
        // the set's and the table's Dopplers with it.
        EXPECT_NEAR(run.set.entries[0].doppler, 1000.0 + k.driftPpm * 1575.42, 0.01);
        EXPECT_NEAR(c.satTable[7].measurement.doppler, 500.0 + k.driftPpm * 1575.42, 0.01);
        EXPECT_NEAR(c.pending.initialDriftPpm, 1.0 + k.driftPpm, 1e-6);
        EXPECT_EQ(c.flow->autonomousFix.driftPpm, 0.0) << "applied";
        // What the tuning took is learnt, fix or not: drift.XML keeps it for
        // the next start unless it is within the saving threshold.
        EXPECT_EQ(c.mantSaveRequest.load() & kNvSaveDrift, k.driftPpm > 0.0063 ? kNvSaveDrift : 0u);
        // Stamped with the set's time: the next start ages the drift by it.
        ExpectCalibration(k.driftPpm > 0.0063 ? SNvGpsTime{kWeek, 299990, 0} : kOlderCalibration);
        EXPECT_EQ(c.positionSource, k.stored ? ENvPositionLast : ENvPositionAutonomous);
        if (k.stored) {
            EXPECT_NEAR(c.initialLatitude, kLatitude * 57.29577957855229, 1e-9);
            EXPECT_NEAR(c.initialLongitude, kLongitude * 57.29577957855229, 1e-9);
            EXPECT_EQ(c.initialAltitude, 500.0);
            EXPECT_EQ(c.initialPositionTime.seconds, 299990u);
        }
        if (k.fixed) {
            // 60 m of clock bias are 200 ns off the fine time.
            EXPECT_NEAR(c.timeReference.time.nanoseconds, 500000000.0 - 200.0, 1.0)
                << "1 ns: the seconds' double";
            EXPECT_EQ(c.timeBiasNs, 200.0);
            EXPECT_EQ(c.initialPositionEcef[0], 4345000.0);
        }
        ExpectCommon(k.fixed);
    }
}

// The stored epochs' single fixes condensed by the regression: which epochs
// count, the grade, the drift and the bias the fine time takes.
TEST_F(FirstPosition, TheStoredEpochsAreCondensedByTheRegression) {
    struct Case {
        const char* name;
        uint32_t orbitCount;
        uint32_t quality;
        std::vector<std::vector<uint8_t>> epochs;
        std::vector<SNvNavResult> fixes;  // one per epoch, then the regression's run
        float accuracy;
        size_t runs;  // epochs with enough orbits, each run once
        int rows;     // epochs the regression takes; 0: too few, no fix
        uint32_t grade;
        bool driftFirst;  // the drift was applied before: the bias is the fit's
    } cases[] = {
        {"K/R = 3: grade 2; 6000.5 m skipped, -450 m kept",
         4,
         0,
         {{3, 6, 9, 12, 30}, {3, 6, 9, 12}, {3, 6, 9, 12}, {3, 6, 9, 12}},
         {Solution(0, 5, 500.0, 30.0), Solution(0, 4, 6000.5, 30.0), Solution(0, 4, -450.0, 30.0),
          Solution(0, 4, 500.0, 30.0), Solution(0, 5)},
         10.0f,
         4,
         3,
         2,
         false},
        {"rich epochs and a small weight: grade 1",
         4,
         0,
         {{3, 6, 9, 12, 30}, {3, 6, 9, 12, 30}, {3, 6, 9, 12, 30}},
         {Solution(0, 5, 500.0, 30.0), Solution(0, 5, 500.0, 30.0), Solution(0, 5, 500.0, 30.0),
          Solution(0, 5)},
         1.0f,
         3,
         3,
         1,
         false},
        {"orbit count 3: the drift first, the fit's bias",
         3,
         0,
         {{3, 6, 9, 12}, {3, 6, 9, 12}, {3, 6, 9, 12}},
         {Solution(0, 5, 500.0, 30.0), Solution(0, 5, 500.0, 30.0), Solution(0, 5, 500.0, 30.0),
          Solution(0, 5)},
         1.0f,
         3,
         3,
         1,
         true},
        {"three orbits an epoch: too few for 4",
         4,
         0,
         {{3, 6, 9, 30}, {3, 6, 9, 30}, {3, 6, 9, 30}},
         {Solution(0, 4, 500.0, 30.0)},
         1.0f,
         0,
         0,
         0,
         false},
        {"orbit count 4 and quality 2: three are enough",
         4,
         2,
         {{3, 6, 9, 30}, {3, 6, 9, 30}, {3, 6, 9, 30}},
         {Solution(0, 3, 500.0, 30.0), Solution(0, 3, 500.0, 30.0), Solution(0, 3, 500.0, 30.0),
          Solution(0, 5)},
         1.0f,
         3,
         3,
         2,
         false},
        {"a failed epoch and a status-2 epoch leave two",
         4,
         0,
         {{3, 6, 9, 12}, {3, 6, 9, 12}, {3, 6, 9, 12}, {3, 6, 9, 12}},
         {Solution(0, 4, 500.0, 30.0), Solution(2, 4, 500.0, 30.0), Solution(0, 2, 500.0, 30.0),
          Solution(0, 4, 500.0, 30.0)},
         1.0f,
         4,
         0,
         0,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        NvEventReset(c.timeSyncEvent);
        if (c.measurementHistory != nullptr) NvHistoryDestroy(&c.measurementHistory);
        Orbits(k.orbitCount, 4, k.quality);
        std::vector<SNvMeasurementSet> sets;
        const uint32_t first = 300000 - static_cast<uint32_t>(k.epochs.size());
        for (size_t i = 0; i < k.epochs.size(); ++i) sets.push_back(SetOf(k.epochs[i], first + i));
        History(sets);
        c.pending.initialDriftPpm = 1.0f;
        // A satellite the table keeps from the captures before the fix.
        for (auto& e : c.satTable) e = {};
        c.satTable[7].measurement.prn = 7;
        c.satTable[7].measurement.doppler = 500.0f;
        c.mantSaveRequest = 0;
        c.calibrationTime = kOlderCalibration;
        c.timeReference.time = {kWeek, 300000, 500000000};
        c.flow->autonomousFix.solutionGrade = 0;
        h.fakes.navSolutions = k.fixes;
        h.fakes.firstFixAccuracy = k.accuracy;
        c.driftResetRequest = 0;
        int drops = 0;
        h.fakes.onCall = [&](const std::string& call) {
            if (call == "NvFmNavigationRestart" && c.driftResetRequest != 0) ++drops;
        };
        // An epoch the navigation prepared on the old tuning before the start.
        if (c.resultHistory != nullptr) NvHistoryDestroy(&c.resultHistory);
        NvHistoryCreate(&c.resultHistory, sizeof(SNvVelocityEpoch), kNvVelocityEpochHistoryEntries);
        const SNvMeasurementSet before = SetOf({3, 6, 9, 12}, 299970);
        NvHistoryAdd(c.resultHistory, &before, sizeof before);

        EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
        h.fakes.onCall = nullptr;
        // The navigation keeps no epoch of the old tuning: with the drift
        // applied first, only those of the runs on the moved Dopplers.
        int32_t kept = -1;
        NvHistoryGetCount(c.resultHistory, &kept);
        EXPECT_EQ(kept, k.driftFirst ? static_cast<int32_t>(h.fakes.firstFixRuns.size()) : 0);
        for (int32_t i = 0; i < kept; ++i) {
            void* entry = nullptr;
            ASSERT_EQ(NvHistoryGet(c.resultHistory, -i, &entry), ENvOk);
            EXPECT_NEAR(static_cast<const SNvVelocityEpoch*>(entry)->set.entries[0].doppler,
                        1000.0 + 0.5 * 1575.42, 0.01)
                << i;
        }
        // A drift added to the tuning leaves the navigation, fix or not: kept,
        // the next start's predictions carried it on top of the tuning.
        EXPECT_EQ(drops, k.driftFirst ? 0 : 1);
        EXPECT_EQ(c.driftResetRequest, 0u) << "later resets keep the drift again";
        const bool fixed = k.rows > 0;
        EXPECT_EQ(static_cast<int>(h.fakes.regressionPoints.size()), k.rows);
        // Fix or not, the drift the tuning took is saved with the newest
        // epoch's time.
        EXPECT_NE(c.mantSaveRequest.load() & kNvSaveDrift, 0u);
        ExpectCalibration({kWeek, 299999, 0});
        ExpectCommon(fixed);
        ASSERT_EQ(h.fakes.firstFixRuns.size(), k.runs + (fixed ? 1 : 0))
            << "one run an epoch, then the fit's";
        for (size_t i = 0; i < k.runs; ++i) {
            EXPECT_EQ(h.fakes.firstFixRuns[i].options, 0x112u) << i;
            // The drift applied first moves the stored epochs' Dopplers as
            // the tuning moves the carriers: up by 0.5 ppm x L1.
            EXPECT_NEAR(h.fakes.firstFixRuns[i].set.entries[0].doppler,
                        1000.0 + (k.driftFirst ? 0.5 * 1575.42 : 0.0), 0.01)
                << i;
            for (uint16_t j = 0; j < h.fakes.firstFixRuns[i].set.count; ++j)
                EXPECT_NE(h.fakes.firstFixRuns[i].set.entries[j].prn, 30)
                    << "reduced to the satellites with orbits";
        }
        if (!fixed) continue;
        // The rows count back from the newest epoch.
        EXPECT_EQ(h.fakes.regressionPoints.back().time, 0.0);
        EXPECT_LT(h.fakes.regressionPoints.front().time, 0.0);
        const auto& last = h.fakes.firstFixRuns.back();
        EXPECT_EQ(last.options, 0x11Au);
        ASSERT_TRUE(last.external);
        EXPECT_EQ(last.fit.clock_bias, 0.0) << "the fit's bias and drift words cleared";
        EXPECT_EQ(last.fit.clock_drift, 0.0);
        EXPECT_NEAR(last.fit.ecef[0], 4345000.0, 1e-3);
        EXPECT_EQ(last.set.seconds, 299999u) << "on the newest epoch";
        EXPECT_EQ(c.flow->autonomousFix.solutionGrade, k.grade);
        EXPECT_EQ(c.positionSource, ENvPositionLast);
        EXPECT_EQ(c.initialPositionTime.seconds, 299999u);
        EXPECT_NEAR(c.initialLatitude, kLatitude * 57.29577957855229, 1e-9);
        if (k.driftFirst) {
            EXPECT_NEAR(c.pending.initialDriftPpm, 1.5, 1e-6) << "the snapshot fix's drift";
            EXPECT_NEAR(c.satTable[7].measurement.doppler, 500.0 + 0.5 * 1575.42, 1e-3);
            EXPECT_EQ(c.timeBiasNs, 100.0) << "the fit's 30 m";
            EXPECT_NE(c.mantSaveRequest.load() & kNvSaveDrift, 0u) << "the drift is saved";
        } else {
            // 5 m/s of fitted drift: 0.0167 ppm, above the 10 Hz to save.
            EXPECT_NEAR(c.pending.initialDriftPpm, 1.0 + 5.0 * 3.3356409519815204e-3, 1e-6);
            // The board is tuned anew for the drift added: a crystal d fast
            // showed each carrier d x L1 low, so the 500 Hz the table keeps
            // is 500 + d x L1 on the new tuning.
            EXPECT_NEAR(c.satTable[7].measurement.doppler,
                        500.0 + 5.0 * 3.3356409519815204e-3 * 1575.42, 1e-3);
            EXPECT_EQ(c.timeBiasNs, 200.0) << "the regression run's 60 m";
            EXPECT_NE(c.mantSaveRequest.load() & 0x4u, 0u) << "the drift is saved";
        }
        EXPECT_NEAR(c.timeReference.time.nanoseconds, 500000000.0 - c.timeBiasNs, 1.0)
            << "1 ns: the seconds' double";
    }
}

// The height the first position leaves for the next navigation is the one
// the epochs agree on, not the fitted point's. Moving, the fit extrapolates
// from its newest few epochs and its height wanders with them; epochs too
// weak or too scattered leave no height. Standing still, the fit centres each
// earth-fixed axis on its own, which moves the point's height with the
// epochs' horizontal scatter: their mean height is carried, weak or not.
TEST_F(FirstPosition, TheFirstPositionsHeightIsTheOneItsEpochsAgreeOn) {
    struct Case {
        const char* name;
        std::vector<double> heights;  // of the epochs, oldest first
        float level;
        double northMps;
        bool carried;
        double height;
    } cases[] = {
        {"moving, strong epochs around 500 m", {498, 502, 500, 499, 501}, 40.0f, 7.5, true, 500},
        {"moving, weak epochs", {498, 502, 500, 499, 501}, 15.0f, 7.5, false, 0},
        {"moving, epochs hundreds of metres apart",
         {500, 800, 200, 900, 100},
         40.0f,
         7.5,
         false,
         0},
        {"standing still, scattered epochs: their mean",
         {470, 530, 480, 515, 505},
         40.0f,
         0.0,
         true,
         500},
        {"standing still, weak epochs: their mean too",
         {498, 502, 500, 499, 501},
         15.0f,
         0.0,
         true,
         500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.fakes.Reset();
        if (c.measurementHistory != nullptr) NvHistoryDestroy(&c.measurementHistory);
        c.firstFixHeightPending = 0;
        Orbits(4, 4);
        std::vector<SNvMeasurementSet> sets;
        h.fakes.navSolutions.clear();
        const uint32_t first = 300000 - static_cast<uint32_t>(k.heights.size());
        for (size_t i = 0; i < k.heights.size(); ++i) {
            SNvMeasurementSet set = SetOf({3, 6, 9, 12, 30}, first + static_cast<uint32_t>(i));
            for (uint16_t j = 0; j < set.count; ++j) set.entries[j].level = k.level;
            sets.push_back(set);
            SNvNavResult fix = Solution(0, 5, k.heights[i], 30.0);
            fix.velocity[0] = k.northMps;
            h.fakes.navSolutions.push_back(fix);
        }
        h.fakes.navSolutions.push_back(Solution(0, 5, 540.0));  // the fit's run
        History(sets);

        EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(c.flow->firstPositionFailed.load(), 0u);
        EXPECT_EQ(c.navSolution.altitude, 540.0) << "the position itself stays the fit's";
        EXPECT_EQ(c.firstFixHeightPending, k.carried ? 1u : 0u);
        if (k.carried) {
            EXPECT_NEAR(c.firstFixHeight, k.height, 1.0);
        }
    }
}

// With a last valid position the snapshot fix's set is solved and checked
// against it first; the quality it leaves goes to every later run, and the
// stored epochs are not checked again.
TEST_F(FirstPosition, AKnownLastPositionChecksTheSnapshotFixFirst) {
    Orbits(4, 4);
    c.lastValidTime = {kWeek, 200000, 0};
    History(
        {SetOf({3, 6, 9, 12}, 299997), SetOf({3, 6, 9, 12}, 299998), SetOf({3, 6, 9, 12}, 299999)});
    h.fakes.navSolutions = {Solution(0, 4)};
    EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
    ASSERT_EQ(h.fakes.firstFixRuns.size(), 5u)
        << "the snapshot fix's set, three epochs, the regression";
    EXPECT_EQ(h.fakes.firstFixRuns[0].options, 0x10u);
    EXPECT_EQ(h.fakes.firstFixRuns[0].set.count, 5) << "the whole set";
    EXPECT_EQ(h.fakes.Count("NvFmSolutionValidate"), 1);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(h.fakes.firstFixRuns[i].quality, 1) << "the validation's grade";
    EXPECT_EQ(c.flow->firstPositionFailed.load(), 0u);
}

// A front end that cannot tell the time twice leaves the engine clock as it
// was; the waiters are woken all the same.
TEST_F(FirstPosition, AFailedClockReadLeavesTheEngineClock) {
    Orbits(4, 4);
    h.fakes.navSolutions = {Solution(0, 4)};
    // The reads after the fix fail; the retry waits 100 ms of virtual time.
    h.fakes.onCall = [this](const std::string& call) {
        if (call.rfind("NvFmSendStatus:NVY-", 0) == 0)
            h.fakes.Script("NvAgpsHwGetGpsTime", {-54, -54});
    };
    std::atomic<bool> done{false};
    std::thread run([&] {
        EXPECT_EQ(CalculateFirstPosition(0, &c, ENvOk, 0), ENvOk);
        done = true;
    });
    while (!done) {
        h.clock_.AdvanceMillis(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.join();
    h.fakes.onCall = nullptr;
    int reads = 0;
    for (const std::string& call : h.fakes.Calls())
        if (call == "NvAgpsHwGetGpsTime")
            ++reads;
        else if (call.rfind("NvFmSendStatus:NVY-", 0) == 0)
            reads = 0;
    EXPECT_EQ(reads, 2) << "once more after the hardware event";
    EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport:-54"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSetSystemTime"), 0);
    EXPECT_TRUE(NvEventWait(c.timeSyncEvent, 0) == ENvOk);
    EXPECT_EQ(c.flow->firstPositionFailed.load(), 0u) << "the fix stands";
}

}  // namespace

}  // namespace autonomousfirstposition_test
}  // namespace
