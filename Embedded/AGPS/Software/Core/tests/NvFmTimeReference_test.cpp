#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "NvCoreTestContext.h"
#include "NvErrorText.h"
#include "NvFm.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"

using nvtest::NvCoreTestContext;
using nvtest::NvSentMessages;

namespace {

class NvFmTimeReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { NvOsClockInstall(&clock_); }
    void TearDown() override {
        if (lent_ != nullptr) NvAgpsHwReleaseSnapBuffer(c_->hw, kNvAgpsSnapBufferSize, &lent_);
        NvOsClockInstall(nullptr);
    }
    // The board started and the snapshot buffer lent to the engine (given
    // back at the end of the test).
    void StartWithSnapBuffer() {
        {
            Ticker ticker(clock_);
            ASSERT_EQ(NvFmHardwareStart(c_.get()), ENvOk);
        }
        ASSERT_EQ(NvAgpsHwMapSnapBuffer(c_->hw, kNvAgpsSnapBufferSize, &lent_), ENvOk);
        c_->snapBuffer.pointer = static_cast<uint8_t*>(lent_);
    }
    // Capture starts the simulated board was asked for.
    static uint32_t CaptureStarts() {
        uint32_t n = 0;
        for (const auto& r : NvxStandInRequests()) n += r.code == ENvxStartCapture ? 1 : 0;
        return n;
    }
    // The reference: the counter now stands for GPS time (week, seconds, ns).
    void Reference(uint16_t week, uint32_t seconds, uint32_t ns) {
        uint64_t counter = 0;
        ASSERT_EQ(NvAgpsHwReadCounter(c_->hw, &counter), ENvOk);
        NvFmLastTimeReferenceSet(c_.get(),
                                 SNvTimeReferenceMark{counter, SNvGpsTime{week, seconds, ns}, 10});
    }
    // Keeps virtual time moving while a front-end restart may sleep on it.
    class Ticker {
    public:
        explicit Ticker(NvOsVirtualClock& clock)
            : thread_([this, &clock] {
                  // Only while someone sleeps or waits on it: a reader put off
                  // by a loaded machine must not find its ring overrun.
                  while (!done_.load()) {
                      if (clock.TimedWaiters() > 0) clock.AdvanceMillis(10);
                      std::this_thread::sleep_for(std::chrono::microseconds(200));
                  }
              }) {}
        ~Ticker() {
            done_ = true;
            thread_.join();
        }

    private:
        std::atomic<bool> done_{false};
        std::thread thread_;
    };
    NvOsVirtualClock clock_{1262304000LL * 1000000000LL, 5000000000ULL};
    NvCoreTestContext c_;
    void* lent_ = nullptr;
};

std::atomic<int> gSetTimeCalls{0};
bool SetTime(void*, const SNvCalendarTime*) {
    gSetTimeCalls.fetch_add(1);
    return true;
}

}  // namespace

TEST_F(NvFmTimeReferenceTest, SortByElevationIsStable) {
    SNvSatPredictionList list{};
    const uint16_t elevations[] = {10, 40, 40, 5};
    list.count = 4;
    for (int i = 0; i < 4; ++i) {
        list.entries[i].prn = static_cast<uint8_t>(i + 1);
        list.entries[i].elevation = elevations[i];
    }
    ASSERT_EQ(NvFmSatListSortByKey(&list), ENvOk);
    const uint8_t order[] = {2, 3, 1, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.entries[i].prn, order[i]) << i;
}

TEST_F(NvFmTimeReferenceTest, SingleSnapshotStartsOnThePeriodGrid) {
    struct Case {
        uint32_t ns;
        uint8_t periodTenths;
        float offset;
        uint32_t seconds, startNs;
    } cases[] = {
        {0, 10, 0.0f, 100, 680000000},          // next whole second + 0.68
        {600000000, 10, 0.0f, 101, 680000000},  // 0.68 is within the 0.1 s margin: one period on
        {0, 60, 0.5f, 102, 180000000},          // 6-s grid: 96 + 6.68 - 0.5 = 102.18
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ns);
        Reference(2000, 100, k.ns);
        c_->snapRequest.snapPeriodTenths = k.periodTenths;
        c_->snapRequest.timingOffsetS = k.offset;
        ASSERT_EQ(NvFmSnapScheduleSingle(c_.get()), ENvOk);
        EXPECT_EQ(c_->snapRequest.timeTag.week, 2000);
        EXPECT_EQ(c_->snapRequest.timeTag.seconds, k.seconds);
        EXPECT_NEAR(static_cast<double>(c_->snapRequest.timeTag.nanoseconds), k.startNs, 1000.0);
        const double delay =
            (k.seconds - 100.0) * 1000.0 + (k.startNs - static_cast<double>(k.ns)) / 1e6;
        EXPECT_NEAR(c_->snapRequest.startDelayMs, delay, 1.0);
    }
}

