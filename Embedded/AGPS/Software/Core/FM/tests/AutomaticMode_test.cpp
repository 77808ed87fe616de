// The automatic mode: the start strategy from time, position and satellite
// counts, the time and position classification, the verify-conditions check
// and its job on JOBE, against the fakes of the engine's neighbours.
#include "AutomaticMode.h"
#include "FmTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "../../../../../../NVCommon/tests/support/NvInstantClock.h"
#include "FmContext.h"
#include "NvFlowHarness.h"
#include "NvHistory.h"
#include "NvOsSystemServices.h"

namespace {
namespace automaticmode_test {

namespace {

SNvSatPredictionList Sats(int ephemeris, int almanacOnly = 0) {
    SNvSatPredictionList l{};
    const uint16_t up = NvSatPredElevationWord(0.5);
    for (int i = 0; i < ephemeris; ++i)
        l.entries[l.count++] = {
            static_cast<uint8_t>(1 + i), 0, ENvSatFromEphemeris, 0.0f, 0.0f, up, 0};
    for (int i = 0; i < almanacOnly; ++i)
        l.entries[l.count++] = {
            static_cast<uint8_t>(20 + i), 0, ENvSatFromAlmanac, 0.0f, 0.0f, up, 0};
    return l;
}

// Polls until done() holds; the limit is a far net against a hang, never a
// measure of the machine's speed.
template <typename Done>
void Eventually(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class AutomaticModeTest : public ::testing::Test {
protected:
    NvFlowHarness h;
    SNvEngineContext& c = *h.context;
    SNvFlowState& f = *h.context->flow;

    // Which start the guards choose, by the tag they trace.
    std::string Choice() {
        if (NvFmTrackingGuard(0, &c, 0, 0)) return "awJ";
        if (NvFmHotStartGuard(0, &c, 0, 0)) return "awK";
        if (NvFmAidedColdStartGuard(0, &c, 0, 0)) return "awL";
        if (NvFmAutonomousGuard(0, &c, 0, 0)) return "awN";
        return "";
    }
};

TEST_F(AutomaticModeTest, GuardsPickTheStrongestStart) {
    c.givenAltitude = 500.0;  // a height is known: three satellites can fix
    c.givenAltitudeKnown = 1;
    const struct {
        uint32_t timeClass, uncertainty, ephemeris, elevation;
        const char* expected;
    } cases[] = {
        {0, 500, 3, 3, "awJ"},        {0, 501, 3, 3, "awK"},        {0, 500, 2, 3, "awK"},
        {1, 0, 9, 3, "awK"},          {1, 125000, 9, 3, "awK"},     {1, 125001, 9, 9, "awN"},
        {1, 0, 9, 2, "awN"},          {2, 0, 9, 4, "awL"},          {2, 125000, 9, 4, "awL"},
        {2, 0, 9, 3, "awN"},          {3, 0, 9, 9, "awN"},          {0, 0xFFFFFFFF, 9, 9, "awN"},
        {1, 0xFFFFFFFF, 9, 9, "awN"}, {2, 0xFFFFFFFF, 9, 9, "awN"},
    };
    for (const auto& t : cases) {
        c.timeClass = t.timeClass;
        c.positionUncertainty = t.uncertainty;
        f.ephemerisSatCount = t.ephemeris;
        f.elevationSatCount = t.elevation;
        EXPECT_EQ(Choice(), t.expected)
            << t.timeClass << "/" << t.uncertainty << "/" << t.ephemeris << "/" << t.elevation;
    }
}

// Without a height to hold, three satellites cannot fix: the hot start
// needs four, else the cold start goes on to decode more satellites.
TEST_F(AutomaticModeTest, TheHotStartNeedsFourSatellitesWithoutAKnownHeight) {
    const struct {
        const char* name;
        uint32_t givenKnown;
        uint16_t lastValidWeek;
        uint32_t elevation;
        const char* expected;
    } cases[] = {
        {"no height, three satellites", 0, 0, 3, "awN"},
        {"no height, four satellites", 0, 0, 4, "awK"},
        {"a given height, three satellites", 1, 0, 3, "awK"},
        {"a last valid fix, three satellites", 0, 2190, 3, "awK"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.timeClass = 1;
        c.positionUncertainty = 0;
        f.ephemerisSatCount = 9;
        f.elevationSatCount = k.elevation;
        c.givenAltitudeKnown = k.givenKnown;
        c.lastValidTime.week = k.lastValidWeek;
        EXPECT_EQ(Choice(), k.expected);
    }
}

TEST_F(AutomaticModeTest, GuardsRefuseOnAbort) {
    c.timeClass = 0;
    c.positionUncertainty = 0;
    f.ephemerisSatCount = f.elevationSatCount = 9;
    c.requestWord = ENvRequestStandby | ENvRequestSignalTest;
    c.abortWord = ENvAbortFlow;
    EXPECT_EQ(Choice(), "") << "abort word set";
    EXPECT_EQ(NvFmStandbyGuard(0, &c, 0, 0), 0);
    EXPECT_EQ(NvFmSignalTestGuard(0, &c, 0, 0), 0);
    c.abortWord = ENvAbortRun;
    for (auto guard :
         {NvFmTrackingGuard, NvFmHotStartGuard, NvFmAidedColdStartGuard, NvFmAutonomousGuard,
          NvFmStandbyGuard, NvFmSignalTestGuard, NvFmVerifyConditionsGuard})
        EXPECT_EQ(guard(0, &c, 0, ENvAborted), 0) << "previous result -22";
    EXPECT_EQ(c.requestWord.load() & ENvRequestSignalTest, ENvRequestSignalTest)
        << "not taken while aborting";
    c.abortWord = ENvAbortRun;
    EXPECT_EQ(NvFmSignalTestGuard(0, &c, 0, 0), 1);
    EXPECT_EQ(NvFmSignalTestGuard(0, &c, 0, 0), 0) << "the guard clears the bit";
    EXPECT_EQ(NvFmWarmStartGuard(0, &c, 0, 0), 0);
}

TEST_F(AutomaticModeTest, ForcedInitialPositionMovesTimeBack) {
    h.context->flowInputs.settings.forceInitialPosition = 1;
    c.timeClass = 2;
    f.elevationSatCount = 4;
    c.initialTime = {2000, 1000, 0};
    c.positionUncertainty = 120000;
    EXPECT_EQ(NvFmAidedColdStartGuard(0, &c, 0, 0), 1);
    EXPECT_EQ(c.initialTime.seconds, 925u);
    EXPECT_EQ(c.positionUncertainty.load(), 300000u);
    // At exactly 125000 the guard passes but leaves the time alone.
    c.positionUncertainty = 125000;
    EXPECT_EQ(NvFmAidedColdStartGuard(0, &c, 0, 0), 1);
    EXPECT_EQ(c.initialTime.seconds, 925u);
}

// The reference's error grows by the temperature's rate and, time being read
// from the counter at its nominal rate, by the offset of a crystal the engine
// knows to be off: at 1.2 ppm the temperature's rate alone held a first
// position's time 16 s old to the microsecond, and the engine went to
// tracking without re-timing.
TEST_F(AutomaticModeTest, TimeClassFromGrowthRule) {
    // The test's own growth rule: base + |s| x floor(ppm x 100) x 1e-5 ms.
    auto grown = [](double base, double s, double ppm) {
        return base + s * std::floor(ppm * 100.0) * 1e-5;
    };
    const struct {
        double referenceMs;
        uint32_t seconds;
        float tempErrPpm;
        float crystalPpm;
        uint32_t expected;
    } cases[] = {
        {0.001, 0, 0.5f, 0.0f, 0},  {0.001, 9, 0.5f, 0.0f, 0},    {0.001, 10, 0.5f, 0.0f, 1},
        {0.0025, 0, 0.5f, 0.0f, 1}, {1.0, 100, 0.5f, 0.0f, 1},    {1.0, 999, 0.5f, 0.0f, 1},
        {1.0, 1000, 0.5f, 0.0f, 2}, {700.0, 9999, 5.0f, 0.0f, 2}, {700.0, 10000, 5.0f, 0.0f, 3},
        {0.0, 0, 0.0f, 0.0f, 0},    {0.4, 0, 0.0f, 0.0f, 1},      {0.001, 9, 0.509f, 0.0f, 0},
        {0.001, 16, 0.3f, 0.0f, 0}, {0.001, 16, 0.3f, 1.2f, 1},   {0.001, 15, 0.3f, -2.0f, 1},
        {0.001, 3, 0.3f, 1.2f, 0},  {1.0, 300, 0.3f, 1.2f, 1},    {1.0, 400, 0.3f, 1.2f, 2},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.referenceMs << " ms, " << t.seconds << " s, crystal "
                                        << t.crystalPpm << " ppm");
        c.timeReference = {5, 0, {2000, 1000, 0}, {}};
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, t.referenceMs);
        c.temperatureErr = t.tempErrPpm;
        c.pending.initialDriftPpm = t.crystalPpm;
        h.fakes.gpsTime = {2000, 1000 + t.seconds, 0};
        ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
        const float rate = t.tempErrPpm + std::fabs(t.crystalPpm);
        const double e = grown(std::floor(t.referenceMs), t.seconds, rate);
        const uint32_t fromRule = NvFmTimeClassOf(e, t.referenceMs);
        EXPECT_EQ(fromRule, t.expected) << "the table agrees with the rule";
        EXPECT_EQ(c.timeClass.load(), t.expected);
    }
}

TEST_F(AutomaticModeTest, NoTimeGivesClassThreeAndAsksOnlyWithNetwork) {
    c.timeReference = {};
    h.context->flowInputs.savedSystemTimeValid = 0;
    ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);
    EXPECT_EQ(h.fakes.Count("NvFmRequestTime"), 0);
    h.context->flowInputs.settings.networkAvailable = 1;
    // "TimeSync" never set: the wait runs out in virtual time.
    std::thread advance([this] {
        h.clock_.WaitForTimedWaiters(1);
        h.clock_.AdvanceMillis(2000);
    });
    ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
    advance.join();
    EXPECT_EQ(h.fakes.Count("NvFmRequestTime"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSendNotification:-1130"), 1);
    EXPECT_EQ(h.fakes.Count("NvFmSendNotification:6147"), 0);
}

TEST_F(AutomaticModeTest, SatelliteCounts) {
    h.fakes.above0 = Sats(5, 3);
    h.fakes.aboveLimit = Sats(3, 2);
    c.agpsElevationLimitDeg = 10;
    ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(f.ephemerisSatCount, 5u);
    EXPECT_EQ(f.elevationSatCount, 3u);
    EXPECT_EQ(f.aidedSatMask.load(), 0x1Fu);
}

TEST_F(AutomaticModeTest, PositionUncertainty) {
    const struct {
        uint32_t source;
        uint32_t elapsedMs;
        uint32_t expected;
    } cases[] = {
        {ENvPositionConfig, 10800, 300},          {ENvPositionAutonomous, 0, 100000},
        {ENvPositionAiding, 10800000, 300000},    {ENvPositionAiding, 10800036, 0xFFFFFFFF},
        {ENvPositionAutonomous, 7200000, 300000}, {ENvPositionAutonomous, 7200036, 0xFFFFFFFF},
    };
    for (const auto& t : cases) {
        c.positionSource = t.source;
        c.initialTime = {2000, 1000, 0};
        h.fakes.gpsTime = {2000, 1000 + t.elapsedMs / 1000, (t.elapsedMs % 1000) * 1000000};
        ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(c.positionUncertainty.load(), t.expected) << t.source << " " << t.elapsedMs;
    }
    // A position a flow stores with its time starts the growth again: the
    // saved time and the position's time are one.
    c.positionSource = ENvPositionLast;
    c.initialTime = {2000, 1000, 0};
    c.initialPositionTime = {2000, 4600, 0};
    h.fakes.gpsTime = {2000, 4610, 800000000};
    ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.positionUncertainty.load(), 300u) << "10.8 s at 100 km/h";
    c.positionSource = ENvPositionNone;
    c.positionUncertainty = 77;
    ASSERT_EQ(UpdateAidingInfo(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.positionUncertainty.load(), 77u) << "no position source: left alone";

    // The front end fails twice: the hardware event is reported and the error returned.
    c.positionSource = ENvPositionConfig;
    h.fakes.Script("NvAgpsHwGetGpsTime",
                   {0, 0, -4104, -4104});  // the two counts, then the position
    EXPECT_EQ(UpdateAidingInfo(0, &c, 0, 0), -4104);
    EXPECT_EQ(h.fakes.Count("NvFmHardwareEventReport:-4104"), 1);
}

TEST_F(AutomaticModeTest, InitResetsOrConsumesACommand) {
    c.timeClass = 1;
    c.positionUncertainty = 40;
    c.pendingCommand = 5;
    ASSERT_EQ(AutomaticSMInit(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.pendingCommand.load(), kNvCommandNone);
    EXPECT_EQ(c.timeClass.load(), 1u);
    EXPECT_EQ(c.positionUncertainty.load(), 40u);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 0);

    ASSERT_EQ(AutomaticSMInit(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);
    EXPECT_EQ(c.positionUncertainty.load(), kNvNoPosition);
    EXPECT_EQ(h.fakes.Count("NvFmNavigationRestart"), 1);
    // The first init waits for each aiding kind once, in order.
    std::vector<std::string> waits;
    for (const auto& call : h.fakes.Calls())
        if (call.rfind("NvAdmIsComplete", 0) == 0) waits.push_back(call);
    EXPECT_EQ(waits, (std::vector<std::string>{"NvAdmIsComplete:1", "NvAdmIsComplete:2",
                                               "NvAdmIsComplete:1024", "NvAdmIsComplete:8",
                                               "NvAdmIsComplete:4"}));
    ASSERT_EQ(AutomaticSMInit(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvAdmIsComplete:1"), 1) << "only at the first init";
}

TEST_F(AutomaticModeTest, StartupAppliesClockUncertaintyRequests) {
    const struct {
        uint32_t bits;
        double before, after;
    } cases[] = {
        {ENvRequestClockUncertainty1ms, 0.0, 1.0},
        {ENvRequestClockUncertainty1ms, 0.5, 1.0},
        {ENvRequestClockUncertainty1ms, 3.0, 3.0},
        {ENvRequestClockUncertainty10ms, 3.0, 10.0},
        {ENvRequestClockUncertainty10ms, 30.0, 30.0},
        {ENvRequestClockUncertainty1000ms, 30.0, 1000.0},
        // A finer start's bit wins over a coarser one left pending before it.
        {ENvRequestClockUncertainty1ms | ENvRequestClockUncertainty10ms, 0.0, 1.0},
        {ENvRequestClockUncertainty1ms | ENvRequestClockUncertainty1000ms, 0.0, 1.0},
        {ENvRequestClockUncertainty10ms | ENvRequestClockUncertainty1000ms, 3.0, 10.0},
    };
    for (const auto& t : cases) {
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, t.before);
        f.searchPlanCounter = 5;
        c.requestWord = t.bits;
        ASSERT_EQ(AutomaticSMStartup(0, &c, 0, 0), ENvOk);
        EXPECT_DOUBLE_EQ(NvFmTimeRefUncertaintyMs(c.timeReference), t.after)
            << t.bits << " " << t.before;
        EXPECT_EQ(c.requestWord.load(), 0u);
        EXPECT_EQ(f.searchPlanCounter, 0u);
    }
}

// A cold start's bits are acted on in the start-up's order, each once, and
// the kinds they cleared are restarted and published after them; the
// standby and signal-test bits are left for their guards.
TEST_F(AutomaticModeTest, StartupRunsTheRequestActionsInOrder) {
    c.pendingCommand = 2;
    c.commandCounter = 7;
    c.basePriority[2] = 5;
    h.fakes.startupRefresh = ENvRequestClearEphemeris | ENvRequestClearTlm;
    c.requestWord = 0x180018 | 0x1000 | ENvRequestClearNavHistory | ENvRequestReadRestart |
                    ENvRequestCancelJobs | ENvRequestStandby | ENvRequestSignalTest;
    ASSERT_EQ(AutomaticSMStartup(0, &c, 0, 0), ENvOk);
    std::vector<std::string> calls;
    for (const auto& call : h.fakes.Calls())
        if (call.rfind("NvFmStartup", 0) == 0 || call.rfind("NvFmSendCommandReport", 0) == 0 ||
            call.rfind("NvFmSetBasePriority", 0) == 0)
            calls.push_back(call);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "NvFmSetBasePriority:5", "NvFmSendCommandReport:2:7",
                         "NvFmStartupRequestApply:40000", "NvFmStartupRequestApply:80",
                         "NvFmStartupRequestApply:8", "NvFmStartupRequestApply:10",
                         "NvFmStartupRequestApply:80000", "NvFmStartupRequestApply:100000",
                         "NvFmStartupAidingRestart:18"}));
    EXPECT_EQ(c.requestWord.load(),
              static_cast<uint32_t>(ENvRequestStandby | ENvRequestSignalTest));
    for (const char* tag : {"awz", "awx", "awu", "awt", "awn", "awi"})
        EXPECT_TRUE(h.Traced(tag)) << tag;
    EXPECT_FALSE(h.Traced("awy")) << "almanac was not asked for";
    // Bit 0x200 clears the time synchronisation's request word.
    for (const uint32_t bit : {0u, static_cast<uint32_t>(ENvRequestClearTimeSync)}) {
        SCOPED_TRACE(bit);
        c.flow->autonomous.timeSyncRequest = 7;
        c.requestWord = bit;
        ASSERT_EQ(AutomaticSMStartup(0, &c, 0, 0), ENvOk);
        EXPECT_EQ(c.flow->autonomous.timeSyncRequest.load(), bit ? 0u : 7u);
        EXPECT_EQ(h.Traced("awq"), bit != 0);
    }
    // Without a pending command nothing is reported.
    h.fakes.Reset();
    c.pendingCommand = kNvCommandNone;
    c.requestWord = 0;
    ASSERT_EQ(AutomaticSMStartup(0, &c, 0, 0), ENvOk);
    EXPECT_EQ(h.fakes.Count("NvFmSendCommandReport:28:7"), 0);
    EXPECT_EQ(h.fakes.Count("NvFmStartupAidingRestart:0"), 1)
        << "pending aiding is applied every pass";
}

// The bias step moves the engine clock and the last time reference by the
// step less the reference's uncertainty, which grows by what was moved.
TEST_F(AutomaticModeTest, StartupBiasStepMovesTheEngineTime) {
    const struct {
        uint32_t bits;
        double uncertaintyMs;
        double movedS;
    } cases[] = {
        {ENvRequestTimeBiasIncrease, 500.0, 1.5},
        {ENvRequestTimeBiasDecrease, 500.0, -1.5},
        {ENvRequestTimeBiasIncrease | ENvRequestTimeBiasDecrease, 500.0, 1.5},
        {ENvRequestTimeBiasIncrease, 2000.0, 0.0},
        {ENvRequestTimeBiasIncrease, 3000.0, 0.0},
    };
    c.timeBiasStep = {0, 2, 0};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.bits);
        SCOPED_TRACE(t.uncertaintyMs);
        NvFmTimeRefSetUncertaintyMs(&c.timeReference, t.uncertaintyMs);
        c.lastTimeReference.time = {2190, 100, 0};
        double deltaBefore = 0.0, deltaAfter = 0.0;
        ASSERT_EQ(NvTimeDeltaGet(&deltaBefore), ENvOk);
        c.requestWord = t.bits;
        ASSERT_EQ(AutomaticSMStartup(0, &c, 0, 0), ENvOk);
        ASSERT_EQ(NvTimeDeltaGet(&deltaAfter), ENvOk);
        NvTimeDeltaSet(deltaBefore);
        EXPECT_NEAR(deltaAfter - deltaBefore, t.movedS, 1e-9);
        const double last =
            c.lastTimeReference.time.seconds + c.lastTimeReference.time.nanoseconds * 1e-9;
        EXPECT_NEAR(last, 100.0 + t.movedS, 1e-9);
        EXPECT_DOUBLE_EQ(
            NvFmTimeRefUncertaintyMs(c.timeReference),
            t.movedS == 0.0 ? t.uncertaintyMs : t.uncertaintyMs + std::fabs(t.movedS) * 1000.0);
        EXPECT_EQ(c.requestWord.load(), 0u);
    }
}

TEST_F(AutomaticModeTest, VerifyCheckAtMostEvery61Seconds) {
    h.context->flowInputs.settings.aidedColdStartRetries = 1;
    h.fakes.gpsTime = {2000, 1000, 0};
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 0) << "arms itself";
    EXPECT_EQ(f.verifyState.load(), ENvVerifyArmed);
    h.fakes.gpsTime.seconds = 1060;
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 0);
    h.fakes.gpsTime.seconds = 1061;
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 1);
    EXPECT_EQ(f.verifyState.load(), ENvVerifyDue);
    EXPECT_TRUE(h.Traced("awf,61"));
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 0) << "due: not again";
    EXPECT_EQ(VerifyConditionsTerminate(0, &c, -8, 0), -8);
    EXPECT_EQ(f.verifyState.load(), ENvVerifyArmed);
    h.fakes.gpsTime.seconds = 1121;
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 0) << "re-armed at 1061";
    h.fakes.gpsTime.seconds = 1122;
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 1);

    f.verifyState = ENvVerifyIdle;
    h.context->flowInputs.settings.aidedColdStartRetries = 0;
    EXPECT_EQ(NvFmVerifyConditionsGuard(0, &c, 0, 0), 0);
    EXPECT_EQ(f.verifyState.load(), ENvVerifyIdle) << "not configured: never arms";
}

