// Keeping the front end alive: the recovery's steps in order for each fault
// that calls it (the stand-in's request log is the evidence), restarts with
// the divider hop, power modes and power-up, and the counter calibration.
#include <cmath>
#include <functional>

#include "NvAgpsHwFixture.h"
#include "NvTime.h"

namespace {

// A request the log must show: code, and words 0 and 1 when given.
struct Step {
    uint32_t code;
    int64_t w0 = -1;
    int64_t w1 = -1;
    const char* what = "";
};

class NvAgpsHwRecoveryTest : public NvAgpsHwFixture {
protected:
    void Up(const char* board) {
        if (hw_ != nullptr) NvAgpsHwDestroy(&hw_);
        NvxStandInReset();
        BringUpOn(board);
        NvxStandInClearLogs();
        log_.records.clear();
    }

    // Each step found after the one before, in order.
    static void ExpectInOrder(const std::vector<Step>& steps) {
        const auto log = NvxStandInRequests();
        size_t at = 0;
        for (const Step& s : steps) {
            bool found = false;
            for (; at < log.size() && !found; ++at) {
                found = log[at].code == s.code && (s.w0 < 0 || log[at].words[0] == s.w0) &&
                        (s.w1 < 0 || log[at].words[1] == s.w1);
            }
            EXPECT_TRUE(found) << "request " << s.code << " (" << s.what
                               << ") missing or out of order";
        }
    }

    static size_t Count(uint32_t code, int64_t w0 = -1) {
        size_t n = 0;
        for (const auto& r : NvxStandInRequests())
            n += r.code == code && (w0 < 0 || r.words[0] == w0);
        return n;
    }
};

const std::vector<Step> kAfterPowerUp = {
    {16, 0x080, -1, "read register 73"},
    {17, 0x08C, 16, "strobe register 76"},
    {18, -1, -1, "abort"},
    {6, -1, -1, "reset"},
    {16, 0x044, -1, "board name again"},
};

TEST_F(NvAgpsHwRecoveryTest, RecoveryRunsItsStepsInOrderForEachFault) {
    struct Case {
        const char* board;
        NvStatus cause;
        std::function<void()> fault;  // what the front end still suffers from
        NvStatus result;
        bool powerUpFails;
        bool modeTwo;  // request 5 with 2: only without a board that refuses it
    } cases[] = {
        {"ZELPA", ENvHwOverrun, [] { NvxStandInInjectOverrun(); }, ENvOk, false, false},
        {"NVX7600", ENvHwOverrun, [] { NvxStandInInjectOverrun(); }, ENvOk, true, false},
        {"ZELPA", ENvHwTimerRollUp, [] { NvxStandInCounterZero(1000); }, ENvHwTimerRollUp, false,
         false},
        {"ZELPA", ENvHwBusErrWatchdog, [] { NvxStandInWatchdog(true); }, ENvHwBusErrWatchdog, true,
         true},
        // The bus watchdog fired: the power-up cannot reach the board, the reset brings it back.
        {"ZELPA", ENvHwBusErrWatchdog, [] { NvxStandInTripWatchdog(); }, ENvOk, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.board << " after " << k.cause);
        Up(k.board);
        k.fault();
        uint32_t flags = 0;
        EXPECT_EQ(NvAgpsHwRecover(hw_, 0.0f, k.cause, 0, &flags), k.result) << Records();
        std::vector<Step> steps;
        if (std::string(k.board) == "ZELPA") steps.push_back({5, 1, -1, "power mode 1"});
        if (k.powerUpFails) {
            steps.push_back({7, -1, -1, "statistics: status before"});
            steps.push_back({11, -1, -1, "statistics"});
            steps.push_back({16, 0x044, -1, "board name"});
            for (int i = 0; i < 5; ++i) steps.push_back({17, 0x038, 0, "counter latch"});
        }
        steps.insert(steps.end(), kAfterPowerUp.begin(), kAfterPowerUp.end());
        if (k.result != ENvHwBusErrWatchdog)
            steps.push_back({17, 0x038, 0, "counter checked last"});
        ExpectInOrder(steps);
        EXPECT_EQ(Count(5, 2), k.modeTwo ? 1u : 0u) << "ZELPA and NVX7600 refuse power mode 2";
        EXPECT_EQ(Traces("a1w9"), 1u);
        EXPECT_EQ(Traces("a1w0"), 1u);
        EXPECT_EQ(Traces("a1w7"), k.powerUpFails ? 5u : 0u);
        EXPECT_EQ(hw_->hopIndex, 0u);
        NvxStandInWatchdog(false);
        NvAgpsHwDestroy(&hw_);
    }
}

TEST_F(NvAgpsHwRecoveryTest, AQuietRecoveryTracesNothingAndSkipsTheDiagnosticReads) {
    Up("ZELPA");
    NvxStandInWatchdog(true);
    uint32_t flags = 0;
    EXPECT_EQ(NvAgpsHwRecover(hw_, 0.0f, ENvHwOverrun, 1, &flags), ENvHwBusErrWatchdog);
    EXPECT_TRUE(log_.records.empty()) << Records();
    EXPECT_EQ(Count(17, 0x038), 0u) << "no counter reads";
    EXPECT_EQ(Count(6), 1u) << "the reset runs all the same";
    NvxStandInWatchdog(false);
}

TEST_F(NvAgpsHwRecoveryTest, RestartHopsThroughTheDividerSets) {
    struct Case {
        uint32_t maxHops;
        uint32_t hop;
        std::vector<uint32_t> sequence;
    } cases[] = {
        {3, 1, {1, 2, 3, 0, 1}}, {1, 1, {1, 0, 1}}, {5, 1, {1, 2, 3, 0}},
        {0, 1, {0, 0}},          {3, 0, {0, 0}},
    };
    Up("NVX7600");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "max " << k.maxHops << " hop " << k.hop);
        hw_->maxHops = k.maxHops;
        hw_->hopIndex = 0;
        for (uint32_t expected : k.sequence) {
            EXPECT_EQ(NvAgpsHwRestart(hw_, 0.0f, k.hop), 0);
            EXPECT_EQ(hw_->hopIndex, expected);
        }
    }
}