TEST_F(NvFmTimeReferenceTest, TimerRollUpDuringTimeTagIsMarkedAndNotified) {
    Reference(2000, 100, 0);
    c_->snapRequest.snapPeriodTenths = 10;
    NvxStandInCounterZero(1);  // the tag's latch reads 0
    EXPECT_EQ(NvFmSnapScheduleSingle(c_.get()), ENvHwTimerRollUp);
    EXPECT_EQ(c_->timerRollUpMark, 1u);
    const auto notices = NvSentMessages::Get().With(ENvCommKeyNotification);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, EAgpsErrClock);
}

TEST_F(NvFmTimeReferenceTest, TagUpdatesReferenceWhenAsked) {
    Reference(2000, 100, 0);
    c_->snapRequest.snapPeriodTenths = 10;
    c_->tagUpdatesReference = 1;
    ASSERT_EQ(NvFmSnapScheduleSingle(c_.get()), ENvOk);
    SNvTimeReferenceMark last{};
    NvFmTimeReferenceGet(c_.get(), nullptr, &last);
    EXPECT_EQ(last.counter, c_->snapRequest.timeTag.counter);
    EXPECT_EQ(last.time.seconds, c_->snapRequest.timeTag.seconds);
}

// A tracking snapshot on a board with a capture offset (20 ms on the
// NVX7600) starts that much earlier: its tag's time goes back with its
// counter. With the time kept, each capture was 20 ms late on its counter,
// and as the tag became the time reference, tracking at one snapshot a
// second slipped 20 ms a second (0.3 s, fixes 180 m off, in a minute).
TEST_F(NvFmTimeReferenceTest, ATrackingSnapshotOnABoardWithACaptureOffsetKeepsItsTime) {
    NvxStandInSetBoard(*NvxStandInKnownBoard("NVX7600"));
    {
        Ticker ticker(clock_);
        ASSERT_EQ(NvFmHardwareStart(c_.get()), ENvOk);
    }
    ASSERT_EQ(c_->boardNameDiffers, 1u);
    Reference(2000, 100, 0);
    SNvTimeReferenceMark origin{};
    NvFmTimeReferenceGet(c_.get(), nullptr, &origin);
    c_->snapRequest.snapPeriodTenths = 10;
    c_->snapRequest.snapTracking = 1;
    c_->tagUpdatesReference = 1;
    for (int snapshot = 1; snapshot <= 3; ++snapshot) {
        SCOPED_TRACE(snapshot);
        ASSERT_EQ(NvFmSnapScheduleSingle(c_.get()), ENvOk);
        const SNvAgpsHwTimeTag tag = c_->snapRequest.timeTag;
        EXPECT_EQ(c_->snapRequest.boardParam, 20u);
        EXPECT_EQ(tag.nanoseconds, 660000000u) << "0.68 s on the grid, 20 ms earlier";
        // Counter and time of the tag as the origin pairs them, in ms.
        const double counted = static_cast<double>(tag.counter - origin.counter) / 16368.0;
        const double elapsed = (tag.seconds - 100.0) * 1000.0 + tag.nanoseconds / 1e6;
        EXPECT_NEAR(counted, elapsed, 0.001);
        // The tracking solution makes the capture's tag the reference, from
        // which the next snapshot is tagged.
        NvFmLastTimeReferenceSet(
            c_.get(), SNvTimeReferenceMark{tag.counter,
                                           SNvGpsTime{tag.week, tag.seconds, tag.nanoseconds}, 1});
        clock_.AdvanceMillis(1000);
    }
}

TEST_F(NvFmTimeReferenceTest, MultiSnapshotSlotsFollowTheMaskBits) {
    Reference(2000, 100, 0);
    c_->boardNameDiffers = 1;
    c_->multiSnapSlotMask = 0x105;
    ASSERT_EQ(NvFmMultiSnapSchedule(c_.get()), ENvOk);
    const SNvSnapSchedule& s = c_->snapRequest.schedule;
    ASSERT_EQ(s.count, 3u);
    const uint8_t kinds[] = {0, 2, 8, 11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.kinds[i], kinds[i]) << i;
    EXPECT_EQ(s.periodsTenths[1], 60);
    EXPECT_DOUBLE_EQ(s.offsetsS[1], 0.72);
    EXPECT_DOUBLE_EQ(s.marginsS[0], 0.12) << "board flag 1 on another board";
    c_->multiSnapSlotMask = 0x10;  // slot 4: board flag 0
    ASSERT_EQ(NvFmMultiSnapSchedule(c_.get()), ENvOk);
    EXPECT_DOUBLE_EQ(c_->snapRequest.schedule.marginsS[0], 0.1);
    EXPECT_EQ(c_->snapRequest.schedule.kinds[1], 11);
}

