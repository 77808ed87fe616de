// Commands: the immediate answer (REC report, counter, pending code, abort),
// the request bits each word leaves for the start-up state, the immediate
// actions, and the request actions that clear aiding and results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "NvAdmTestSupport.h"
#include "NvAgpsProperties.h"
#include "NvCoreTestContext.h"
#include "NvFmCommand.h"
#include "NvCommandWords.h"
#include "support/NvLogSinkCapture.h"
#include "NvLookup.h"
#include "NvNmea.h"
#include "NvOsSystemServices.h"
#include "NvPredict.h"

namespace {

using nvtest::kHs;
using nvtest::kWords;
using nvtest::WordCase;

uint32_t Code(const char* word) {
    uint32_t code = 0;
    EXPECT_EQ(NvLookupGet(ENvNmeaCommand, word, nullptr, &code, nullptr), ENvOk) << word;
    return code;
}

NvStatus Send(nvtest::NvCoreTestContext& c, const SNvCommandData& cmd) {
    SNvCommandData copy = cmd;
    return NvFmOnCommandRequest(c.get(), kNvCommCommandRequest, 0, &copy);
}

TEST(NvFmCommand, EveryWordIsAnsweredCountedAndLeavesItsRequestBits) {
    uint32_t words = 0;
    ASSERT_EQ(NvLookupCount(ENvNmeaCommand, &words), ENvOk);
    ASSERT_EQ(words, std::size(kWords)) << "every word of the command table has its case";
    nvtest::NvCoreTestContext c;
    for (const WordCase& k : kWords) {
        SCOPED_TRACE(k.word);
        c->requestWord = 0;
        c->abortWord = ENvAbortRun;
        c->pendingCommand = kNvCommandNone;
        c->commandCounter = 6;
        nvtest::NvSentMessages::Get().Clear();
        SNvCommandData cmd{};
        cmd.code = Code(k.word);
        cmd.mask = 0x2;  // CLE's argument; the others do not read it
        EXPECT_EQ(Send(c, cmd), k.result);
        EXPECT_EQ(c->requestWord.load(), k.bits);
        EXPECT_EQ(c->abortWord.load(), k.aborts ? uint32_t{ENvAbortFlow} : uint32_t{ENvAbortRun});
        const uint32_t pending = cmd.code == ENvCommandGo ? ENvCommandGo
                                 : k.aborts               ? cmd.code
                                                          : kNvCommandNone;
        EXPECT_EQ(c->pendingCommand.load(), pending);
        EXPECT_EQ(c->commandCounter.load(), 7u);
        const auto rec = nvtest::NvSentMessages::Get().With(ENvCommKeyCommand);
        ASSERT_EQ(rec.size(), 1u) << "one REC report, also for refused codes";
        EXPECT_EQ(rec[0].command.code, uint32_t{ENvCommandRec});
        EXPECT_EQ(rec[0].command.number, 7u);
        EXPECT_EQ(rec[0].command.mask, 0u);
    }
}

TEST(NvFmCommand, CodesOutsideTheTableAndMissingArgumentsAreRefused) {
    nvtest::NvCoreTestContext c;
    for (uint32_t code : {0u, 9u, 10u, 14u, 24u, 27u, 1000u}) {
        SNvCommandData cmd{};
        cmd.code = code;
        c->requestWord = 0;
        EXPECT_EQ(Send(c, cmd), ENvInvalidArgument) << code;
        EXPECT_EQ(c->pendingCommand.load(), code);
        EXPECT_EQ(c->requestWord.load(), 0u) << code;
    }
    EXPECT_EQ(NvFmOnCommandRequest(nullptr, 0, 0, nullptr), ENvInvalidArgument);
    EXPECT_EQ(NvFmOnCommandRequest(c.get(), 0, 0, nullptr), ENvInvalidArgument);
}

TEST(NvFmCommand, CommandsAccumulateBitsAndTheLastCodeIsPending) {
    nvtest::NvCoreTestContext c;
    SNvCommandData cmd{};
    cmd.code = Code("HS");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    cmd.code = Code("SPD");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(c->requestWord.load(), kHs | 0x16);
    EXPECT_EQ(c->pendingCommand.load(), uint32_t{ENvCommandSuspendData});
    EXPECT_EQ(c->commandCounter.load(), 2u);
}

TEST(NvFmCommand, SecondStandbyBeforeStartUpIsRefusedButStillCancelsJobs) {
    nvtest::NvCoreTestContext c;
    SNvCommandData cmd{};
    cmd.code = Code("STANDBY");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    c->requestWord = ENvRequestStandby;  // unconsumed, the cancel bit taken
    EXPECT_EQ(Send(c, cmd), ENvGeneralFailure);
    EXPECT_EQ(c->requestWord.load(), uint32_t{ENvRequestStandby | ENvRequestCancelJobs});
}

TEST(NvFmCommand, TimeStepsOfBiasAndLtecKeepTheNanoseconds) {
    nvtest::NvCoreTestContext c;
    SNvCommandData cmd{};
    cmd.code = Code("BIASINC");
    cmd.timeStep = SNvGpsTime{1, 3, 250000};
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(c->timeBiasStep.week, 1);
    EXPECT_EQ(c->timeBiasStep.seconds, 3u);
    EXPECT_EQ(c->timeBiasStep.nanoseconds, 250000u);
    cmd = SNvCommandData{};
    cmd.code = Code("LTEC");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(c->timeBiasStep.week, 0);
    EXPECT_EQ(c->timeBiasStep.seconds, 2u);
    EXPECT_EQ(c->timeBiasStep.nanoseconds, 250000u) << "LTEC leaves the last nanoseconds";
    cmd.code = Code("BIASDEC");
    cmd.timeStep = SNvGpsTime{0, 0, 7};
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(c->timeBiasStep.seconds, 0u);
    EXPECT_EQ(c->timeBiasStep.nanoseconds, 7u);
}

TEST(NvFmCommand, HighSensitivityModeFollowsHstAndUhs) {
    nvtest::NvCoreTestContext c;
    SNvCommandData cmd{};
    cmd.code = Code("HST");
    Send(c, cmd);
    EXPECT_EQ(c->hstMode.load(), 1u);
    cmd.code = Code("UHS");
    Send(c, cmd);
    EXPECT_EQ(c->hstMode.load(), 0u);
}

struct IdleCase {
    const char* name;
    uint32_t idleBefore;
    uint32_t standbySeenBefore;
    const char* word;
    uint32_t idleAfter;
    uint32_t standbySeenAfter;
    bool wakes;
    const char* trace;  // nullptr: none of aE1..aE3
};

TEST(NvFmCommand, IdleOnAndOffSetTheFlagAndWakeThePowerSupervisor) {
    const IdleCase kCases[] = {
        {"on enters idle", 0, 0, "IDLEON", 1, 0, true, nullptr},
        {"on while idle", 1, 0, "IDLEON", 1, 0, false, "aE2"},
        {"on after suspend is used up", 0, 1, "IDLEON", 0, 0, false, "aE3"},
        {"off leaves idle", 1, 0, "IDLEOFF", 0, 0, true, nullptr},
        {"off while not idle", 0, 0, "IDLEOFF", 0, 0, false, "aE1"},
    };
    for (const IdleCase& k : kCases) {
        SCOPED_TRACE(k.name);
        NvLogSinkCapture log;
        log.Install();
        nvtest::NvCoreTestContext c;
        // A supervisor that never looks at its event: a wake-up stays set.
        ASSERT_EQ(NvEventCreate(&c->timeSyncEvent, nullptr), ENvOk);
        SNvThread probe{};
        ASSERT_EQ(NvEventCreate(&probe.event, nullptr), ENvOk);
        c->threadDpms = &probe;
        c->idleMode = k.idleBefore;
        c->standbySeen = k.standbySeenBefore;
        SNvCommandData cmd{};
        cmd.code = Code(k.word);
        EXPECT_EQ(Send(c, cmd), ENvOk);
        EXPECT_EQ(c->idleMode.load(), k.idleAfter);
        EXPECT_EQ(c->standbySeen.load(), k.standbySeenAfter);
        EXPECT_EQ(NvEventWait(probe.event, 0) == ENvOk, k.wakes);
        for (const char* t : {"aE1", "aE2", "aE3"}) {
            EXPECT_EQ(log.Traced(t), k.trace != nullptr && std::strcmp(k.trace, t) == 0) << t;
        }
        c->threadDpms = nullptr;
        NvEventDestroy(&probe.event);
        NvEventDestroy(&c->timeSyncEvent);
    }
}

TEST(NvFmCommand, GoReleasesAFlowWaitingOnModeSwitch) {
    nvtest::NvCoreTestContext c;
    NvEvent modeSwitch = 0;
    ASSERT_EQ(NvEventCreate(&modeSwitch, "ModeSwitch"), ENvOk);
    c->modeSwitchEvent = modeSwitch;
    SNvCommandData cmd{};
    cmd.code = Code("GO");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(NvEventWait(modeSwitch, 0), ENvOk);
    EXPECT_EQ(c->abortWord.load(), uint32_t{ENvAbortRun});
    NvEventDestroy(&modeSwitch);
}

struct HostLog {
    std::vector<std::string> actions;
};

TEST(NvFmCommand, RebootReachesOnlyTheHostAction) {
    HostLog host;
    SNvOsHostActions actions{};
    actions.reboot = [](void* user) {
        static_cast<HostLog*>(user)->actions.push_back("reboot");
        return true;
    };
    NvOsHostActionsSet(&actions, &host);
    nvtest::NvCoreTestContext c;
    SNvCommandData cmd{};
    cmd.code = Code("RUGH");
    EXPECT_EQ(Send(c, cmd), ENvOk);
    EXPECT_EQ(host.actions, std::vector<std::string>{"reboot"});
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(Send(c, cmd), ENvOk) << "without a host the command is only logged";
}

TEST(NvFmCommand, PlatformTypeSetsTheNavigationPlatform) {
    nvtest::NvCoreTestContext c;
    for (uint32_t platform : {1u, 0u}) {
        SNvCommandData cmd{};
        cmd.code = ENvCommandPlatformType;
        cmd.platform = platform;
        EXPECT_EQ(Send(c, cmd), ENvOk);
        EXPECT_EQ(c->pending.platformType, platform != 0 ? 2u : 0u);  // VEHICLE 2, PEDESTRIAN 0
        EXPECT_EQ(c->pendingCommand.load(), uint32_t{ENvCommandPlatformType});
    }
}

// ---- Request actions ------------------------------------------------------------------

// Aiding kinds on fakes: each records its clears and may be made to fail.
struct FakeKind {
    uint32_t clears = 0;
    NvStatus status = ENvOk;
};
FakeKind gKinds[12];
SNvAdmRecord* gAdm = nullptr;

NvStatus FakeGetTimeFmCommand(void*, SNvGpsTime* out) {
    *out = nvtest::At(1000);
    return ENvOk;
}
NvStatus FakeClear(void* record, uint32_t) {
    for (uint32_t i = 0; i < 12; ++i) {
        if (gAdm->kinds[i].activeData != record) continue;
        ++gKinds[i].clears;
        return gKinds[i].status;
    }
    return ENvInvalidArgument;
}

class RequestActions : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& k : gKinds) k = FakeKind{};
        adm = nvtest::NewAdmRecord();
        gAdm = adm.get();
        for (uint32_t id : {1u, 2u, 3u, 11u}) {
            ASSERT_EQ(NvAdmRegisterKind(adm.get(), id, "Fake", 16, FakeGetTimeFmCommand, nullptr,
                                        FakeClear, nullptr, nullptr, nullptr),
                      ENvOk);
        }
        ASSERT_EQ(NvAdmSetEnabledKinds(adm.get(), 0x407), ENvOk);
        predict.reset(static_cast<uint8_t*>(::operator new(NvPredictGetContextSize())));
        ASSERT_EQ(NvPredictInit(predict.get(), adm.get(), 30), ENvOk);
        c->admRecord = adm.get();
        c->predictedSatInfo = predict.get();
    }
    void TearDown() override {
        Info()->~SNvPredictedSatInfo();
        c->admRecord = nullptr;
        c->predictedSatInfo = nullptr;
    }
    SNvPredictedSatInfo* Info() { return reinterpret_cast<SNvPredictedSatInfo*>(predict.get()); }
    uint32_t Clears(uint32_t id) const { return gKinds[id - 1].clears; }

    struct Deleter {
        void operator()(uint8_t* p) const { ::operator delete(p); }
    };
    nvtest::NvCoreTestContext c;
    nvtest::AdmPtr adm;
    std::unique_ptr<uint8_t, Deleter> predict;
};