TEST_F(NvAgpsHwRecoveryTest, RestartReprogramsOnlyTheChipThatNeedsIt) {
    BringUpOn("NVX7600");
    const auto bringUpWords = Values(NvxStandInChipWords());
    ASSERT_EQ(bringUpWords.size(), 4u) << "the NVA1400's four words at divider set 0";
    hw_->maxHops = 2;
    hw_->hopIndex = 2;
    NvxStandInClearLogs();
    ASSERT_EQ(NvAgpsHwRestart(hw_, 0.0f, 1), 0);
    EXPECT_EQ(hw_->hopIndex, 0u);
    EXPECT_EQ(Values(NvxStandInChipWords()), bringUpWords) << "divider set 0 programmed again";
    NvAgpsHwDestroy(&hw_);

    Up("ZELPA");
    ASSERT_EQ(NvAgpsHwRestart(hw_, 0.0f, 0), 0);
    const auto log = NvxStandInRequests();
    ASSERT_EQ(log.size(), 1u) << "the reset only";
    EXPECT_EQ(log[0].code, 6u);
    NvxStandInFailRequestIo(6, 1);
    EXPECT_LT(NvAgpsHwRestart(hw_, 0.0f, 0), 0) << "a failing reset ends the restart";
}

// A restart of the NVA1400, a recovery and a power-up program the chip and the
// frequency registers again: with the drift the engine tuned the board for,
// whatever the request carries (0 in a built engine, the hot start's
// correction), and with no write of the bare clock on the way (the board takes
// register 5 off its whole clock, so each such write cost it the drift's worth
// of time). A power-up that programmed the request's drift left a retuned
// board's carriers the whole tuning off, and the next fix learnt it again.
TEST_F(NvAgpsHwRecoveryTest, ARestartKeepsTheDriftTheBoardIsTunedFor) {
    enum class Kind { restart, recovery, powerUp };
    struct Case {
        float tuned;
        float requested;
        uint32_t hop;
        Kind kind;
    };
    const Case cases[] = {{0.77f, 0.0f, 1, Kind::restart}, {-0.5f, 0.3f, 0, Kind::restart},
                          {0.0f, 0.5f, 1, Kind::restart},  {0.77f, 0.0f, 0, Kind::recovery},
                          {4.0f, 0.0f, 0, Kind::powerUp},  {-0.5f, 0.3f, 0, Kind::powerUp}};
    const uint32_t clockAddress = kNvAgpsHwRegisterMap[5].byteAddress;
    const uint32_t frequencyAddress = kNvAgpsHwRegisterMap[1].byteAddress;
    for (const Case& k : cases) {
        const char* what = k.kind == Kind::restart    ? ", restart"
                           : k.kind == Kind::recovery ? ", recovery"
                                                      : ", power-up";
        SCOPED_TRACE(testing::Message()
                     << "tuned " << k.tuned << ", requested " << k.requested << what);
        if (k.kind == Kind::powerUp) {
            // A chip on register-82 lines: the power-up brings the chip up again.
            Up("ZELPA");
            ASSERT_EQ(NvAgpsHwSetCsLine(hw_, "NVO3"), 0);
        } else {
            Up("NVX7600");
        }
        ASSERT_EQ(NvAgpsHwSetChannelRegs(hw_, k.tuned), 0);
        const uint32_t tunedClock = NvxStandInRegisterAt(clockAddress);
        const uint32_t tunedFrequency = NvxStandInRegisterAt(frequencyAddress);
        ASSERT_EQ(tunedClock, static_cast<uint32_t>(std::floor(
                                  (1.0 + k.tuned * 1e-6) * hw_->sampleClockHz * 10.0 + 0.5)));
        NvxStandInClearLogs();
        uint32_t flags = 0;
        if (k.kind == Kind::recovery) {
            NvAgpsHwRecover(hw_, k.requested, ENvHwOverrun, 1, &flags);
        } else if (k.kind == Kind::powerUp) {
            ASSERT_EQ(NvAgpsHwPowerUp(hw_, k.requested, &flags), 0);
        } else {
            ASSERT_EQ(NvAgpsHwRestart(hw_, k.requested, k.hop), 0);
        }
        size_t writes = 0;
        for (const SNvxRequestRecord& r : NvxStandInRequests()) {
            if (r.code != 17 || r.words[0] != clockAddress) continue;
            ++writes;
            EXPECT_EQ(r.words[1], tunedClock) << "register 5 write " << writes;
        }
        EXPECT_GE(writes, 1u) << "the restart programs register 5";
        EXPECT_EQ(NvxStandInRegisterAt(clockAddress), tunedClock);
        EXPECT_EQ(NvxStandInRegisterAt(frequencyAddress), tunedFrequency)
            << "the carriers stay tuned";
        EXPECT_FLOAT_EQ(NvAgpsHwChannelDrift(hw_), k.tuned);
    }
}

