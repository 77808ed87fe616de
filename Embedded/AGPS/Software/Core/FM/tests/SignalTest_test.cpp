// The signal test flow on the real interpreter with faked neighbours: set-up,
// the one-satellite search, the tracking captures and their reports, the
// recoveries and the stop.
#include "FmSharedStates.h"
#include "SignalTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "AutonomousTimeSync.h"
#include "NvFlowHarness.h"
#include "NvNmeaTestPort.h"

namespace {
namespace signaltest_test {

namespace {

// Exercises the signal test at three depths: the level filter alone, single report and detection
// calls, and whole runs of SignalTestSM that start at set-up and end when the abort word is set.
// The bench joins a faked engine to a work pad. Scripted searches and detections go in through the
// fakes, and the checks read what the run left behind: messages sent, detection calls, call counts
// and engine state. A full run has no other end than the abort, so its detection hook must be
// installed before RunFlow.
SNvSvMeasurement Meas(uint8_t prn, float level, float code = 100.0f, float doppler = 1200.0f) {
    SNvSvMeasurement m{};
    m.prn = prn;
    m.level = level;
    m.codePhase = code;
    m.doppler = doppler;
    return m;
}

// An engine with faked neighbours and a flow-manager work pad.
class SignalTestBench {
public:
    // The body runs after all members are initialised, so the pad already has its storage here.
    // The engine gets a raw pointer to it, so the vector must not be resized afterwards. The
    // priorities 3 and 7 are distinct so that the runs can tell the two NvFmSetBasePriority calls
    // apart by their argument.
    SignalTestBench() {
        c.fmWorkPad = {pad.data(), static_cast<uint32_t>(pad.size()),
                       static_cast<uint32_t>(pad.size())};
        h.fakes.trackWorkSize = 4096;
        h.fakes.gpsTime = {2190, 345600, 0};
        c.basePriority[0] = 3;
        c.basePriority[2] = 7;
    }