// Runs the clearing actions that a word's request bits ask for, in order.
uint32_t RunClears(SNvEngineContext* c, uint32_t bits) {
    uint32_t refresh = 0;
    if (bits & ENvRequestClearEphemeris) NvFmAidingClearEphemeris(c, &refresh);
    if (bits & ENvRequestClearAlmanac) NvFmAidingClearAlmanac(c, &refresh);
    if (bits & ENvRequestClearIonosphere) NvFmAidingClearIonosphere(c, &refresh);
    if (bits & ENvRequestClearTlm) NvFmAidingClearTlm(c, &refresh);
    return refresh;
}

TEST_F(RequestActions, ColdStartClearsEphemerisAndTlmFactoryAllFour) {
    struct Case {
        const char* word;
        uint32_t almanac, ephemeris, ionosphere, tlm;
        uint32_t refresh;
    };
    const Case kCases[] = {
        {"CS", 0, 1, 0, 1, 0xA | 0x400},
        {"FAC", 1, 1, 1, 1, 0xA | 0x1 | 0x4 | 0x400},
        {"SPD", 1, 0, 1, 1, 0x1 | 0x4 | 0x400},
        {"HS", 0, 0, 0, 0, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.word);
        for (auto& kind : gKinds) kind = FakeKind{};
        c->requestWord = 0;
        SNvCommandData cmd{};
        cmd.code = Code(k.word);
        ASSERT_EQ(Send(c, cmd), ENvOk);
        EXPECT_EQ(RunClears(c.get(), c->requestWord.load()), k.refresh);
        EXPECT_EQ(Clears(1), k.almanac);
        EXPECT_EQ(Clears(2), k.ephemeris);
        EXPECT_EQ(Clears(3), k.ionosphere);
        EXPECT_EQ(Clears(11), k.tlm);
    }
}

