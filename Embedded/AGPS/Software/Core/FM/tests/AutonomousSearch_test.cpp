// The autonomous start's search, refresh, verification and additional search
// with their jobs on a JENF run by the test.
#include "AutonomousSearch.h"
#include "FmLevels.h"
#include "FmSubframes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "AutonomousStart.h"
#include "NvFlowHarness.h"
#include "NvFmContext.h"
#include "NvFmFlows.h"

namespace {
namespace autonomoussearch_test {

namespace {

constexpr uint16_t kWeek = 2190;
constexpr uint32_t kNow = 200000;

SNvSvMeasurement Meas(uint8_t prn, float level, float code = 100.0f, float doppler = 1500.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.codePhase = code;
    m.doppler = doppler;
    return m;
}

class AutonomousSearch : public ::testing::Test {
protected:
    AutonomousSearch() {
        h.fakes.gpsTime = {kWeek, kNow, 0};
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                       static_cast<uint32_t>(pad.size())};
        NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr);
        NvJobsExecutorRegister(c.jenf, kNvSearchJobType, NvFmSnapProcessJob, &c, 4096, 8, 0, 0);
        NvJobsExecutorRegister(c.jenf, kNvAdditionSearchJobType, NvFmAdditionSearchJob, &c, 4096, 8,
                               0, 0);
        NvJobsExecutorStart(c.jenf, 0, 1, "JENF", 3, 8);
    }
    ~AutonomousSearch() override { NvJobsExecutorDestroy(&c.jenf); }

    // Runs what JENF holds; the number of jobs run.
    int DrainJenf() {
        int n = 0;
        for (bool ran = true; ran; n += ran ? 1 : 0) NvJobsExecutorRunOne(c.jenf, &ran);
        return n;
    }