// The hot start's plan: searches on the 6-s grid, its tracking captures on
// the 1-s grid its requests are aligned to. On a 3-s grid a start just after
// one waited up to 3 s for its first capture, and a start whose search found
// too little (an unknown drift) as long again for its next chance.
TEST_F(NvFmTimeReferenceTest, TheHotStartTracksOnTheWholeSecondsBetweenItsSearches) {
    Reference(2000, 100, 0);
    c_->multiSnapSlotMask = 0xC0;  // kinds 6 and 7
    ASSERT_EQ(NvFmMultiSnapSchedule(c_.get()), ENvOk);
    const SNvSnapSchedule& s = c_->snapRequest.schedule;
    ASSERT_EQ(s.count, 2u);
    const struct {
        uint8_t kind, period;
        uint32_t seconds;
    } want[] = {{6, 60, 102}, {7, 10, 100}};
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.kinds[i], want[i].kind);
        EXPECT_EQ(s.periodsTenths[i], want[i].period);
        EXPECT_EQ(s.timeTags[i].seconds, want[i].seconds);
        EXPECT_NEAR(s.timeTags[i].nanoseconds / 1e6, 680.0, 1.0) << "x.68 on the grid";
    }
}

TEST_F(NvFmTimeReferenceTest, CancelledReadIsForgivenOnce) {
    uint8_t* block = nullptr;
    NvxStandInFailRequest(ENvxRead, ENvOperationCanceled, 3);
    EXPECT_EQ(NvFmSnapReadBlock(c_.get(), 100, &block, nullptr, 1), ENvOk);
    EXPECT_EQ(c_->readRestartMark, 1u);
    EXPECT_EQ(NvFmSnapReadBlock(c_.get(), 100, &block, nullptr, 2), ENvOperationCanceled);
    c_->readRestartMark = 0;
    EXPECT_EQ(NvFmSnapReadBlock(c_.get(), 100, &block, nullptr, 3), ENvOk)
        << "forgiven again once the mark is clear";
}

TEST_F(NvFmTimeReferenceTest, SearchOption) {
    struct Case {
        uint16_t length;
        uint32_t saved, invalid, option;
    } cases[] = {{64, 0, 0, 9},  {64, 1, 0, 9},  {128, 0, 0, 9},
                 {128, 1, 0, 0}, {256, 0, 0, 0}, {64, 0, 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.length << " " << k.saved << " " << k.invalid);
        c_->snapRequest.processLengthMs = k.length;
        c_->searchListSaved = k.saved;
        c_->driftInvalid = k.invalid;
        uint32_t option = 77;
        ASSERT_EQ(NvFmSearchOptionForSnap(c_.get(), &option), ENvOk);
        EXPECT_EQ(option, k.option);
    }
}

TEST_F(NvFmTimeReferenceTest, DriftForSearch) {
    const SNvGpsTime stamp{2000, 0, 0};
    struct Case {
        uint32_t known, invalid;
        SNvGpsTime stampTime, at;
        float drift;
    } cases[] = {
        {0, 0, stamp, {2010, 0, 0}, 4.3f},      // nothing known: the three errors
        {1, 1, {0, 0, 0}, {2010, 0, 0}, 4.3f},  // invalid without a stamp
        {1, 0, stamp, {1999, 0, 0}, 2.0f},      // before the stamp: ageing
        {1, 0, stamp, {2052, 0, 0}, 2.0f},      // one year of ageing
        {1, 0, stamp, {2026, 0, 0}, 1.0f},      // half a year
    };
    for (const Case& k : cases) {
        c_->driftKnown = k.known;
        c_->driftInvalid = k.invalid;
        c_->calibrationTime = k.stampTime;
        float drift = 0;
        ASSERT_EQ(NvFmDriftForSearch(c_.get(), &drift, &k.at), ENvOk);
        EXPECT_NEAR(drift, k.drift, 1e-5);
    }
    const SNvGpsTime same{2000, 5, 0};
    EXPECT_EQ(NvFmGpsTimeDiffScaled(c_.get(), &same, &same), 0.0f);
}