TEST_F(RequestActions, EphemerisClearEmptiesThePredictionCacheAndMarksPublishing) {
    const SNvGpsTime t = nvtest::At(100);
    ASSERT_EQ(NvPredictCacheSet(Info(), 5, 2.0e7, &t, 1), ENvOk);
    uint32_t refresh = 0x100;
    EXPECT_EQ(NvFmAidingClearEphemeris(c.get(), &refresh), ENvOk);
    EXPECT_EQ(refresh, 0x10Au);
    EXPECT_EQ(Info()->cache[5].source, 0u);
    uint32_t pending = 0;
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), 0xFFFF, &pending), ENvOk);
    EXPECT_EQ(pending, 0x2u);
    EXPECT_NE(c->aidingChanged.load() & 0x2u, 0u);
}

TEST_F(RequestActions, AFailingClearStillEmptiesTheCacheOnlyForEphemeris) {
    // A manager without the kinds: their records cannot be had, the clearings fail.
    c->admRecord = nvtest::NewAdmRecord().release();
    const SNvGpsTime t = nvtest::At(100);
    ASSERT_EQ(NvPredictCacheSet(Info(), 7, 2.0e7, &t, 1), ENvOk);
    uint32_t refresh = 0;
    EXPECT_NE(NvFmAidingClearEphemeris(c.get(), &refresh), ENvOk);
    EXPECT_EQ(Info()->cache[7].source, 0u) << "the cache goes whatever the clearing gave";
    EXPECT_EQ(refresh, 0xAu);
    refresh = 0;
    EXPECT_NE(NvFmAidingClearAlmanac(c.get(), &refresh), ENvOk);
    EXPECT_NE(NvFmAidingClearIonosphere(c.get(), &refresh), ENvOk);
    EXPECT_NE(NvFmAidingClearTlm(c.get(), &refresh), ENvOk);
    EXPECT_EQ(refresh, 0u) << "the others extend the mask only on success";
    nvtest::AdmDeleter{}(c->admRecord);
}