// The verify job's outcomes on both kinds of JOBE.
struct VerifyCase {
    const char* name;
    int predictedFound;  // of 8 predicted satellites
    float almanacLevel;  // level of the satellites of the wide check (0: none found)
    NvStatus result;
    uint32_t state;
    bool aborted;
};

class VerifyJobTest : public ::testing::TestWithParam<bool> {};

TEST_P(VerifyJobTest, CaptureThenJob) {
    const VerifyCase cases[] = {
        {"enough found", 6, 30.0f, ENvOk, ENvVerifyArmed, false},
        {"few found, nothing else strong", 2, 9.0f, ENvOk, ENvVerifyArmed, false},
        {"few found, others strong: aiding wrong", 2, 30.0f, ENvFatalError, ENvVerifyIdle, true},
    };
    for (const auto& t : cases) {
        NvFlowHarness h(GetParam());
        SNvEngineContext& c = *h.context;
        c.navRecord = nullptr;
        c.flowInputs.settings.verifyAidingSnr = 20.0f;
        h.fakes.visible = Sats(8, 4);
        for (int i = 0; i < t.predictedFound; ++i)
            h.fakes.trackLevels[static_cast<uint8_t>(1 + i)] = 25.0f;
        for (int i = 0; i < 4; ++i)
            h.fakes.trackLevels[static_cast<uint8_t>(20 + i)] = t.almanacLevel;
        static uint8_t samples[kNvVerifyCopyBytes];
        h.fakes.samples = samples;
        c.flow->verifyState = ENvVerifyDue;
        EXPECT_EQ(
            NvStateMachineRun(&VerifiyConditions, &c, 0, static_cast<uintptr_t>(h.modeSwitch)),
            ENvOk)
            << t.name;
        // The threaded JOBE may have run the job already: its record is the job's until it ends.
        if (GetParam()) {
            EXPECT_EQ(c.flow->verifyState.load(), ENvVerifySubmitted) << t.name;
        }
        h.DrainJobe();
        EXPECT_EQ(c.flow->verifyJob.request.snapLengthMs, 128u);
        EXPECT_EQ(c.flow->verifyJob.request.predictedList.count, 10u)
            << t.name << ": the 12 predicted, trimmed";
        EXPECT_EQ(c.flow->verifyState.load(), t.state) << t.name;
        EXPECT_EQ(c.abortWord.load() == ENvAbortFlow, t.aborted) << t.name;
        if (t.aborted) {
            EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown) << t.name;
            EXPECT_EQ(c.noLastPosition, 1u) << t.name;
            EXPECT_TRUE(h.Traced("aw9")) << t.name;
        }
        EXPECT_EQ(h.fakes.Count("NvTrackBatch") > 2, t.predictedFound < 6)
            << t.name << ": the wide check";
        // The job handler's own result is what the test reads back directly.
        c.flow->verifyState = ENvVerifySubmitted;
        c.abortWord = ENvAbortRun;
        static uint8_t pad[4096];
        EXPECT_EQ(NvFmVerifyConditionsJob(&c, &c.flow->verifyJob.header, pad, sizeof pad), t.result)
            << t.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Jobe, VerifyJobTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "External" : "Threaded"; });