TEST_F(NvFmTimeReferenceTest, HardwareEvents) {
    struct Case {
        int32_t code;
        bool recoverFails;
        NvStatus result;
        const char* status;  // null: none sent
        uint32_t abort;
        bool watchdogTripped = false;  // the board's bus watchdog fired before the report
    } cases[] = {
        {ENvHwOverrun, false, ENvOk, "Handle Overrun !", 0},
        {-5, false, ENvOk, "Handle WatchDog !", 0},
        {ENvHwTimerRollUp, false, ENvAborted, "Handle WatchDog !", 1},  // always restarts
        {ENvHwOverrun, true, ENvAborted, "Handle Overrun !", 1},
        // The recovery's reset brings the bus back: recovered in place, the flow goes on.
        {ENvHwBusErrWatchdog, false, ENvOk, "Handle WatchDog !", 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        NvSentMessages::Get().Clear();
        c_->abortWord = ENvAbortRun;
        c_->hwEventMark = 0;
        c_->readRestartMark = 0;
        // The recovery's closing counter check reads 0: the recovery fails.
        NvxStandInCounterZero(k.recoverFails ? 1 : 0);
        if (k.watchdogTripped) NvxStandInTripWatchdog();
        Ticker ticker(clock_);
        EXPECT_EQ(NvFmHardwareEventReport(c_.get(), k.code), k.result);
        EXPECT_EQ(c_->hwEventMark, 1u);
        EXPECT_EQ(c_->abortWord.load(), k.abort);
        const auto texts = NvSentMessages::Get().With(ENvCommKeyStatus);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, k.status);
    }
    // With the read-restart mark set nothing is told.
    NvSentMessages::Get().Clear();
    c_->readRestartMark = 1;
    Ticker ticker(clock_);
    EXPECT_EQ(NvFmHardwareEventReport(c_.get(), ENvHwOverrun), ENvOk);
    EXPECT_TRUE(NvSentMessages::Get().With(ENvCommKeyStatus).empty());
    EXPECT_EQ(c_->readRestartMark, 0u);
}

TEST_F(NvFmTimeReferenceTest, RestartLatchesTheEngineTime) {
    SNvGpsTime before{};
    NvOsTimeNow(&before);
    {
        Ticker ticker(clock_);
        ASSERT_EQ(NvFmHardwareRestart(c_.get()), ENvOk);
    }
    SNvTimeReference ref{};
    SNvTimeReferenceMark last{};
    NvFmTimeReferenceGet(c_.get(), &ref, &last);
    SNvGpsTime now{};
    NvOsTimeNow(&now);
    EXPECT_GE(ref.time.seconds, before.seconds);
    EXPECT_LE(ref.time.seconds, now.seconds);
    EXPECT_EQ(ref.uncertainty.nanoseconds, 100000000u);
    EXPECT_EQ(last.uncertaintyMs, 100u);
    EXPECT_EQ(last.counter, (static_cast<uint64_t>(ref.counterHigh) << 32) | ref.counterLow);
}

// A restart (a wake from standby, a timer roll-up) brings the board up
// afresh: it must come back tuned for the drift the engine tuned it for.
TEST_F(NvFmTimeReferenceTest, ARestartKeepsTheDriftTheBoardIsTunedFor) {
    for (const float tuned : {0.5f, -0.77f, 0.0f}) {
        SCOPED_TRACE(tuned);
        ASSERT_EQ(NvAgpsHwSetChannelRegs(c_->hw, tuned), ENvOk);
        c_->snapRequest.snapDrift = 0.25f;
        {
            Ticker ticker(clock_);
            ASSERT_EQ(NvFmHardwareRestart(c_.get()), ENvOk);
        }
        EXPECT_FLOAT_EQ(NvAgpsHwChannelDrift(c_->hw), tuned);
    }
}

TEST_F(NvFmTimeReferenceTest, ReferenceSettersAndRestore) {
    EXPECT_EQ(NvFmTimeReferenceSet(nullptr, 0, 0, 0, 0, 0, 0), ENvInvalidArgument);
    EXPECT_EQ(NvFmTimeReferenceSet(c_.get(), 5, 1, 2000, 10, 20, 1500), ENvOk);
    SNvTimeReference ref{};
    NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
    EXPECT_EQ(ref.counterHigh, 1u);
    EXPECT_EQ(ref.uncertainty.seconds, 1u);
    EXPECT_EQ(ref.uncertainty.nanoseconds, 500000000u);
    NvFmTimeReferenceSetFine(c_.get(), 5, 1, 2000, 10, 20, 7);
    NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
    EXPECT_EQ(ref.uncertainty.nanoseconds, 7000u);
    EXPECT_EQ(NvFmTimeReferenceForce(c_.get(), 9, 0, 2001, 1, 2), ENvFatalError);
    EXPECT_EQ(c_->abortWord.load(), uint32_t{ENvAbortFlow});
    NvFmLastTimeReferenceSet(c_.get(), SNvTimeReferenceMark{77, SNvGpsTime{2002, 3, 4}, 50});
    c_->abortWord = ENvAbortRun;
    EXPECT_EQ(NvFmTimeReferenceRestore(c_.get()), ENvOk);
    NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
    EXPECT_EQ(ref.counterLow, 77u);
    EXPECT_EQ(ref.time.week, 2002);
    EXPECT_EQ(ref.uncertainty.nanoseconds, 1000000u);
    EXPECT_EQ(c_->abortWord.load(), uint32_t{ENvAbortFlow});
    NvFmTimeInvalidate(c_.get());
    EXPECT_EQ(c_->timeClass.load(), uint32_t{ENvTimeClassUnknown});
}