    NvStatus RunFlow() {
        return NvStateMachineRun(&SignalTestSM, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
    }

    // The reported levels of the SAT-INFO-RESULT messages sent (-1: empty).
    std::vector<float> Levels() const {
        // An empty message becomes -1, which keeps its place in the sequence, so one comparison
        // checks both the values and the order of the reports.
        std::vector<float> out;
        for (const SNvSatInfoResult& r : h.fakes.satInfoSent)
            out.push_back(r.count != 0 ? r.entries[0].level : -1.0f);
        return out;
    }

    // Stops the test (a new command) once the nth detection has run.
    void StopAfterDetections(size_t n) {
        // The hook holds this and replaces any earlier one, so the bench must stay in place while
        // the flow runs. Empty detections count towards n as well.
        h.fakes.onDetect = [this, n](size_t calls) {
            if (calls >= n) c.abortWord = ENvAbortFlow;
        };
    }

    NvFlowHarness h;
    // Refers into the harness, so h must stay declared before it.
    SNvEngineContext& c = *h.context;
    std::vector<uint8_t> pad = std::vector<uint8_t>(8192);
};

// The bench is a plain class beside the fixture because the recovery test needs a new one for each
// of its cases within a single test.
class SignalTestFlow : public ::testing::Test, public SignalTestBench {};

// The mean starts at the first reading and then moves halfway to each new one: 60, 60.5, 61.25,
// 62.625. The step is measured from the reported level to the new reading, not to the mean: 62 is
// 2 above 60 and changes nothing, while 64 is 4 above and brings the report to the mean, 62.625.
TEST(SignalLevelFilter, MovesToTheMeanOnlyOnAThreeDecibelStep) {
    struct Case {
        const char* name;
        std::vector<float> readings;
        std::vector<float> reported;
        float mean;
    } cases[] = {
        {"40, 41, 42, 44 dB-Hz with offset 20", {60, 61, 62, 64}, {60, 60, 60, 62.625f}, 62.625f},
        {"exactly 3 above", {50, 53}, {50, 51.5f}, 51.5f},
        {"just below 3 above", {50, 52.9f}, {50, 50}, 51.45f},
        {"3 below", {50, 47}, {50, 48.5f}, 48.5f},
    };
    for (const Case& k : cases) {
        // A reported level of -1 means none yet, so the first reading is taken whole instead of
        // being averaged with the zero mean.
        float reported = -1.0f, mean = 0.0f;
        std::vector<float> got;
        for (float f : k.readings) got.push_back(NvFmSignalLevelFilter(&reported, &mean, f));
        // Exact comparison works because the expected reports are all binary fractions. The mean
        // 51.45 is not, hence the tolerant check below.
        EXPECT_EQ(got, k.reported) << k.name;
        EXPECT_FLOAT_EQ(mean, k.mean) << k.name;
    }
}

TEST_F(SignalTestFlow, ReportsOnlyTheFirstSatellite) {
    c.flow->signalTest.reportedLevel = -1.0f;
    c.flow->measurements.count = 2;
    c.flow->measurements.entries[0] = Meas(9, 41.0f);
    // Stronger than the first entry, so the test shows that position and not level decides which
    // satellite is reported.
    c.flow->measurements.entries[1] = Meas(4, 50.0f);
    h.clock_.Advance(5000);
    ASSERT_EQ(NvFmSignalTestReport(&c, kNvSignalTestLevelOffset), ENvOk);
    ASSERT_EQ(h.fakes.satInfoSent.size(), 1u);
    const SNvSatInfoResult& r = h.fakes.satInfoSent[0];
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.entries[0].satellite, 9);
    EXPECT_FLOAT_EQ(r.entries[0].level, 61.0f);
    EXPECT_EQ(c.flow->measurements.count, 1);
    EXPECT_EQ(c.navSolution.satellitesUsed, 1);
    EXPECT_EQ(c.navSolution.satellitesUsedList[0], 9);
    SNvGpsTime now{};
    NvTimeNow(&now);
    EXPECT_EQ(c.navSolution.time.seconds, now.seconds) << "stamped with the engine's current time";
    EXPECT_EQ(c.flow->measurements.seconds, now.seconds);