TEST_F(RequestActions, InitialPositionResetZeroesTheConfiguredPosition) {
    c->initialLatitude = 48.1;
    c->initialLongitude = 11.5;
    c->initialAltitude = 520.0;
    c->lastValidAltitude = 900.0;
    c->lastValidTime = nvtest::At(100);
    EXPECT_EQ(NvFmInitialPositionReset(c.get()), ENvOk);
    EXPECT_EQ(c->initialLatitude, 0.0);
    EXPECT_EQ(c->initialLongitude, 0.0);
    EXPECT_EQ(c->initialAltitude, 0.0);
    EXPECT_EQ(c->lastValidAltitude, 50.0);
    EXPECT_EQ(c->lastValidTime.week, 0);
}

TEST_F(RequestActions, NavResultsResetEmptiesHistoryAndCurrentResults) {
    c->navInfoCount = 4;
    c->navInfoHistory[3].result.fixState = 3;
    c->navSolution.fixState = 3;
    c->measurementSet.count = 5;
    c->snapRequest.predictedList.count = 6;
    EXPECT_EQ(NvFmNavResultsReset(c.get()), ENvOk);
    EXPECT_EQ(c->navInfoCount, 0);
    EXPECT_EQ(c->navInfoHistory[3].result.fixState, 0u);
    EXPECT_EQ(c->navSolution.fixState, 0u);
    EXPECT_EQ(c->measurementSet.count, 0);
    EXPECT_EQ(c->snapRequest.predictedList.count, 0);
}