TEST_F(NvFmTimeReferenceTest, SetSystemTimeMovesTheEngineClockAndAsksTheHost) {
    SNvOsHostActions actions{};
    actions.set_system_time = SetTime;
    NvOsHostActionsSet(&actions, nullptr);
    gSetTimeCalls = 0;
    for (uint32_t update : {0u, 1u}) {
        c_->updateSystemTime = update;
        // Near the virtual clock's own time: the OS layer keeps the engine
        // clock's offset in single precision.
        const SNvGpsTime t{1566, 5000, 0};
        ASSERT_EQ(NvFmSetSystemTime(c_.get(), &t, 40), ENvOk);
        SNvGpsTime now{};
        NvOsTimeNow(&now);
        EXPECT_EQ(now.week, 1566);
        EXPECT_NEAR(now.seconds, 5000.0, 1.0);
        SNvTimeReferenceMark last{};
        NvFmTimeReferenceGet(c_.get(), nullptr, &last);
        EXPECT_EQ(last.uncertaintyMs, 40u);
        EXPECT_EQ(last.time.seconds, 5000u);
        EXPECT_EQ(gSetTimeCalls.load(), static_cast<int>(update))
            << "the host sets its clock only when asked";
    }
    NvOsHostActionsSet(nullptr, nullptr);
    NvOsTimeDeltaSet(0.0);
}

TEST_F(NvFmTimeReferenceTest, TimeRequestCarriesTheUncertainty) {
    ASSERT_EQ(NvFmRequestTime(c_.get()), ENvOk);
    const auto sent = NvSentMessages::Get().With(kNvCommTimeRequest);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].time.uncertaintyMs, 750.0);
    EXPECT_EQ(NvFmRequestTime(nullptr), ENvInvalidArgument);
}

namespace {
NvStatus PrepareFails(SNvEngineContext*) {
    return -7;
}
NvStatus PrepareTwo(SNvEngineContext* c) {
    c->snapRequest.predictedList.count = 2;
    c->snapRequest.predictedList.entries[0] = SNvSatPrediction{4, 0, 0, 0.0f, 0.0f, 100, 0};
    c->snapRequest.predictedList.entries[1] = SNvSatPrediction{9, 0, 0, 0.0f, 0.0f, 900, 0};
    return ENvOk;
}
}  // namespace

TEST_F(NvFmTimeReferenceTest, SnapRequestPreparesSortsAndStartsTheCapture) {
    struct Case {
        const char* name;
        PFNvSnapPrepare prepare;
        int32_t captureFault;
        NvStatus result;
        uint32_t captures;  // capture starts asked of the front end
        int32_t notice;     // 0: none
    } cases[] = {
        {"prepared", PrepareTwo, 0, ENvOk, 1, 0},
        {"preparation fails", PrepareFails, 0, -7, 0, 0},
        {"capture refused", PrepareTwo, -3, -3, 1, EAgpsErrSnap},
    };
    ASSERT_NO_FATAL_FAILURE(StartWithSnapBuffer());
    c_->snapBuffer.pointer =
        static_cast<uint8_t*>(lent_) + 1;  // not aligned: the start rounds it up
    c_->snapRequest.snapLengthMs = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NvSentMessages::Get().Clear();
        Reference(2000, 100, 0);
        c_->snapshotKind = ENvSnapSingle;
        c_->snapRequest.snapPeriodTenths = 10;
        c_->snapRequest.predictedList = SNvSatPredictionList{};
        if (k.captureFault != 0) NvxStandInFailRequest(ENvxStartCapture, k.captureFault, 1);
        const uint32_t before = CaptureStarts();
        EXPECT_EQ(NvFmSnapRequest(c_.get(), 1, k.prepare), k.result);
        EXPECT_EQ(CaptureStarts() - before, k.captures);
        if (k.prepare == PrepareTwo) {
            EXPECT_EQ(c_->snapRequest.predictedList.entries[0].prn, 9) << "highest first";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(c_->snapData) % 32, 0u) << "aligned snap buffer";
        }
        const auto notices = NvSentMessages::Get().With(ENvCommKeyNotification);
        ASSERT_EQ(notices.size(), k.notice ? 1u : 0u);
        if (k.notice) {
            EXPECT_EQ(notices[0].code, k.notice);
        }
    }
    NvAgpsHwAbortCapture(c_->hw);
}