TEST_F(AutomaticModeTest, WithdrawnVerifyJobOnlyReArms) {
    f.verifyState = ENvVerifyIdle;
    EXPECT_EQ(NvFmVerifyConditionsJob(&c, &f.verifyJob.header, nullptr, 0), ENvOk);
    EXPECT_EQ(f.verifyState.load(), ENvVerifyArmed);
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 0);
}

TEST_F(AutomaticModeTest, VerifyJobWithoutRoomToTrackJudgesNothing) {
    h.fakes.trackWorkSize = 8192;
    h.fakes.visible = Sats(8, 4);
    f.verifyState = ENvVerifySubmitted;
    f.verifyJob.request = c.snapRequest;
    f.verifyJob.request.predictedList = Sats(8, 4);
    static uint8_t pad[4096];
    EXPECT_EQ(NvFmVerifyConditionsJob(&c, &f.verifyJob.header, pad, sizeof pad),
              ENvInvalidArgument);
    EXPECT_EQ(f.verifyState.load(), ENvVerifyArmed) << "the check arms again";
    EXPECT_NE(c.abortWord.load(), ENvAbortFlow) << "the aiding is not blamed";
    EXPECT_EQ(h.fakes.Count("NvTrackBatch"), 0);
}

TEST(AutomaticModeJobe, FullJobeReArms) {
    NvFlowHarness h(true, 1);
    SNvEngineContext& c = *h.context;
    SNvJob blocker{};
    blocker.type = kNvVerifyConditionsJobType;
    blocker.state = ENvJobQueued;
    ASSERT_EQ(NvJobsExecutorSubmit(c.jobe, &blocker), ENvOk);
    c.flow->verifyState = ENvVerifyDue;
    EXPECT_EQ(VerifyConditionsSendJobToProcess(0, &c, 0, 0), ENvGeneralFailure);
    EXPECT_EQ(c.flow->verifyState.load(), ENvVerifyArmed)
        << "a refused job must not leave the check waiting";
    EXPECT_EQ(c.flow->verifyJob.header.state.load(), ENvJobFree);
    h.DrainJobe();
}