    // The report before it left one satellite in the solution, so the empty report has to clear
    // it.
    c.flow->measurements.count = 0;
    ASSERT_EQ(NvFmSignalTestReportEmpty(&c), ENvOk);
    EXPECT_EQ(h.fakes.satInfoSent.back().count, 0);
    EXPECT_EQ(c.navSolution.satellitesUsed, 0);
}

TEST_F(SignalTestFlow, FindsOneSatelliteThenReportsEachCaptureUntilStopped) {
    h.fakes.searchResults = {Meas(7, 38.0f, 512.25f, -2100.0f), Meas(12, 35.0f)};
    for (float cn0 : {40.0f, 41.0f, 42.0f, 44.0f})
        h.fakes.detections.push_back({Meas(7, cn0, 512.0f, -2100.0f)});
    // The abort word is set inside the fourth detection, yet that capture is still reported: four
    // captures and the set-up's empty message make five levels.
    StopAfterDetections(4);
    c.engineState = 0x1000;  // a bit the test does not own

    EXPECT_EQ(RunFlow(), ENvAborted);

    EXPECT_EQ(Levels(), (std::vector<float>{-1, 60, 60, 60, 62.625f}))
        << "an empty report at set-up, then one a capture";
    // Starts at 1 because the set-up's message has no entries.
    for (size_t i = 1; i < h.fakes.satInfoSent.size(); ++i)
        EXPECT_EQ(h.fakes.satInfoSent[i].entries[0].satellite, 7);
    EXPECT_EQ(h.fakes.Count("NvTrackInBatches:1"), 1) << "the search asks for one satellite";
    EXPECT_EQ(c.engineState.load(), 0x1000u) << "only the signal test's bit is cleared";
    EXPECT_EQ(c.flow->signalTest.bitSynchronised, 0u);
    EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:3"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSetBasePriority:7"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmHardwareRestart"), 1) << "the termination restarts the front end";
    EXPECT_EQ(h.fakes.Count("NvNavAttach"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSatTableUpdate"), 4);

    // Every capture: one satellite's two windows merged into 30 taps, the
    // noise channels beside it, 512 ms decided once.
    ASSERT_EQ(h.fakes.detectCalls.size(), 4u);
    // Two neighbouring slots of 15 taps make one record of 30, so 10 slots give 5 records.
    for (const auto& d : h.fakes.detectCalls) {
        EXPECT_EQ(d.taps, 30);
        EXPECT_EQ(d.records, 5);
        EXPECT_EQ(d.slots, 10);
        EXPECT_EQ(d.lengthMs, 512);
        EXPECT_EQ(d.singleDecisionLength, 512);
        EXPECT_EQ(d.subBlockMs, 2);
        EXPECT_EQ(d.startMs, 0);
        EXPECT_EQ(d.channels[0].prn, 7);
        EXPECT_NE(d.channels[1].prn, 7) << "the noise reference follows the satellite";
    }
    const SNvSnapRequest& r = c.snapRequest;
    EXPECT_EQ(r.snapTracking, 1);
    EXPECT_EQ(r.snapLengthMs, 512u);
    EXPECT_EQ(r.snapPeriodTenths, 10);
    EXPECT_EQ(r.searchWindow, 1000u) << "the verification's Doppler width stays";
    EXPECT_EQ(c.flow->common.verification, 1u);
    EXPECT_EQ(c.flow->downloadList.set.count, 1);
    EXPECT_EQ(c.flow->downloadList.set.entries[0].prn, 7);
}

TEST(SignalTestRecovery, FailuresGoThroughTheRecoveryBackToTheSetUp) {
    using Sets = std::vector<std::vector<SNvSvMeasurement>>;
    struct Case {
        const char* name;
        Sets searches;    // what each search finds
        Sets detections;  // what each capture measures
        NvStatus powerUp, restart;
        // In the second case the failed capture sends two empty reports and the new set-up a
        // third. The 62 after them shows that the filter began afresh: against the old 60 it would
        // be a step of only 2 and 60 would be reported again.
        std::vector<float> levels;
    } cases[] = {
        {"nothing found, then a satellite",
         {{}, {Meas(3, 40.0f)}},
         {{Meas(3, 40.0f)}},
         ENvOk,
         ENvOk,
         {-1, -1, -1, 60}},
        {"a capture measures nothing",
         {{Meas(3, 40.0f)}, {Meas(5, 42.0f)}},
         {{Meas(3, 40.0f)}, {}, {Meas(5, 42.0f)}},
         ENvOk,
         ENvOk,
         {-1, 60, -1, -1, -1, 62}},
        {"power-up and restart fail",
         {{Meas(3, 40.0f)}},
         {{Meas(3, 40.0f)}},
         -4104,
         ENvGeneralFailure,
         {-1, -1, 60}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new bench for each case keeps call counts, scripts and engine state from carrying
        // over.
        SignalTestBench b;
        b.h.fakes.searches = {k.searches.begin(), k.searches.end()};
        b.h.fakes.detections = {k.detections.begin(), k.detections.end()};
        b.h.fakes.Script("NvAgpsHwPowerUp", {k.powerUp});
        b.h.fakes.Script("NvFmHardwareRestart", {k.restart});
        b.StopAfterDetections(k.detections.size());

        EXPECT_EQ(b.RunFlow(), ENvAborted);
        EXPECT_EQ(b.Levels(), k.levels);
        EXPECT_EQ(b.h.fakes.Count("NvFmSetBasePriority:3"), 2) << "one failure, one new set-up";
        EXPECT_EQ(b.c.engineState.load() & kNvStateSignalTest, 0u);
    }
}

TEST_F(SignalTestFlow, ACaptureWithoutSatellitesCountsAndFails) {
    c.flow->signalTest.reportedLevel = -1.0f;
    // The detection step is called without the state machine, so the capture layout that a run
    // would have prepared is filled in by hand.
    c.snapRequest.channelCount = 10;
    c.snapRequest.tapsPerChannel = 15;
    c.snapRequest.processLengthMs = 512;
    c.snapRequest.snapLengthMs = 512;
    c.flow->common.boardOffsetSwitch = 1;
    h.fakes.boardOffsetMs = 20;
    // No detection is scripted yet, so this capture measures nothing.
    EXPECT_EQ(SyncSystemBitDetectSatellites(0, &c, ENvOk, 0), ENvGeneralFailure);
    EXPECT_EQ(c.flow->signalTest.noSatelliteCount, 1);
    EXPECT_EQ(c.flow->signalTest.blockCounter, 1u);
    ASSERT_EQ(h.fakes.detectCalls.size(), 1u);
    EXPECT_EQ(h.fakes.detectCalls[0].startMs, 20) << "capture times less the board's offset";
    EXPECT_EQ(Levels(), (std::vector<float>{-1, -1}));

    // The next capture of the run keeps its channel layout.
    h.fakes.detections = {{Meas(4, 45.0f), Meas(6, 30.0f)}};
    EXPECT_EQ(SyncSystemBitDetectSatellites(0, &c, ENvOk, 0), ENvOk);
    EXPECT_EQ(h.fakes.detectCalls[1].records, 5);
    // The failed capture still advanced the block counter, so the start is one block of 512 ms
    // plus the offset of 20 ms, 532 ms.
    EXPECT_EQ(h.fakes.detectCalls[1].startMs, 20 + 512);
    EXPECT_EQ(c.flow->measurements.count, 1);
    EXPECT_EQ(c.flow->measurements.kind, 1);
    ASSERT_GE(c.flow->levels.count, 1);
    EXPECT_EQ(c.flow->levels.entries[0].prn, 4);
    // The level list holds the measured 45, without the 20 that the report adds.
    EXPECT_FLOAT_EQ(c.flow->levels.entries[0].level, 45.0f);
}

// The report as the user sees it: the GSV sentence the real NMEA protocol
// writes from the flow's SAT-INFO-RESULT payload.
TEST_F(SignalTestFlow, ReportBecomesAGsvSentence) {
    c.flow->signalTest.reportedLevel = -1.0f;
    c.flow->measurements.count = 1;
    // 41.4 plus the offset of 20 is 61.4, which the sentence carries as 61.
    c.flow->measurements.entries[0] = Meas(17, 41.4f);
    ASSERT_EQ(NvFmSignalTestReport(&c, kNvSignalTestLevelOffset), ENvOk);
    ASSERT_EQ(h.fakes.satInfoSent.size(), 1u);

    NvNmeaTestPort port;
    port.nmea.sentenceMask = NV_NMEA_GSV;
    ASSERT_EQ(NvNmeaWriteGsv(&port.nmea, &h.fakes.satInfoSent[0]), 0);
    const auto sentences = port.Sentences();
    ASSERT_EQ(sentences.size(), 1u);
    std::string body, why;
    ASSERT_TRUE(NvTestSplitSentence(sentences[0], &body, &why)) << why;
    std::vector<std::string> fields;
    std::stringstream in(body);
    // Empty fields between commas are kept, so the indices below match the GSV field positions: 3
    // is satellites in view, 4 the first satellite's number and 7 its C/N0, after elevation and
    // azimuth.
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    ASSERT_GE(fields.size(), 8u) << body;
    EXPECT_EQ(fields[0], "$GPGSV");
    EXPECT_EQ(fields[3], "01") << "satellites in view";
    EXPECT_EQ(fields[4], "17");
    EXPECT_EQ(fields[7], "61") << "C/N0 + 20, whole dB";
}

}  // namespace

}  // namespace signaltest_test
}  // namespace
