// The autonomous start's own states and guards, and its top machine on the
// real interpreter with the search jobs on a JENF worker.
#include "AutomaticMode.h"
#include "AutonomousStart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "../../../../../../NVCommon/tests/support/NvInstantClock.h"
#include "AutonomousSearch.h"
#include "FmContext.h"
#include "FmTime.h"
#include "NvFlowHarness.h"
#include "NvFmFlows.h"
#include "NvLog.h"

namespace {
namespace autonomousstart_test {

namespace {

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kNow = 300000;

SNvSatPrediction Predicted(uint8_t prn, uint16_t source, uint16_t elevation = 0) {
    SNvSatPrediction p{};
    p.prn = prn;
    p.source = source;
    p.elevation = elevation;
    return p;
}

class AutonomousStart : public ::testing::Test {
protected:
    AutonomousStart() {
        h.fakes.gpsTime = {kWeek, kNow, 0};
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                       static_cast<uint32_t>(pad.size())};
    }
    ~AutonomousStart() override {
        if (c.jenf != nullptr) NvJobsExecutorDestroy(&c.jenf);
        if (c.flow->autonomous.searchDone != 0) NvEventDestroy(&c.flow->autonomous.searchDone);
    }

    void StartJenf(bool threaded) {
        NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jenf, kNvSearchJobType, NvFmSnapProcessJob, &c, 4096, 8, 0, 0);
        NvJobsExecutorRegister(c.jenf, kNvAdditionSearchJobType, NvFmAdditionSearchJob, &c, 4096, 8,
                               0, 0);
        NvJobsExecutorStart(c.jenf, 0, threaded ? 0 : 1, "JENF", 3, 8);
    }

    // A threaded JENF whose search job finds prn, on a flow that searches for
    // up to four.
    void SearchFindsOne(uint8_t prn) {
        StartJenf(true);
        SNvSvMeasurement m{};
        m.prn = prn;
        m.level = 40.0f;
        h.fakes.searchResults = {m};
        c.working.maxSatellitesForSearch = 4;
    }