    // A found satellite measured ageS seconds before now.
    void Found(uint8_t prn, int32_t ageS, float code = 100.0f, float doppler = 1500.0f) {
        SNvExtraSats& t = c.flow->extraSats;
        if (t.records[prn - 1].prn == 0) ++t.count;
        t.records[prn - 1] = {prn, doppler, code, 40.0f,
                              SNvGpsTime{kWeek, static_cast<uint32_t>(kNow - ageS), 0}};
    }

    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    std::vector<uint8_t> pad = std::vector<uint8_t>(8192);
};

TEST(SearchNewSatellites, FoundSatellitesLimitWhatASearchMayAdd) {
    struct Case {
        uint8_t configured;
        uint32_t found;
        bool aidedOrVerifying;
        uint8_t expected;
    } cases[] = {
        {5, 7, false, 2}, {5, 9, false, 5},  {12, 9, false, 9}, {12, 0, false, 9},
        {5, 2, false, 5}, {5, 10, false, 5}, {5, 2, true, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(NvFmSearchNewSatellites(k.configured, k.found, k.aidedOrVerifying), k.expected)
            << int(k.configured) << " configured, " << k.found << " found";
}

TEST_F(AutonomousSearch, SearchJobStoresWhatItFindsAndClearsItsBits) {
    c.flow->autonomous.newSatellitesAllowed = 5;
    for (uint8_t p : {2, 4, 6, 8, 10, 12, 14}) Found(p, 1);
    c.engineState = kNvStateSearchAllowed | kNvStateNoPositionYet;
    c.snapRequest.timeTag = {0, kWeek, kNow - 1, 500000000};
    c.snapRequest.snapLengthMs = 128;
    h.fakes.searchResults = {Meas(20, 42.0f, 10.0f, -800.0f), Meas(21, 39.0f), Meas(22, 37.0f)};

    ASSERT_EQ(SendSnapToProcess(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.engineState.load(), kNvStateSnapJobInFlight | kNvStateNoPositionYet)
        << "a submitted search ends the search-allowed state";
    EXPECT_EQ(c.flow->autonomous.searchJob.newSatellites, 2);
    EXPECT_EQ(NvFmNoSnapJobGuard(0, &c, 0, ENvOk), 0) << "no second search while one is in flight";

    EXPECT_EQ(DrainJenf(), 1);
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches:2"), 1) << "two of the three: 9 found at most";
    EXPECT_EQ(c.engineState.load(), kNvStateNoPositionYet);
    const SNvMeasurementSet& set = c.flow->autonomous.searchJob.results;
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(set.kind, 1);
    EXPECT_EQ(set.seconds, kNow - 1);
    EXPECT_EQ(set.nanoseconds, 500000000u);
    EXPECT_EQ(c.flow->extraSats.count, 9u);
    EXPECT_EQ(c.flow->extraSats.records[19].prn, 20);
    EXPECT_FLOAT_EQ(c.flow->extraSats.records[19].doppler, -800.0f);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(NvFmSubframeDownloadIsMarked(&c.flowInputs, 20, k));
        EXPECT_TRUE(NvFmSubframeDownloadIsMarked(&c.flowInputs, 21, k));
        EXPECT_FALSE(NvFmSubframeDownloadIsMarked(&c.flowInputs, 22, k));
    }
}

TEST_F(AutonomousSearch, AbortedOrRefusedJobsLeaveNothingInFlight) {
    c.engineState = kNvStateVerificationNeeded;
    ASSERT_EQ(SendSnapToProcess(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomous.searchJob.newSatellites, 0) << "verification adds no satellite";
    c.flow->autonomous.searchJob.header.abortRequest = 1;
    EXPECT_EQ(DrainJenf(), 1);
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches:0"), 0) << "an aborted job does not search";
    EXPECT_EQ(c.engineState.load(), 0u)
        << "the in-flight and verification bits are cleared all the same";

    // No executor: the submission is refused and the record is free again.
    NvJobsExecutorDestroy(&c.jenf);
    EXPECT_EQ(SendSnapToProcess(0, &c, ENvOk, 0), ENvNullPointer);
    EXPECT_EQ(c.flow->autonomous.searchJob.header.state.load(), ENvJobFree);
    EXPECT_EQ(c.engineState.load() & kNvStateSnapJobInFlight, 0u);
}

TEST_F(AutonomousSearch, RefreshIsDueFifteenSecondsAfterTheLast) {
    EXPECT_EQ(NvFmRefreshGuard(0, &c, 0, ENvOk), 0) << "nothing found, nothing to refresh";
    Found(3, 1);
    struct Case {
        uint32_t lastRefresh;
        int expected;
    } cases[] = {{kNow - 14, 0}, {kNow - 15, 1}, {0, 1}};
    for (const Case& k : cases) {
        c.flow->autonomous.lastRefreshTime = {kWeek, k.lastRefresh, 0};
        EXPECT_EQ(NvFmRefreshGuard(0, &c, 0, ENvOk), k.expected) << kNow - k.lastRefresh << " s";
        if (k.expected) {
            EXPECT_EQ(c.flow->autonomous.lastRefreshTime.seconds, kNow);
        }
    }
    c.abortWord = ENvAbortFlow;
    c.flow->autonomous.lastRefreshTime = {};
    EXPECT_EQ(NvFmRefreshGuard(0, &c, 0, ENvOk), 0);
}

TEST_F(AutonomousSearch, RefreshTakesTheJobResultsOnlyWhenNoJobRuns) {
    SNvMeasurementSet& results = c.flow->autonomous.searchJob.results;
    results.week = kWeek;
    results.seconds = kNow - 2;
    results.count = 1;
    results.entries[0] = Meas(11, 41.0f);
    Found(5, 50);  // past the 45 s limit

    c.engineState = kNvStateSnapJobInFlight;
    EXPECT_EQ(RefreshSatellites(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->extraSats.records[10].prn, 0) << "the job may still be writing its set";
    EXPECT_EQ(c.flow->extraSats.records[4].prn, 0) << "the table is aged all the same";

    c.engineState = 0;
    EXPECT_EQ(RefreshSatellites(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->extraSats.records[10].prn, 11);
    EXPECT_EQ(c.flow->extraSats.count, 1u);
}

TEST_F(AutonomousSearch, RefreshCaptureHasAnEvenChannelCount) {
    struct Case {
        std::vector<uint8_t> found;
        uint16_t channels;
        uint8_t noiseChannels;
        uint8_t noisePrn;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 6, 1, 6},
        {{1, 2, 4, 5}, 6, 2, 3},
        {{}, 2, 2, 1},
    };
    for (const Case& k : cases) {
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
        for (uint8_t p : k.found) Found(p, 0);
        c.snapRequest.timeTag = {0, kWeek, kNow, 0};
        ASSERT_EQ(NvFmRefreshSnapPrepare(&c), ENvOk);
        EXPECT_EQ(c.snapRequest.channelCount, k.channels) << k.found.size() << " found";
        EXPECT_EQ(c.snapRequest.slotCount, k.channels);
        EXPECT_EQ(c.flow->autonomous.noiseChannels, k.noiseChannels);
        EXPECT_EQ(c.snapRequest.noisePrn, k.noisePrn);
        EXPECT_EQ(c.snapRequest.channels[k.channels - 1].prn, k.noisePrn);
        EXPECT_EQ(c.snapRequest.channels[k.channels - 1].depthClass, 5u);
    }

    // The requested list's satellites are no noise reference either.
    for (uint8_t p : {1, 2, 4, 5}) Found(p, 0);
    c.snapRequest.predictedList.count = 1;
    c.snapRequest.predictedList.entries[0].prn = 3;
    ASSERT_EQ(NvFmRefreshSnapPrepare(&c), ENvOk);
    EXPECT_EQ(c.snapRequest.noisePrn, 6);
}

TEST_F(AutonomousSearch, RefreshChannelsStartOnTheHalfChipGrid) {
    struct Case {
        float code;
        double tap0;
    } cases[] = {{-0.3f, 2.0}, {1021.8f, 1.5}, {100.2f, 102.5}};
    for (const Case& k : cases) {
        for (SNvExtraSat& r : c.flow->extraSats.records) r = SNvExtraSat{};
        c.flow->extraSats.count = 0;
        Found(9, 0, k.code, 0.0f);
        c.snapRequest.timeTag = {0, kWeek, kNow, 0};
        ASSERT_EQ(NvFmRefreshSnapPrepare(&c), ENvOk);
        EXPECT_NEAR(c.snapRequest.channels[0].codePhase, k.tap0, 1e-9) << k.code;
        EXPECT_EQ(c.snapRequest.channels[0].depthClass, 0u) << "the refresh takes the board offset";
    }
}

TEST_F(AutonomousSearch, VerificationKeepsWhatWasSeenInTwentySeconds) {
    Found(1, 20);
    Found(2, 21);
    EXPECT_EQ(CheckResults(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->extraSats.records[0].prn, 1);
    EXPECT_EQ(c.flow->extraSats.records[1].prn, 0);

    // Ages counted from the verification snapshot: 30 s ago, so 45 s old
    // entries count as 15 s.
    Found(2, 45);
    c.flow->autonomous.searchSnapTime = {kWeek, kNow - 30, 0};
    EXPECT_EQ(CheckResults(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->extraSats.records[1].prn, 2);
    EXPECT_EQ(c.flow->autonomous.searchSnapTime.seconds, 0u) << "used once";

    h.fakes.gpsTime.seconds = kNow + 60;
    EXPECT_EQ(CheckResults(0, &c, ENvOk, 0), ENvGeneralFailure) << "nothing left";
}

TEST_F(AutonomousSearch, AdditionalSearchRunsOncePerSavedLengths) {
    struct Case {
        const char* what;
        uint32_t state;
        uint8_t found;
        uint32_t savedCapture;
        uint16_t savedProcess;
        uint16_t process;
        int jobs;
        uint16_t jobProcess;  // the length the job processes
    } cases[] = {
        {"aided, the same length: nothing new to look at", kNvStateAidedProcessing, 2, 512, 512,
         512, 0, 0},
        {"a longer plan over the capture", 0, 2, 1024, 256, 512, 1, 1024},
        {"nothing saved", 0, 2, 0, 0, 512, 1, 512},
        // The search that found the satellites looked over its plan's few
        // Doppler hypotheses only: with too few for a position its capture
        // is searched over them all.
        {"unaided, a shorter plan", 0, 2, 64, 64, 16, 1, 64},
        {"unaided, the same length", 0, 3, 128, 128, 128, 1, 128},
        {"unaided, enough for a position", 0, 4, 64, 64, 16, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.flow->extraSats.count = 0;
        for (SNvExtraSat& e : c.flow->extraSats.records) e = {};
        for (uint8_t p = 1; p <= k.found; ++p) Found(p, 0);
        c.engineState = k.state;
        c.flow->autonomous.savedCaptureMs = k.savedCapture;
        c.flow->autonomous.savedProcessMs = k.savedProcess;
        c.snapRequest.processLengthMs = k.process;
        c.snapRequest.snapLengthMs = 1024;
        EXPECT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(c.flow->autonomous.savedProcessMs, 0);
        EXPECT_EQ(DrainJenf(), k.jobs);
        if (k.jobs != 0)
            EXPECT_EQ(c.flow->autonomous.additionJob.request.processLengthMs, k.jobProcess);
    }
}

TEST_F(AutonomousSearch, AdditionalSearchLooksBeyondTheRequestedSatellites) {
    c.flow->autonomous.newSatellitesAllowed = 4;
    for (uint8_t p : {1, 2, 3}) Found(p, 0);
    c.snapRequest.predictedList.count = 2;
    c.snapRequest.predictedList.entries[0].prn = 1;
    c.snapRequest.predictedList.entries[1].prn = 2;
    c.snapRequest.timeTag = {0, kWeek, kNow, 0};
    h.fakes.searchResults = {Meas(17, 36.0f), Meas(18, 35.0f)};
    ASSERT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomous.additionJob.newSatellites, 6);
    EXPECT_EQ(DrainJenf(), 1);
    const SNvMeasurementSet& set = c.flow->autonomous.additionJob.results;
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.entries[0].source, 4) << "marked for the download's merge";
    EXPECT_EQ(c.flow->autonomous.additionDone, 1);
    EXPECT_EQ(c.flow->extraSats.records[16].prn, 17);
    EXPECT_EQ(c.engineState.load() & kNvStateSnapJobInFlight, 0u);

    h.fakes.searchResults.clear();
    c.flow->autonomous.additionDone = 0;
    ASSERT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(DrainJenf(), 1);
    EXPECT_EQ(c.flow->autonomous.additionDone, 0) << "nothing found: -3";
}

// Hot starts that fell back to the autonomous search at 4x playback kept
// satellites their known position put below the horizon: on the sky at 34 S
// on a crystal 1.2 ppm off three from a search snapshot (at 11-13 dB), at
// 61 N 1.2 ppm off two from the download's additional search (22 and 24 dB
// beside 41-45 dB); every first position was refused and no fix came in
// 60 s. With a usable position what the orbits put below the horizon is
// dropped; a satellite without an orbit, or a run without a position, keeps
// what was found.
TEST_F(AutonomousSearch, SearchesDropWhatTheKnownPositionPutsBelowTheHorizon) {
    auto list = [](std::initializer_list<uint8_t> prns) {
        SNvSatPredictionList l{};
        for (uint8_t p : prns) l.entries[l.count++].prn = p;
        return l;
    };
    struct Job {
        const char* what;
        NvStatus (*send)(uintptr_t, void*, NvStatus, uintptr_t);
        const SNvMeasurementSet& (*results)(SNvEngineContext&);
    } jobs[] = {
        {"search job", SendSnapToProcess,
         [](SNvEngineContext& e) -> const SNvMeasurementSet& {
             return e.flow->autonomous.searchJob.results;
         }},
        {"additional search", SendAdditionSearchJob,
         [](SNvEngineContext& e) -> const SNvMeasurementSet& {
             return e.flow->autonomous.additionJob.results;
         }},
    };
    struct Case {
        const char* what;
        bool positionSet;
        uint32_t uncertaintyM;
        std::vector<uint8_t> found;
        std::vector<uint8_t> kept;
    } cases[] = {
        {"known position: the satellite below is dropped", true, 20000, {17, 18, 19}, {17, 19}},
        {"no position", false, 20000, {17, 18, 19}, {17, 18, 19}},
        {"a position too old to use", true, kNvNoPosition, {17, 18, 19}, {17, 18, 19}},
        {"only a satellite below: nothing found", true, 20000, {18}, {}},
    };
    for (const Job& j : jobs) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(j.what) + ": " + k.what);
            NvFmExtraSatsClear(&c.flow->extraSats);
            Found(1, 0);
            c.engineState = 0;
            c.flow->autonomous.newSatellitesAllowed = 9;
            c.flow->autonomous.additionDone = 0;
            std::fill(std::begin(c.initialPositionEcef), std::end(c.initialPositionEcef),
                      k.positionSet ? 4.0e6 : 0.0);
            c.positionUncertainty = k.uncertaintyM;
            // 17 above, 18 below; 19 has no orbit, so nothing says where it is.
            h.fakes.withOrbit = list({1, 17, 18});
            h.fakes.aboveNegative = list({1, 17});
            c.snapRequest.timeTag = {0, kWeek, kNow, 0};
            h.fakes.searchResults.clear();
            for (uint8_t p : k.found) h.fakes.searchResults.push_back(Meas(p, 40.0f));
            ASSERT_EQ(j.send(0, &c, ENvOk, 0), ENvOk);
            EXPECT_EQ(DrainJenf(), 1);
            const SNvMeasurementSet& set = j.results(c);
            std::vector<uint8_t> kept;
            for (uint32_t i = 0; i < set.count; ++i) kept.push_back(set.entries[i].prn);
            EXPECT_EQ(kept, k.kept);
            const bool belowKept = std::count(k.kept.begin(), k.kept.end(), 18) != 0;
            EXPECT_EQ(c.flow->extraSats.records[17].prn != 0, belowKept)
                << "nor is it kept among the found satellites";
        }
    }
}

// The additional search looks in a capture where satellites were already
// found: on a crystal 2 ppm off or more the others lie beyond the first five
// Doppler hypotheses (+-2.5 kHz), where the tracker's early stop, meant for an
// empty sky, gave them up. Unaided it looks through every hypothesis; aided
// it tracks the predicted satellites, as before.
TEST_F(AutonomousSearch, AdditionalSearchLooksThroughEveryHypothesisUnaided) {
    struct Case {
        const char* what;
        uint32_t state;
        int32_t earlyStopOff;
    } cases[] = {
        {"unaided", 0, 1},
        {"aided", kNvStateAidedProcessing, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Found(1, 0);
        c.engineState = k.state;
        c.snapRequest.timeTag = {0, kWeek, kNow, 0};
        h.fakes.searchResults = {Meas(17, 36.0f, 100.0f, 7400.0f)};
        ASSERT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(DrainJenf(), 1);
        EXPECT_EQ(h.fakes.lastEarlyStopOff, k.earlyStopOff);
    }
}

// The search plans of a crystal whose drift is not known alternate nine
// hypotheses (+-4 kHz) with more. On a crystal 4 ppm off every carrier lies
// beyond the fifth hypothesis, where the tracker's early stop gives an empty
// sky up: the wider plans look through all of theirs, or they found the sky
// only when noise happened to carry them on, which a capture's timing
// decides.
TEST_F(AutonomousSearch, SearchJobOfAWidePlanLooksThroughEveryHypothesis) {
    struct Case {
        const char* what;
        int8_t plan;
        uint32_t state;
        int32_t earlyStopOff;
    } cases[] = {
        {"nine hypotheses", 9, 0, 0},
        {"seven", 7, 0, 0},
        {"eleven", 11, 0, 1},
        {"nineteen", 19, 0, 1},
        {"aided: no plan", 19, kNvStateAidedProcessing, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.flow->autonomous.newSatellitesAllowed = 6;
        c.flow->searchLevelOffset = k.plan;
        c.engineState = k.state;
        c.snapRequest.timeTag = {0, kWeek, kNow, 0};
        c.snapRequest.snapLengthMs = 64;
        h.fakes.searchResults = {Meas(21, 27.0f, 450.0f, 7390.0f)};
        ASSERT_EQ(SendSnapToProcess(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(DrainJenf(), 1);
        EXPECT_EQ(h.fakes.lastEarlyStopOff, k.earlyStopOff);
    }
}

TEST(SearchNewSatellites, AdditionalSearchFillsUpToNineWhateverTheConfiguredNumber) {
    struct Case {
        uint8_t configured;
        uint32_t held;
        bool aided;
        uint8_t expected;
    } cases[] = {
        {0, 3, false, 6},  // the download sets the configured number to 0
        {4, 3, false, 6}, {6, 0, false, 9},
        {0, 9, false, 0}, {5, 12, false, 5},  // enough held: the configured number
        {6, 3, true, 0},                      // aided: the predicted satellites only
    };
    for (const Case& k : cases)
        EXPECT_EQ(NvFmAdditionSearchNewSatellites(k.configured, k.held, k.aided), k.expected)
            << int(k.configured) << " configured, " << k.held << " held";
}

// Three satellites held when the download starts (a crystal far off leaves
// the first searches little): the download's additional searches must still
// look for new ones, though the download sets the configured number to 0.
TEST_F(AutonomousSearch, AdditionalSearchInTheDownloadLooksForNewSatellites) {
    c.flow->autonomous.newSatellitesAllowed = 0;
    SNvDownloadList& list = c.flow->downloadList;
    for (uint8_t p : {5, 20, 25}) list.set.entries[list.set.count++] = Meas(p, 25.0f);
    c.engineState = kNvStateResultsListReady;
    c.snapRequest.timeTag = {0, kWeek, kNow, 0};
    h.fakes.searchResults = {Meas(13, 23.0f), Meas(18, 25.0f), Meas(29, 23.0f)};
    ASSERT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(c.flow->autonomous.additionJob.newSatellites, 6);
    EXPECT_EQ(DrainJenf(), 1);
    EXPECT_EQ(c.flow->autonomous.additionJob.results.count, 3);
    EXPECT_EQ(c.flow->autonomous.additionDone, 1) << "found for the download's merge";
}

// The search jobs on a JENF worker while the flow refreshes, verifies and
// ages the found satellites (run under ThreadSanitizer for the races).
TEST_F(AutonomousSearch, JobsRunWhileTheFlowRefreshesAndAgesTheTable) {
    NvJobsExecutorDestroy(&c.jenf);
    NvJobsExecutorCreate(&c.jenf, 4, nullptr, nullptr);
    NvJobsExecutorRegister(c.jenf, kNvSearchJobType, NvFmSnapProcessJob, &c, 4096, 8, 0, 0);
    NvJobsExecutorRegister(c.jenf, kNvAdditionSearchJobType, NvFmAdditionSearchJob, &c, 4096, 8, 0,
                           0);
    NvJobsExecutorStart(c.jenf, 0, 0, "JENF", 3, 8);
    NvEventCreate(&c.flow->autonomous.searchDone, "SnapProcessDone");
    c.flow->autonomous.newSatellitesAllowed = 9;
    c.snapRequest.timeTag = {0, kWeek, kNow, 0};
    h.fakes.searchResults = {Meas(20, 42.0f), Meas(21, 39.0f)};

    for (int round = 0; round < 20; ++round) {
        SNvMeasurementSet seen{};
        seen.week = kWeek;
        seen.seconds = kNow - static_cast<uint32_t>(round);
        seen.count = 1;
        seen.entries[0] = Meas(static_cast<uint8_t>(1 + round % 5), 40.0f);
        NvFmExtraSatsCollect(&c.flow->extraSats, &seen, 0, 0, 0.0f);

        ASSERT_EQ(SendSnapToProcess(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(RefreshSatellites(0, &c, ENvOk, 0), ENvOk);
        NvFmVerificationGuard(0, &c, 0, ENvOk);
        NvFmSearchSatellitesGuard(0, &c, 0, ENvOk);
        WaitForResults(0, &c, ENvOk, 0);
        NvJobsExecutorWaitAll(c.jenf);
        EXPECT_EQ(c.engineState.load() & (kNvStateSnapJobInFlight | kNvStateVerificationNeeded),
                  0u);

        ASSERT_EQ(SendAdditionSearchJob(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(CheckResults(0, &c, ENvOk, 0), ENvOk);
        EXPECT_EQ(RefreshSatellites(0, &c, ENvOk, 0), ENvOk);
        NvJobsExecutorWaitAll(c.jenf);
        EXPECT_EQ(c.engineState.load() & kNvStateSnapJobInFlight, 0u);
    }
    EXPECT_EQ(c.flow->extraSats.records[19].prn, 20);
    EXPECT_LE(c.flow->extraSats.count, kNvFoundSatellitesMax);
    NvEventDestroy(&c.flow->autonomous.searchDone);
}

}  // namespace

}  // namespace autonomoussearch_test
}  // namespace