TEST_F(NvFmTimeReferenceTest, CaptureRequestFollowsTheSnapshotKind) {
    SNvSnapRequest r{};
    r.snapLengthMs = 256;
    r.timeTag.counter = 0x123456789ULL;
    r.predictedList.count = 20;  // more than the board's channels
    r.channels[3].ncoWord = 77;
    struct Case {
        uint8_t tracking;
        uint8_t mode;
        uint16_t channels;
        uint32_t statusFlag;
    } cases[] = {{1, 1, kNvAgpsHwMaxChannels, 1}, {0, 0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.tracking));
        r.snapTracking = k.tracking;
        const SNvAgpsHwCaptureRequest out = NvFmCaptureRequest(r);
        EXPECT_EQ(out.mode, k.mode);
        EXPECT_EQ(out.lengthMs, 256u);
        EXPECT_EQ(out.continuationMs, 0u);
        EXPECT_EQ(out.startCount, 0x123456789ULL) << "the capture starts at the tagged counter";
        EXPECT_EQ(out.channelCount, k.channels);
        EXPECT_EQ(out.channelStatusFlag, k.statusFlag);
        EXPECT_EQ(out.channels[3].ncoWord, k.channels != 0 ? 77u : 0u);
        EXPECT_NE(out.rateFactor, 0) << "the channel set-up divides by it";
    }
}