    // A found satellite measured ageS seconds before now.
    void Found(uint8_t prn, int32_t ageS) {
        SNvExtraSats& t = c.flow->extraSats;
        if (t.records[prn - 1].prn == 0) ++t.count;
        t.records[prn - 1] = {prn, 1000.0f + prn, 10.0f * prn, 40.0f,
                              SNvGpsTime{kWeek, static_cast<uint32_t>(kNow - ageS), 0}};
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    std::vector<uint8_t> pad = std::vector<uint8_t>(8192);
};

TEST_F(AutonomousStart, SearchGoesOnUntilThreeFoundSatellitesHavePreciseOrbits) {
    EXPECT_EQ(NvFmSearchSatellitesGuard(0, &c, 0, ENvOk), 1) << "nothing found yet";
    struct Case {
        const char* name;
        std::vector<uint8_t> found;
        std::vector<SNvSatPrediction> predicted;
        int pass;
    } cases[] = {
        {"one found without an orbit", {5}, {}, 0},
        {"one found with ephemeris", {5}, {Predicted(5, ENvSatFromEphemeris)}, 1},
        {"two, one of them by almanac only",
         {5, 6},
         {Predicted(5, ENvSatFromEphemeris), Predicted(6, ENvSatFromAlmanac)},
         0},
        {"two with long-term ephemeris",
         {5, 6},
         {Predicted(5, ENvSatFromLtEphemeris), Predicted(6, ENvSatFromLtEphemeris)},
         1},
        {"three with ephemeris",
         {5, 6, 7},
         {Predicted(5, ENvSatFromEphemeris), Predicted(6, ENvSatFromEphemeris),
          Predicted(7, ENvSatFromEphemeris)},
         0},
    };
    for (const Case& k : cases) {
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
        for (uint8_t p : k.found) Found(p, 1);
        h.fakes.visible = SNvSatPredictionList{};
        for (const auto& p : k.predicted) h.fakes.visible.entries[h.fakes.visible.count++] = p;
        c.flow->autonomous.preciseOrbitMask = 0;
        EXPECT_EQ(NvFmSearchSatellitesGuard(0, &c, 0, ENvOk), k.pass) << k.name;
    }
    EXPECT_EQ(c.flow->autonomous.preciseOrbitMask, 0x70u)
        << "the found satellites with precise orbits";

    // Found satellites age out first: 46 s old leaves nothing found.
    for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
    c.flow->extraSats.count = 0;
    Found(9, 46);
    h.fakes.visible = SNvSatPredictionList{};
    EXPECT_EQ(NvFmSearchSatellitesGuard(0, &c, 0, ENvOk), 1);
    EXPECT_EQ(c.flow->extraSats.count, 0u);
    // ... unless the ages count from the last search snapshot.
    Found(9, 46);
    c.flow->autonomous.searchSnapTime = {kWeek, kNow - 10, 0};
    EXPECT_EQ(NvFmSearchSatellitesGuard(0, &c, 0, ENvOk), 0);
    EXPECT_EQ(c.flow->autonomous.searchSnapTime.seconds, 0u);

    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(NvFmSearchSatellitesGuard(0, &c, 0, ENvOk), 0);
}

// The set-up clears the solution so that the output shows no fix: a cleared
// solution must read as none, not as a fix at 0, 0.
TEST_F(AutonomousStart, SetUpPublishesNoFix) {
    c.navSolution.fixState = kNvFixStateFix;
    c.navSolution.latitude = 0.8;
    EXPECT_EQ(AutonomousInitilizeNew(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.navSolution.fixState, kNvFixStateNoFix);
    EXPECT_EQ(c.navSolution.latitude, 0.0);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:CS"), 1);
    ASSERT_FALSE(h.fakes.published.empty());
    EXPECT_EQ(h.fakes.published.back().count, 0);
}

// The navigation keeps its clock drift across its resets. An aided start
// that fixed from aliases (a crystal beyond its window) left it thousands of
// m/s off, and the autonomous start that followed had every prediction of
// its first position refused (no satellite predicted, no fix for the rest of
// the run). The autonomous start finds the drift from the signal: its set-up
// has the navigation drop the kept one, once.
TEST_F(AutonomousStart, SetUpDropsTheNavigationsKeptDrift) {
    c.driftResetRequest = 0;
    std::vector<uint32_t> dropAsked;
    h.fakes.onCall = [&](const std::string& call) {
        if (call == "NvFmNavigationRestart") dropAsked.push_back(c.driftResetRequest);
    };
    EXPECT_EQ(AutonomousInitilizeNew(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(dropAsked, std::vector<uint32_t>{1});
    EXPECT_EQ(c.driftResetRequest, 0u) << "later resets keep the drift again";
}

TEST_F(AutonomousStart, VerificationStartsPastTwentySeconds) {
    Found(4, 20);
    EXPECT_EQ(NvFmVerificationGuard(0, &c, 0, ENvOk), 0);
    EXPECT_EQ(c.engineState.load() & kNvStateVerificationNeeded, 0u);
    Found(8, 21);
    EXPECT_EQ(NvFmVerificationGuard(0, &c, 0, ENvOk), 1);
    EXPECT_NE(c.engineState.load() & kNvStateVerificationNeeded, 0u);
    EXPECT_TRUE(h.Traced("aN8,8"));

    h.fakes.Script("NvAgpsHwGetGpsTime", {-4107, -4107});
    EXPECT_EQ(NvFmVerificationGuard(0, &c, 0, ENvOk), 0) << "no time, no verification";
}

TEST_F(AutonomousStart, NineFoundSatellitesSkipTheSearchSnapshotAndTheAdditionalSearch) {
    struct Case {
        const char* name;
        uint32_t state;
        uint32_t found;
        int snap, additional;
    } cases[] = {
        {"search allowed, 8 found", kNvStateSearchAllowed, 8, 1, 1},
        {"search allowed, 9 found", kNvStateSearchAllowed, 9, 0, 0},
        {"a search was submitted", 0, 2, 0, 1},
        {"a job in flight", kNvStateSearchAllowed | kNvStateSnapJobInFlight, 2, 0, 0},
    };
    for (const Case& k : cases) {
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
        for (uint32_t p = 1; p <= k.found; ++p) Found(static_cast<uint8_t>(p), 1);
        c.engineState = k.state;
        c.snapRequest.snapLengthMs = 1024;
        c.snapRequest.processLengthMs = 256;
        c.flow->autonomous.savedCaptureMs = 0;
        EXPECT_EQ(NvFmSnapProcessGuard(0, &c, 0, ENvOk), k.snap) << k.name;
        EXPECT_EQ(NvFmTimeSyncSearchGuard(0, &c, 0, ENvOk), k.additional) << k.name;
        EXPECT_EQ(c.flow->autonomous.savedCaptureMs, k.additional ? 1024u : 0u) << k.name;
    }
}

TEST_F(AutonomousStart, ARestartKeepsTheFoundSatellitesAndTheJobsOfItsMode) {
    StartJenf(false);
    Found(3, 1);
    c.flow->autonomous.preciseOrbitMask = 0x4;
    c.flow->autonomous.searchJob.newSatellites = 6;
    EXPECT_EQ(AutonomousCleanJobs(0, &c, -3, 0), -3);
    EXPECT_EQ(c.flow->autonomous.preciseOrbitMask, 0u)
        << "the first start of the mode clears the work area";
    EXPECT_EQ(c.flow->autonomous.searchJob.newSatellites, 0);
    EXPECT_EQ(c.flow->extraSats.count, 1u) << "the found satellites are never cleared";

    c.flow->autonomous.preciseOrbitMask = 0x4;
    EXPECT_EQ(AutonomousCleanJobs(0, &c, -3, 0), -3);
    EXPECT_EQ(c.flow->autonomous.preciseOrbitMask, 0x4u) << "a restart in the same mode keeps it";

    NvJobsExecutorSetMode(c.jenf, 5, nullptr);  // another flow ran in between
    EXPECT_EQ(AutonomousCleanJobs(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomous.preciseOrbitMask, 0u);
    EXPECT_EQ(c.flow->extraSats.count, 1u);
}

TEST_F(AutonomousStart, TheDownloadRunsAtLogLevelFiveAndTheTerminationRestoresIt) {
    uint8_t before = 0;
    NvLogGetLevel(&before);
    NvLogSetLevel(7);
    EXPECT_EQ(UpdateSatellitesResultsList(0, &c, ENvOk, 0), ENvOk);
    uint8_t level = 0;
    NvLogGetLevel(&level);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(c.flow->autonomous.savedLogLevel, 7);
    EXPECT_EQ(AutonomousTermination(0, &c, ENvOk, 0), ENvOk);
    NvLogGetLevel(&level);
    EXPECT_EQ(level, 7);

    NvLogSetLevel(3);
    EXPECT_EQ(UpdateSatellitesResultsList(0, &c, ENvOk, 0), ENvOk);
    NvLogGetLevel(&level);
    EXPECT_EQ(level, 3) << "a lower level stays";
    NvLogSetLevel(before);
}

TEST_F(AutonomousStart, ResultsListTakesTheFoundSatellitesAtTheCorrectedTime) {
    Found(2, 4);
    Found(7, 3);
    Found(9, 1);
    c.snapRequest.noisePrn = 9;
    c.snapRequest.timeTag = {0, kWeek, kNow - 4, 0};
    c.snapRequest.searchPredictedList.count = 1;
    c.snapRequest.searchPredictedList.entries[0] = Predicted(7, ENvSatFromAlmanac, 1234);
    c.flow->autonomous.timeCorrectionS = 2;
    c.flow->autonomous.timeCorrectionNs = 5000000;

    EXPECT_EQ(UpdateSatellitesResultsList(0, &c, ENvOk, 0), ENvOk);
    const SNvDownloadList& d = c.flow->downloadList;
    ASSERT_EQ(d.set.count, 2) << "the noise reference is no satellite";
    EXPECT_EQ(d.set.entries[0].prn, 2);
    EXPECT_EQ(d.set.entries[1].prn, 7);
    EXPECT_EQ(d.times[6].seconds, kNow - 3 + 2);
    EXPECT_EQ(d.times[6].nanoseconds, 5000000u);
    EXPECT_EQ(c.flow->measurements.count, 2);
    EXPECT_EQ(c.flow->measurements.seconds, kNow - 1) << "the time of the last satellite added";
    const SNvSatPredictionList& requested = c.snapRequest.predictedList;
    ASSERT_EQ(requested.count, 2);
    EXPECT_EQ(requested.entries[1].elevation, 1234) << "from its predicted entry";
    EXPECT_EQ(c.snapRequest.timeTag.seconds, kNow - 2);
    EXPECT_EQ(c.flow->autonomous.downloadStart.seconds, kNow);
    EXPECT_EQ(c.flow->autonomous.requiredEphemeris, 3);
    EXPECT_NE(c.engineState.load() & kNvStateResultsListReady, 0u);
    EXPECT_EQ(h.fakes.published.size(), 1u);
    NvLogSetLevel(c.flow->autonomous.savedLogLevel);
}

TEST_F(AutonomousStart, ExhaustedAttemptsInvalidateTheTime) {
    c.engineState = kNvStateAttemptsExhausted | kNvStateNoPositionYet;
    EXPECT_EQ(AutonomousTermination(0, &c, -3, 0), -3);
    EXPECT_EQ(h.fakes.Count("NvFmTimeInvalidate"), 1);
    EXPECT_EQ(c.engineState.load(), kNvStateNoPositionYet);

    EXPECT_EQ(AutonomousTermination(0, &c, -3, 0), -3);
    EXPECT_EQ(h.fakes.Count("NvFmTimeInvalidate"), 1);
}

// A plan an earlier flow left (the download's) holds capture times already
// past: a new start's refresh took its tracking slot, and from then on every
// capture, the searches' too, was asked for that past instant and refused.
TEST_F(AutonomousStart, ANewStartTakesNoSlotOfAnEarlierFlowsPlan) {
    c.multiSnapSlotMask = 0x1;
    c.flow->multiSnapSlots[0].kind = ENvSnapTracking;
    c.flow->multiSnapSlots[0].delayMs = 700;
    c.flow->multiSnapSlots[0].record.seconds = kNow - 30;
    EXPECT_EQ(AutonomousInitilizeNew(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(RefreshSatellitesPrepareSnap(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.snapshotKind, ENvSnapSingle) << "the refresh is a capture of its own";
    EXPECT_NE(c.snapRequest.timeTag.seconds, kNow - 30);
}

// A capture refused at once (-15: its start lies behind the counter) comes
// back at the instant it was asked for; the search loop asks again while its
// guard passes, and a loop that never lets engine time pass never ends.
TEST_F(AutonomousStart, ACaptureRefusedAtOnceIsAskedAgainOnlyAfterEngineTimePassed) {
    NvInstantClock clock;
    const std::vector<uint32_t>& asked = h.TicksOfCalls("NvFmSnapRequest", 4);
    h.fakes.Script("NvFmSnapRequest", {ENvTimeout, ENvTimeout, ENvTimeout, ENvTimeout});
    EXPECT_EQ(NvStateMachineRun(&AutonomousNew, &c, 0, static_cast<uintptr_t>(h.modeSwitch)),
              ENvAborted);
    ASSERT_EQ(asked.size(), 4u);
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i] - asked[i - 1], kNvFmRetryWaitMs) << "retry " << i;
}

TEST_F(AutonomousStart, AnAbortDuringTheSearchEndsTheRunThroughTheTermination) {
    SearchFindsOne(12);
    // The abort arrives while the search job runs.
    h.fakes.onCall = [this](const std::string& call) {
        if (call.rfind("NvTrackInBatches", 0) == 0) c.abortWord = ENvAbortFlow;
    };

    EXPECT_EQ(NvStateMachineRun(&AutonomousNew, &c, 0, static_cast<uintptr_t>(h.modeSwitch)),
              ENvAborted);
    EXPECT_EQ(h.fakes.Count("NvFmSendStatus:CS"), 1);
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches:1"), 1) << "one search, one satellite found";
    EXPECT_EQ(c.flow->extraSats.records[11].prn, 12);
    EXPECT_EQ(c.engineState.load() & (kNvStateSnapJobInFlight | kNvStateVerificationNeeded), 0u);
    EXPECT_EQ(c.flow->autonomous.searchJob.header.state.load(), ENvJobFree);
    EXPECT_EQ(c.flow->autonomous.searchDone, 0) << "no job is left to set it";
    EXPECT_EQ(h.fakes.Count("NvFmSnapRequest"), 1) << "no capture after the abort";
    EXPECT_EQ(c.jenf->mode, kNvFlowModeAutonomous);
}

// A device's application may hand ephemeris, time and a position to an
// engine whose autonomous search already runs. The aided cold start takes
// its capture on a 6-s grid: a hand-over looked at only where a search or
// download pass ends (a pass lasts up to 5 s) missed the next slot, and the
// first fix came 6 s later. The flow gives way at its next step instead:
// here, aiding that comes while the search's capture is made ends the flow
// before that capture's search job; aiding that does not let the aided start
// run leaves the flow as it was.
TEST_F(AutonomousStart, TimeAidingThatLetsTheAidedStartRunEndsTheFlowAtItsNextStep) {
    struct Case {
        const char* name;
        bool time;
        bool position;
        int satellites;
        bool handOver;
    } cases[] = {
        {"time, a position and four satellites with ephemeris", true, true, 4, true},
        {"ephemeris and a position, no time", false, true, 4, false},
        {"time and a position, three satellites", true, true, 3, false},
        {"time and four satellites, no position", true, false, 4, false},
    };
    SearchFindsOne(12);
    c.agpsElevationLimitDeg = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.abortWord = ENvAbortRun;
        c.positionSource = ENvPositionNone;
        c.timeReference = {};
        h.fakes.above0 = h.fakes.aboveLimit = SNvSatPredictionList{};
        {
            std::lock_guard<std::mutex> guard(c.power.suspendLock);
            c.power.lastTimeSync = SNvGpsTime{};
        }
        int searchJobs = 0;
        bool handed = false;
        h.fakes.onCall = [&](const std::string& call) {
            if (call == "NvFmSnapRequest" && !handed) {
                handed = true;
                SNvSatPredictionList sats{};
                for (int i = 0; i < k.satellites; ++i)
                    sats.entries[sats.count++] =
                        Predicted(static_cast<uint8_t>(1 + i), ENvSatFromEphemeris, 20000);
                h.fakes.above0 = h.fakes.aboveLimit = sats;
                if (k.position) {
                    c.positionSource = ENvPositionAiding;
                    c.initialTime = {kWeek, kNow, 0};
                }
                if (k.time) {
                    c.timeReference = {5, 0, {kWeek, kNow, 0}, {}};
                    NvFmTimeRefSetUncertaintyMs(&c.timeReference, 100.0);
                    std::lock_guard<std::mutex> guard(c.power.suspendLock);
                    c.power.lastTimeSync = {kWeek, kNow, 0};
                }
            }
            // The search job ends a flow that goes on.
            if (call.rfind("NvTrackInBatches", 0) == 0) {
                ++searchJobs;
                c.abortWord = ENvAbortFlow;
            }
        };
        EXPECT_EQ(NvStateMachineRun(&AutonomousNew, &c, 0, static_cast<uintptr_t>(h.modeSwitch)),
                  ENvAborted);
        EXPECT_TRUE(handed);
        EXPECT_EQ(searchJobs, k.handOver ? 0 : 1) << "the search of the capture under way";
        EXPECT_EQ(h.Traced("awH,1"), k.handOver);
        EXPECT_EQ(c.flow->autonomous.handOverWatch.load(), 0) << "watched only while the flow runs";
        h.trace.records.clear();
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
    }
}

// Aiding handed to a running search on a crystal beyond the aided start's
// window (about a ppm): the aided start took aliases for its satellites,
// fell back and searched afresh, and the first fix came 20 s later than the
// search alone would have given it. The search has already measured the
// crystal against the orbits just handed: the hand-over tunes the front end
// for that drift, as a first position does, and moves the found satellites'
// Dopplers with the tuning. Only satellites that mostly agree are believed.
TEST_F(AutonomousStart, AHandOverTunesTheFrontEndForTheDriftTheSearchMeasured) {
    constexpr float kFourPpmHz = 4.0f * 1575.42f;
    struct Case {
        const char* name;
        std::vector<float> offsetsHz;  // found Doppler less the predicted one, PRN 1 on
        double tunedPpm;               // 0: not tuned
    } cases[] = {
        {"four satellites on a +4-ppm crystal",
         {-kFourPpmHz, -kFourPpmHz - 3, -kFourPpmHz + 5, -kFourPpmHz + 1},
         4.0},
        {"a -1.2-ppm crystal", {1890.5f, 1888.0f, 1893.0f}, -1.2},
        {"one false detection among four",
         {-kFourPpmHz, 2000.0f, -kFourPpmHz + 2, -kFourPpmHz - 2},
         4.0},
        {"one found satellite", {-kFourPpmHz}, 0.0},
        {"two that disagree", {-kFourPpmHz, 500.0f}, 0.0},
    };
    c.agpsElevationLimitDeg = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.abortWord = ENvAbortRun;
        c.pending.initialDriftPpm = 0.0f;
        c.configChanged = 0;
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
        // The orbits handed: four satellites with ephemeris, each at its own Doppler.
        SNvSatPredictionList sats{};
        for (uint8_t prn = 1; prn <= 4; ++prn) {
            SNvSatPrediction p = Predicted(prn, ENvSatFromEphemeris, 20000);
            p.doppler = -3000.0f + 1500.0f * prn;
            sats.entries[sats.count++] = p;
        }
        h.fakes.above0 = h.fakes.aboveLimit = h.fakes.visible = sats;
        for (size_t i = 0; i < k.offsetsHz.size(); ++i) {
            const auto prn = static_cast<uint8_t>(i + 1);
            Found(prn, 1);
            c.flow->extraSats.records[i].doppler = sats.entries[i].doppler + k.offsetsHz[i];
        }
        c.positionSource = ENvPositionAiding;
        c.initialTime = {kWeek, kNow, 0};
        c.timeReference = {5, 0, {kWeek, kNow, 0}, {}};
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, 100.0);
        {
            std::lock_guard<std::mutex> guard(c.power.suspendLock);
            c.power.lastTimeSync = {kWeek, kNow, static_cast<uint32_t>(k.offsetsHz.size())};
        }
        c.flow->autonomous.handOverWatch = 1;

        EXPECT_TRUE(NvFmAborted(&c, ENvOk)) << "the flow gives way to the aided start";
        EXPECT_EQ(c.abortWord.load(), ENvAbortFlow);
        EXPECT_NEAR(c.pending.initialDriftPpm, k.tunedPpm, 0.005);
        EXPECT_EQ(c.configChanged.load(), k.tunedPpm != 0.0 ? 1u : 0u);
        if (k.tunedPpm != 0.0) {
            // The satellites that agreed now lie on their predictions.
            for (size_t i = 0; i < k.offsetsHz.size(); ++i) {
                const double left = c.flow->extraSats.records[i].doppler - sats.entries[i].doppler;
                if (std::fabs(k.offsetsHz[i] + k.tunedPpm * 1575.42) < 300.0) {
                    EXPECT_NEAR(left, 0.0, 10.0) << "PRN " << i + 1;
                }
            }
        }
        c.flow->autonomous.handOverWatch = 0;
    }
}

}  // namespace

}  // namespace autonomousstart_test
}  // namespace