TEST_F(AutomaticModeTest, FirstRunWithoutAidingRunsTheAutonomousFlow) {
    h.context->flowInputs.settings.aidedColdStartRetries = 1;
    NvStatus result = 0;
    std::thread fm([&] {
        result = NvStateMachineRun(&AutomaticModeSM, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
    });
    // The autonomous flow runs on virtual time: stop the pass once its search
    // has said so, and keep the clock going until the flow has ended.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            h.clock_.AdvanceMillis(10);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Eventually([&] { return h.fakes.Count("NvFmSendStatus:CS") >= 1; });
    EXPECT_GE(h.fakes.Count("NvFmSendStatus:CS"), 1) << "the autonomous search started";
    c.abortWord = ENvAbortFlow;
    NvEventSet(h.modeSwitch);
    fm.join();
    done = true;
    ticker.join();
    EXPECT_EQ(result, ENvAborted);
    EXPECT_TRUE(h.Traced("awN"));
    EXPECT_FALSE(h.Traced("awJ"));
    EXPECT_FALSE(h.Traced("awL"));
    // A refused aided cold start jumps past the verify check straight to the
    // autonomous row: the check is only reached when an aided start failed.
    EXPECT_EQ(f.verifyState.load(), ENvVerifyIdle);
    EXPECT_EQ(c.timeClass.load(), ENvTimeClassUnknown);
}

// A flow that fails at the instant it starts (a board that answers nothing:
// the autonomous start's power-up and restart both refused) is started
// again: the cold start repeats its autonomous flow, the automatic mode
// chooses anew. Neither may do so without letting engine time pass, or the
// flow thread never waits and the engine's time never moves again.
TEST_F(AutomaticModeTest, AFlowThatFailsAtOnceIsStartedAgainOnlyAfterEngineTimePassed) {
    NvInstantClock clock;
    const std::vector<uint32_t>& started = h.TicksOfCalls("NvFmSendStatus:CS", 4);
    for (int i = 0; i < 4; ++i) {
        h.fakes.Script("NvAgpsHwPowerUp", {-16});
        h.fakes.Script("NvFmHardwareRestart", {-16});
    }
    EXPECT_LT(NvStateMachineRun(&ColdStart, &c, 0, static_cast<uintptr_t>(h.modeSwitch)), 0);
    ASSERT_EQ(started.size(), 4u);
    for (size_t i = 1; i < started.size(); ++i)
        EXPECT_GE(started[i] - started[i - 1], kNvFmRetryWaitMs) << "start " << i + 1;

    // The automatic mode's next choice after a flow's result.
    c.abortWord = 0;
    const struct {
        const char* name;
        NvStatus flowResult;
        uint32_t flowTookMs;
        uint32_t waitMs;
    } cases[] = {
        {"a fix", ENvOk, 0, 0},
        {"a failure at the instant of the last choice", -3, 0, kNvFmRetryWaitMs},
        {"a failure after engine time passed", -3, 40, 0},
    };
    for (const auto& k : cases) {
        UpdateAidingInfo(0, &c, ENvOk, 0);
        clock.AdvanceMillis(k.flowTookMs);
        const uint32_t before = NvOsTickCount();
        UpdateAidingInfo(0, &c, k.flowResult, 0);
        EXPECT_EQ(NvOsTickCount() - before, k.waitMs) << k.name;
    }
}

// The wake from standby also wakes MANT; after a suspend the fixes kept from
// before it are dropped.
TEST_F(AutomaticModeTest, StandbyEndsThePass) {
    SNvThread mant{};
    ASSERT_EQ(NvEventCreate(&mant.event, nullptr), ENvOk);
    c.threadMant = &mant;
    ASSERT_EQ(NvHistoryCreate(&c.resultHistory, 16, 4), ENvOk);
    for (uint32_t suspended : {0u, 1u}) {
        h.fakes.Reset();
        c.hwSuspended = suspended;
        c.requestWord = ENvRequestStandby;
        f.verifyState = ENvVerifyArmed;
        f.verifyArmedTime = {2190, 3600, 0};
        const uint8_t fix[16] = {1};
        ASSERT_EQ(NvHistoryAdd(c.resultHistory, fix, sizeof(fix)), ENvOk);
        int32_t held = -1;
        NvStatus result = -99;
        std::thread fm([&] {
            result =
                NvStateMachineRun(&AutomaticModeSM, &c, 0, static_cast<uintptr_t>(h.modeSwitch));
        });
        Eventually([&] { return (c.engineState.load() & ENvEngineStandby) != 0; });
        EXPECT_TRUE(c.engineState.load() & ENvEngineStandby);
        NvEventSet(h.modeSwitch);
        fm.join();
        EXPECT_EQ(result, ENvOk);
        EXPECT_FALSE(c.engineState.load() & ENvEngineStandby);
        EXPECT_EQ(c.requestWord.load(), 0u);
        EXPECT_EQ(h.fakes.Count("NvFmSendStatus:SR"), suspended ? 1 : 0);
        EXPECT_EQ(h.fakes.Count("NvFmWakeFromStandby"), suspended ? 1 : 0)
            << "a suspend restarts the front end";
        EXPECT_EQ(f.verifyState.load(), suspended ? ENvVerifyIdle : ENvVerifyArmed);
        EXPECT_EQ(f.verifyArmedTime.week, suspended ? 0 : 2190);
        EXPECT_EQ(NvEventWait(mant.event, 0), ENvOk) << "MANT not woken";
        ASSERT_EQ(NvHistoryGetCount(c.resultHistory, &held), ENvOk);
        EXPECT_EQ(held, suspended ? 0 : 1) << "fixes from before a suspend kept";
        NvHistoryClear(c.resultHistory);
        EXPECT_EQ(h.fakes.Count("NvNavListSatsAboveMask"), 0) << "no start strategy after standby";
    }
    NvHistoryDestroy(&c.resultHistory);
    c.threadMant = nullptr;
    NvEventDestroy(&mant.event);
}

}  // namespace

}  // namespace automaticmode_test
}  // namespace