// A flow that plans its own channel records gives their layout, which the
// detection reads the capture with: the board is programmed with it, not
// with the predicted list's size.
TEST_F(NvFmTimeReferenceTest, ChannelCaptureTakesTheLayoutItsFlowPlanned) {
    SNvSnapRequest r{};
    r.snapTracking = 1;
    r.predictedList.count = 10;
    struct Case {
        const char* name;
        uint16_t channelCount;
        uint8_t taps, subBlockMs;
        uint16_t channels;
        uint8_t slots, rate;
    } cases[] = {
        {"no layout: the predicted list, 15 taps, 1 ms", 0, 0, 0, 10, 15, 1},
        {"hot start's confirmation: 4 records of 15 taps, 2 ms", 4, 15, 2, 4, 15, 2},
        {"tracking's narrow windows with fillers", 13, 9, 2, 13, 9, 2},
        {"more records than the board has", 20, 15, 2, kNvAgpsHwMaxChannels, 15, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        r.channelCount = k.channelCount;
        r.tapsPerChannel = k.taps;
        r.subBlockMs = k.subBlockMs;
        const SNvAgpsHwCaptureRequest out = NvFmCaptureRequest(r);
        EXPECT_EQ(out.channelCount, k.channels);
        EXPECT_EQ(out.slotsPerChannel, k.slots);
        EXPECT_EQ(out.rateFactor, k.rate);
    }
}

// The reads after a raw capture's start count in its blocks, or in one piece
// when it has none: the single-read waits take the whole snapshot from its
// first sample, the aided cold start its 256-ms blocks. (The read size was
// never set: a single read of a 512-ms snapshot came back 256 ms in.) A
// channel capture keeps the board's own reads.
TEST_F(NvFmTimeReferenceTest, ARawCaptureSetsTheReadSizeOfItsBlocksOrOfItsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartWithSnapBuffer());
    struct Case {
        const char* name;
        uint8_t tracking;
        uint32_t snapMs, blockMs;
        int32_t readSizeBytes;  // -1: none set
    } cases[] = {
        {"single raw snapshot", 0, 512, 0, 512 * 256},
        {"streamed raw snapshot", 0, 3072, 256, 256 * 256},
        {"channel capture", 1, 512, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Reference(2000, 100, 0);
        c_->snapRequest = SNvSnapRequest{};
        c_->snapRequest.snapTracking = k.tracking;
        c_->snapRequest.snapLengthMs = k.snapMs;
        c_->snapRequest.processLengthMs = k.snapMs;
        c_->snapRequest.blockLengthMs = k.blockMs;
        c_->snapRequest.snapPeriodTenths = 1;
        c_->snapshotKind = ENvSnapSingle;
        NvxStandInClearLogs();
        ASSERT_EQ(NvFmSnapRequest(c_.get(), 1, PrepareTwo), ENvOk);
        int32_t size = -1;
        bool started = false;
        for (const auto& r : NvxStandInRequests()) {
            started = started || r.code == ENvxStartCapture;
            if (started && r.code == ENvxSetReadSize) size = static_cast<int32_t>(r.words[0]);
        }
        EXPECT_TRUE(started);
        EXPECT_EQ(size, k.readSizeBytes);
        NvAgpsHwAbortCapture(c_->hw);
    }
}

// A planned capture starts at its own slot's tag, whatever an earlier
// capture left in the request; the flows' capture tag follows it.
TEST_F(NvFmTimeReferenceTest, PlannedCaptureStartsAtItsSlotAndSetsTheCaptureTag) {
    ASSERT_NO_FATAL_FAILURE(StartWithSnapBuffer());
    Reference(2000, 100, 0);
    c_->multiSnapSlotMask = (1u << 0) | (1u << 7);
    ASSERT_EQ(NvFmMultiSnapSchedule(c_.get()), ENvOk);
    const SNvSnapSchedule& plan = c_->snapRequest.schedule;
    ASSERT_EQ(plan.kinds[1], 7);
    c_->snapRequest.snapLengthMs = 100;
    c_->snapRequest.timeTag = SNvAgpsHwTimeTag{1, 2000, 1, 0};  // a stale tag
    c_->snapshotKind = 7;
    ASSERT_EQ(NvFmSnapRequest(c_.get(), 1, PrepareTwo), ENvOk);
    EXPECT_EQ(c_->snapRequest.timeTag.counter, plan.timeTags[1].counter);
    EXPECT_EQ(c_->snapRequest.timeTag.seconds, plan.timeTags[1].seconds);
    EXPECT_EQ(c_->snapRequest.timeTag.nanoseconds, plan.timeTags[1].nanoseconds);
    EXPECT_EQ(c_->flowInputs.captureTag.counter, plan.timeTags[1].counter);
    EXPECT_EQ(c_->flowInputs.captureTag.seconds, plan.timeTags[1].seconds);
    NvAgpsHwAbortCapture(c_->hw);
}

// The download's and the hand-over-word search's captures are longer than the
// snap buffer: they run on in a ring of whole blocks, and each block a flow
// reads comes back whole, in one piece, once the board has recorded all of
// it. (The whole capture was asked to fit the buffer, so the board refused
// to start; and a flow's block index was taken for the board's 1-KiB block.)
// A streamed capture that fits is read block by block too: the subframe
// download while tracking read its whole 5.3-s capture as its first block
// and timed out; its short last block came back a whole block early.
TEST_F(NvFmTimeReferenceTest, AStreamedChannelCaptureLongerThanTheBufferRunsOnInWholeBlocks) {
    NvxStandInReset();  // its counter runs on this test's clock
    ASSERT_NO_FATAL_FAILURE(StartWithSnapBuffer());
    struct Case {
        const char* name;
        uint32_t snapMs, blockMs, channels, subBlockMs;
        bool continuous;
    } cases[] = {
        {"subframe capture, 512-ms blocks (the ring's end splits some)", 6220, 512, 8, 1, true},
        {"hand-over-word capture, 1024-ms blocks", 13312, 1024, 8, 1, true},
        {"short subframe capture fits the buffer", 3072, 512, 8, 1, false},
        {"download while tracking fits the buffer", 5320, 512, 9, 2, false},
        {"download while tracking of 12 channels", 5320, 512, 12, 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint32_t kChannels = k.channels;
        const uint32_t kBytesPerMs = kChannels * 15 * 2 / k.subBlockMs;
        Reference(2000, 100, 0);
        c_->snapRequest = SNvSnapRequest{};
        SNvSnapRequest& r = c_->snapRequest;
        r.snapTracking = 1;
        r.snapLengthMs = k.snapMs;
        r.blockLengthMs = k.blockMs;
        r.processLengthMs = 512;
        r.snapPeriodTenths = 1;
        r.channelCount = kChannels;
        r.tapsPerChannel = 15;
        r.subBlockMs = static_cast<uint8_t>(k.subBlockMs);
        for (uint32_t i = 0; i < kChannels; ++i) r.channels[i].prn = static_cast<uint8_t>(i + 1);
        c_->snapshotKind = ENvSnapSingle;
        // Bytes the board never wrote keep this pattern; it writes zeros here.
        std::memset(lent_, 0xA5, kNvAgpsSnapBufferSize);
        ASSERT_EQ(NvFmSnapRequest(c_.get(), 1, nullptr), ENvOk);
        const SNvAgpsHwCaptureRequest& q = c_->captureRequest;
        if (k.continuous) {
            EXPECT_EQ(q.lengthMs % k.blockMs, 0u) << "a ring of whole blocks";
            EXPECT_EQ(q.lengthMs + q.continuationMs, k.snapMs);
            EXPECT_LE(q.lengthMs * kBytesPerMs + k.blockMs * kBytesPerMs, kNvAgpsSnapBufferSize);
        } else {
            EXPECT_EQ(q.continuationMs, 0u);
            EXPECT_EQ(q.lengthMs, k.snapMs);
        }
        const uint64_t start = r.timeTag.counter;
        const uint32_t blocks = (k.snapMs + k.blockMs - 1) / k.blockMs;
        const uint8_t* end = static_cast<const uint8_t*>(lent_) + kNvAgpsSnapBufferSize;
        Ticker ticker(clock_);
        for (uint32_t b = 0; b < blocks; ++b) {
            SCOPED_TRACE(b);
            uint8_t* block = nullptr;
            ASSERT_EQ(NvFmSnapReadBlock(c_.get(), 5000, &block, nullptr, b), ENvOk);
            uint64_t now = 0;
            ASSERT_EQ(NvAgpsHwReadCounter(c_->hw, &now), ENvOk);
            const uint32_t blockMs = std::min(k.blockMs, k.snapMs - b * k.blockMs);
            EXPECT_GE(static_cast<double>(now - start) / 16368.0, b * k.blockMs + blockMs)
                << "the read waits for the whole block";
            ASSERT_NE(block, nullptr);
            const uint32_t bytes = blockMs * kBytesPerMs;
            ASSERT_LE(block + bytes, end);
            if (!k.continuous) {
                EXPECT_EQ(block, c_->snapData + b * k.blockMs * kBytesPerMs)
                    << "the block's own bytes";
            }
            if (k.continuous && b * k.blockMs < q.lengthMs) {
                EXPECT_EQ(block, c_->snapData + b * k.blockMs * kBytesPerMs)
                    << "the ring's first turn";
            }
            uint32_t unwritten = 0;
            for (uint32_t i = 0; i < bytes; ++i) unwritten += block[i] == 0xA5 ? 1 : 0;
            EXPECT_EQ(unwritten, 0u) << "every byte of the block comes from the board";
        }
        NvAgpsHwAbortCapture(c_->hw);
    }
}

// With ten channels the hand-over-word capture's ring holds one 1024-ms block
// and four board blocks more, so the board writes over a block's first bytes
// about 14 ms after its last ones. A reader that wakes late, as on a loaded
// machine or in fast playback, took the block only once its last board block
// was in: every block overran, and each new capture overran the same way.
TEST_F(NvFmTimeReferenceTest, AStreamedBlockAsLongAsTheRingSurvivesAReaderThatWakesLate) {
    NvxStandInReset();  // its counter runs on this test's clock
    ASSERT_NO_FATAL_FAILURE(StartWithSnapBuffer());
    constexpr uint32_t kChannels = 10, kSnapMs = 13312, kBlockMs = 1024, kBytesPerMs = 300;
    Reference(2000, 100, 0);
    c_->snapRequest = SNvSnapRequest{};
    SNvSnapRequest& r = c_->snapRequest;
    r.snapTracking = 1;
    r.snapLengthMs = kSnapMs;
    r.blockLengthMs = kBlockMs;
    r.processLengthMs = 512;
    r.snapPeriodTenths = 1;
    r.channelCount = kChannels;
    r.tapsPerChannel = 15;
    r.subBlockMs = 1;
    for (uint32_t i = 0; i < kChannels; ++i) r.channels[i].prn = static_cast<uint8_t>(i + 1);
    c_->snapshotKind = ENvSnapSingle;
    std::memset(lent_, 0xA5, kNvAgpsSnapBufferSize);
    ASSERT_EQ(NvFmSnapRequest(c_.get(), 1, nullptr), ENvOk);
    ASSERT_EQ(c_->captureRequest.lengthMs, kBlockMs) << "a ring of one block";

    constexpr uint32_t kBlocks = 4;
    std::vector<NvStatus> results;
    std::vector<uint32_t> unwritten;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (uint32_t b = 0; b < kBlocks; ++b) {
            uint8_t* block = nullptr;
            results.push_back(NvFmSnapReadBlock(c_.get(), 5000, &block, nullptr, b));
            uint32_t n = 0;
            for (uint32_t i = 0; block != nullptr && i < kBlockMs * kBytesPerMs; ++i)
                n += block[i] == 0xA5 ? 1 : 0;
            unwritten.push_back(n);
        }
        done = true;
    });
    // Lockstep, except that each wake of the reader comes 20 ms after its time.
    constexpr uint64_t kLateNs = 20'000'000;
    for (;;) {
        uint64_t next = kNvOsNoDeadline;
        while (!done.load()) {
            next = clock_.NextDeadline();
            if (next != kNvOsNoDeadline && next > clock_.MonotonicNanos()) break;
            std::this_thread::yield();
        }
        if (done.load()) break;
        clock_.Advance(next - clock_.MonotonicNanos() + kLateNs);
    }
    reader.join();
    NvAgpsHwAbortCapture(c_->hw);
    EXPECT_EQ(results, std::vector<NvStatus>(kBlocks, ENvOk));
    EXPECT_EQ(unwritten, std::vector<uint32_t>(kBlocks, 0u)) << "every byte from the board";
}