// A cold start typed in: its bits' actions clear ephemeris and TLM, the
// initial time that the ephemeris clearing asks for, the navigation results
// and the first fix, and restart the capture reads; the kinds cleared are
// then published.
TEST_F(RequestActions, ColdStartBitsActedOnByTheStartUp) {
    c->requestWord = 0;
    SNvCommandData cmd{};
    cmd.code = Code("CS");
    ASSERT_EQ(Send(c, cmd), ENvOk);
    c->requestWord.fetch_and(~uint32_t{ENvRequestClearInitialTime});
    c->initialTime = nvtest::At(500);
    c->aidedFirstFixState = 4;
    c->aidedFirstFixPosition[0] = 4.3e6;
    c->navSolution.fixState = 3;
    c->navInactive = 0;
    c->readRestartMark = 0;
    uint32_t refresh = 0;
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(c->requestWord.load() & bit) || bit == ENvRequestNavRestart) continue;
        EXPECT_EQ(NvFmStartupRequestApply(c.get(), bit, &refresh), ENvOk) << std::hex << bit;
    }
    EXPECT_EQ(Clears(2), 1u);
    EXPECT_EQ(Clears(11), 1u);
    EXPECT_EQ(Clears(1), 0u) << "almanac kept";
    EXPECT_EQ(c->requestWord.load() & ENvRequestClearInitialTime,
              uint32_t{ENvRequestClearInitialTime});
    EXPECT_EQ(c->initialTime.week, 0) << "the clearing asked for is acted on in the same pass";
    EXPECT_EQ(c->aidedFirstFixState, 0u);
    EXPECT_EQ(c->aidedFirstFixPosition[0], 0.0);
    EXPECT_EQ(c->navSolution.fixState, 0u);
    EXPECT_EQ(c->navInactive.load(), 1u);
    EXPECT_EQ(c->readRestartMark.load(), 1u);
    EXPECT_EQ(refresh, 0x40Au);
    nvtest::NvSentMessages::Get().Clear();
    EXPECT_EQ(NvFmStartupAidingRestart(c.get(), refresh), ENvOk);
    uint32_t pending = 0xFFFF;
    ASSERT_EQ(NvAdmGetPublishPending(adm.get(), 0xFFFF, &pending), ENvOk);
    EXPECT_EQ(pending, 0u) << "the cleared kinds were published";
}

TEST_F(RequestActions, SensitivityBitsSetTheWorkingTracking) {
    c->pending.aidingDisable = 0x3;
    const struct {
        uint32_t bit, ultraHigh, aidingDisable;
    } cases[] = {{ENvRequestHighSensitivityOn, 1, 0x407}, {ENvRequestHighSensitivityOff, 0, 0x3}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.bit);
        c->working.trackingPeriod = 1;
        EXPECT_EQ(NvFmStartupRequestApply(c.get(), t.bit, nullptr), ENvOk);
        EXPECT_EQ(c->ultraHighSensitivity, t.ultraHigh);
        EXPECT_EQ(c->working.trackingPeriod, 10);
        EXPECT_EQ(c->working.aidingDisable, t.aidingDisable);
    }
}

}  // namespace