TEST_F(NvAgpsHwRecoveryTest, PowerModesAndPowerUp) {
    Up("NVX7600");
    EXPECT_EQ(NvAgpsHwSetPower(hw_, 1), ENvNotSupported);
    EXPECT_EQ(Count(5), 0u) << "refused before the request";
    uint32_t flags = 0;
    EXPECT_EQ(NvAgpsHwPowerUp(hw_, 0.0f, &flags), ENvNotSupported);

    Up("ZELPA");
    ASSERT_EQ(NvAgpsHwSetCsLine(hw_, "GPB3"), 0);
    EXPECT_EQ(NvAgpsHwPowerUp(hw_, 0.0f, &flags), 0);
    const auto log = NvxStandInRequests();
    ASSERT_EQ(log.size(), 1u) << "a chip on driver lines: request 5 with 1 and nothing else";
    EXPECT_EQ(log[0].code, 5u);
    EXPECT_EQ(log[0].words[0], 1u);
    EXPECT_EQ(NvAgpsHwAbortCapture(nullptr), ENvInvalidArgument);
    EXPECT_EQ(NvAgpsHwAbortCapture(hw_), 0);
}

TEST_F(NvAgpsHwRecoveryTest, CalibrationMeasuresTheHighResolutionCounterAgainstTheSampleCounter) {
    struct Case {
        uint32_t clockHz;
        uint64_t perfNs;   // the high-resolution counter's advance
        uint64_t samples;  // the sample counter's advance
        NvStatus status;
        uint64_t frequency;  // 0: unchanged
    } cases[] = {
        {16368000, 3686400, 16368000, 0, 3686400},
        {26000000, 1000000, 13000000, 0, 2000000},  // the configured clock, not 16.368 MHz
        {16368000, 1000000, 0, ENvInvalidArgument, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.clockHz << " Hz, " << k.samples << " samples");
        NvxStandInReset();
        BringUpOn("ZELPA", k.clockHz);
        NvTimeSetCounterFrequency(1000000000);
        ASSERT_EQ(NvAgpsHwClockReferenceStart(hw_), 0);
        const uint64_t before = NvxStandInCounter();
        clock_.Advance(k.perfNs);
        // The rest of the samples without the time passing.
        NvxStandInCounterStep(static_cast<int64_t>(k.samples) -
                              static_cast<int64_t>(NvxStandInCounter() - before));
        EXPECT_EQ(NvAgpsHwCalibrateCounterFrequency(hw_), k.status);
        // The counter frequency shows in the high-resolution seconds of a time text.
        char text[64];
        SNvGpsTime t{};
        t.week = 2190;
        NvTimeFormat(&t, NV_TIME_FORMAT_HI_RES, text, sizeof text);
        const double seconds = static_cast<double>(clock_.MonotonicNanos()) /
                               static_cast<double>(k.frequency != 0 ? k.frequency : 1000000000);
        char expected[32];
        std::snprintf(expected, sizeof expected, " %.3lf", seconds);
        EXPECT_STREQ(text, expected);
        NvAgpsHwDestroy(&hw_);
    }
    NvTimeSetCounterFrequency(0);
}

}  // namespace
