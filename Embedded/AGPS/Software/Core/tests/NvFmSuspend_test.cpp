// The wake-up and time-change notifications and the standby exit, on a bare
// context with the simulated board and the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "NvCoreTestContext.h"
#include "NvFmCompanions.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"
#include "../../../../../NVCommon/tests/support/NvInstantClock.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"

namespace {

using nvtest::NvCoreTestContext;

// Flattens week, seconds and nanoseconds into one double. At week 2000 the sum is about 1.2e9 s,
// where neighbouring doubles lie about 0.24 µs apart, so equal results do not prove equal
// nanoseconds.
double Seconds(const SNvGpsTime& t) {
    return t.week * 604800.0 + t.seconds + t.nanoseconds * 1e-9;
}

// rfind with start 0 can match only at the beginning of a record. A prefix without its closing
// comma also takes in longer numbers: "aD7,1" would count "aD7,10" too.
int Count(const NvLogSinkCapture& log, const std::string& prefix) {
    int n = 0;
    for (const auto& r : log.records) n += r.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Members are built in this order and destroyed in reverse, so the context is created after the
// clock and the log capture and is gone before either of them.
class NvFmSuspendTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        // The delta calls take no context, so a fresh context does not reset them. They are zeroed
        // here and again in TearDown to keep one test's offsets out of the next.
        NvTimeDeltaSet(0.0);
        NvTimeDeltaSaveSet(0.0);
        NvTimeRtcDeltaSet(0.0);
        ASSERT_EQ(NvEventCreate(&modeSwitch_, "ModeSwitch"), ENvOk);
        // The context only borrows this handle; the fixture creates and destroys the event.
        c_->modeSwitchEvent = modeSwitch_;
    }
    void TearDown() override {
        // Cleared before the destroy, so the context never holds the handle of a destroyed event.
        c_->modeSwitchEvent = 0;
        NvEventDestroy(&modeSwitch_);
        NvTimeDeltaSet(0.0);
        NvTimeDeltaSaveSet(0.0);
        NvTimeRtcDeltaSet(0.0);
    }
    NvInstantClock clock_;
    NvLogSinkCapture log_;
    NvCoreTestContext c_;
    NvEvent modeSwitch_ = 0;
};

TEST_F(NvFmSuspendTest, WakeupMarksTheEngineSuspendedAndEndsTheFlow) {
    // Deltas moved since they were kept: the wake-up goes back to the kept ones.
    NvTimeDeltaSaveSet(5.0);
    // The current delta is now 100 and the kept one 5; the wake-up has to bring back 5.
    NvTimeDeltaSet(100.0);
    NvTimeRtcDeltaSet(1.0);
    // The add moves the RTC delta from 1.0 to 3.0. The check below expects 1.0 again, the value
    // last set rather than the sum.
    NvTimeRtcDeltaAdd(2.0);
    ASSERT_EQ(NvAgpsHwSetSuspended(c_->hw, 1), ENvOk);
    const SNvAgpsHwTimeTag reference{};
    SNvAgpsHwTimeTag tag{};
    // Proves that the suspension took hold; otherwise the same read succeeding after the wake-up
    // would show nothing.
    ASSERT_NE(NvAgpsHwGetGpsTime(c_->hw, &reference, &tag), ENvOk)
        << "a suspended board gives no time";
    // A request already pending. The exact comparison below shows that the wake-up adds its bits
    // to the word instead of overwriting it.
    c_->requestWord = ENvRequestClearAlmanac;
    c_->navInactive = 0;

    EXPECT_EQ(NvFmOnDeviceWakeup(c_.get()), ENvOk);

    EXPECT_NE(c_->engineState.load() & ENvEngineSuspended, 0u);
    EXPECT_EQ(c_->requestWord.load(),
              uint32_t{ENvRequestClearAlmanac | ENvRequestStandby | ENvRequestClearNavHistory});
    EXPECT_EQ(c_->abortWord.load(), static_cast<uint32_t>(ENvAbortFlow));
    EXPECT_EQ(c_->hwSuspended.load(), 1u);
    EXPECT_EQ(c_->navInactive.load(), 1u) << "results stop being published";
    EXPECT_EQ(c_->standbySeen.load(), 1u);
    EXPECT_EQ(c_->readRestartMark.load(), 1u);
    EXPECT_TRUE(log_.Traced("aDg"));
    double delta = 0.0, rtc = 0.0;
    NvTimeDeltaGet(&delta);
    NvTimeRtcDeltaGet(&rtc);
    EXPECT_DOUBLE_EQ(delta, 5.0);
    EXPECT_DOUBLE_EQ(rtc, 1.0);
    EXPECT_GE(NvAgpsHwGetGpsTime(c_->hw, &reference, &tag), ENvOk)
        << "the board's suspended flag is cleared";
    // With a timeout of 0 the wait can succeed only if the event is already signalled.
    EXPECT_EQ(NvEventWait(modeSwitch_, 0), ENvOk) << "the standby state's wait ends at once";
    SNvGpsTime now{};
    NvTimeNow(&now);
    std::lock_guard<std::mutex> guard(c_->power.suspendLock);
    EXPECT_EQ(c_->power.suspendTimeValid, 1u);
    EXPECT_NEAR(Seconds(c_->power.suspendTime), Seconds(now), 0.001);
    // Exact equality works because virtual time stands still between the wake-up and this read.
    EXPECT_EQ(c_->power.suspendTick, NvOsTickCount());
}

TEST_F(NvFmSuspendTest, StandbyExitRestartsTheBoardAndMarksTheResume) {
    NvTimeDeltaSaveSet(2.0);
    ASSERT_EQ(NvFmOnDeviceWakeup(c_.get()), ENvOk);
    SNvGpsTime suspended{};
    uint32_t suspendTick = 0;
    {
        // The suspend mark is copied out for the comparisons below, and the inner scope gives the
        // lock back before the standby exit runs.
        std::lock_guard<std::mutex> guard(c_->power.suspendLock);
        suspended = c_->power.suspendTime;
        suspendTick = c_->power.suspendTick;
    }
    NvTimeDeltaSet(50.0);  // moved while the engine was away
    // These fields get non-zero values first, so that the zeros expected afterwards can only come
    // from the standby exit.
    c_->timerRollUpMark = 1;
    c_->aidedFirstFixState = 4;
    c_->aidedFirstFixPosition[0] = 1.0;
    const uint32_t before = NvOsTickCount();

    EXPECT_EQ(NvFmWakeFromStandby(c_.get()), ENvOk);

    EXPECT_GE(NvOsTickElapsed(before), 1000u)
        << "800 ms of settling and 200 ms before the first restart";
    EXPECT_TRUE(log_.Traced("aD5"));
    EXPECT_FALSE(log_.Traced("aD7"));
    EXPECT_EQ(c_->hwSuspended.load(), 0u);
    EXPECT_EQ(c_->engineState.load() & ENvEngineSuspended, 0u);
    EXPECT_NE(c_->requestWord.load() & ENvRequestCancelJobs, 0u);
    EXPECT_EQ(c_->timerRollUpMark, 0u);
    EXPECT_EQ(c_->aidedFirstFixState, 0u);
    EXPECT_EQ(c_->aidedFirstFixPosition[0], 0.0);
    EXPECT_EQ(c_->flowInputs.verifyAidingPending, 1u);
    EXPECT_EQ(c_->flowInputs.resumeMarked, 1u);
    EXPECT_EQ(c_->flowInputs.savedSystemTimeValid, 1u);
    // The saved system time is the moment of the suspension, not that of the exit.
    EXPECT_EQ(Seconds(c_->flowInputs.savedSystemTime.time), Seconds(suspended));
    // Despite its name, resumeTick carries the tick taken at the suspension, so time spent in
    // standby counts from there.
    EXPECT_EQ(c_->flowInputs.resumeTick, suspendTick);
    double delta = 0.0;
    NvTimeDeltaGet(&delta);
    EXPECT_DOUBLE_EQ(delta, 2.0);
    // The restart's counter-time pair is the new synchronisation.
    SNvTimeReference ref{};
    NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
    const SNvTimeSyncCopy copy = nvtest::TimeSyncCopy(c_.get());
    EXPECT_NE(copy.counter, 0u);
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(copy.counter, (uint64_t{ref.counterHigh} << 32) | ref.counterLow);
    EXPECT_EQ(copy.counterCopy, copy.counter);
    EXPECT_EQ(Seconds(copy.time), Seconds(ref.time));
    EXPECT_EQ(copy.tick, NvOsTickCount());
    // 100000000 ns is 0.1 s, the uncertainty after a restart that worked. The test below expects a
    // full second when none does.
    EXPECT_EQ(ref.uncertainty.nanoseconds, 100000000u);
}

TEST_F(NvFmSuspendTest, StandbyExitCompletesAfterTwentyFailedRestarts) {
    ASSERT_EQ(NvFmOnDeviceWakeup(c_.get()), ENvOk);
    NvxStandInWatchdog(true);  // every register request refused: no restart succeeds
    const uint32_t before = NvOsTickCount();
    const NvStatus st = NvFmWakeFromStandby(c_.get());
    // Switched off before the checks, so the refusal covers the standby exit alone.
    NvxStandInWatchdog(false);

    EXPECT_LT(st, 0) << "the last failure is not reported as success";
    // 800 ms of settling plus 20 tries of 200 ms each: at least 4800 ms.
    EXPECT_GE(NvOsTickElapsed(before), 800u + 20 * 200u);
    // One trace for each failed try, numbered from 0, hence 0 and 19 as the first and last below.
    EXPECT_EQ(Count(log_, "aD7,"), 20);
    EXPECT_TRUE(log_.Traced("aD7,0"));
    EXPECT_TRUE(log_.Traced("aD7,19"));
    EXPECT_TRUE(log_.Traced("aD6"));
    EXPECT_FALSE(log_.Traced("aD5"));
    SNvTimeReference ref{};
    NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
    EXPECT_EQ(ref.uncertainty.seconds, 1u);
    EXPECT_EQ(ref.uncertainty.nanoseconds, 0u);
    // It completes all the same.
    EXPECT_EQ(c_->engineState.load() & ENvEngineSuspended, 0u);
    EXPECT_EQ(c_->flowInputs.resumeMarked, 1u);
    EXPECT_EQ(c_->hwSuspended.load(), 0u);
}

TEST_F(NvFmSuspendTest, TimeChangeCarriesTheEngineClockOnFromTheLastSynchronisation) {
    SNvGpsTime system{};
    ASSERT_EQ(NvTimeSystemNow(&system), ENvOk);
    // Synchronised 1000.25 s ahead of the system clock, then 5 s pass and the
    // system clock is set elsewhere (the delta no longer matches).
    SNvGpsTime synced = system;
    NvTimeAddSeconds(&synced, 1000.25);
    {
        std::lock_guard<std::mutex> guard(c_->power.suspendLock);
        // Counter and counter copy hold the same value, as they do in a pair the engine writes
        // itself. The tick taken here is the start of the 5 s.
        c_->power.timeSyncCopy = SNvTimeSyncCopy{1234, synced, NvOsTickCount(), 1234};
    }
    // The argument is in microseconds: 5000000 is 5 s of virtual time.
    NvOsSleep(5000000);
    NvTimeDeltaSet(-300.0);
    c_->timeAided = 1;
    c_->timeSave = 1;

    EXPECT_EQ(NvFmOnTimeChange(c_.get()), ENvOk);

    // The result comes from the synchronised time plus the elapsed ticks, not from the system
    // clock: 1000.25 + 5 = 1005.25 s after the first reading. With the delta of -300 left in place
    // the clock would read 295 s before that reading.
    SNvGpsTime expected = synced;
    NvTimeAddSeconds(&expected, 5.0);
    SNvGpsTime now{};
    NvTimeNow(&now);
    EXPECT_NEAR(Seconds(now), Seconds(expected), 0.001);
    // Goes back to the kept delta. Had only the current one been changed, this would return to the
    // 0.0 from SetUp and the clock would be about 1000 s off.
    NvTimeDeltaRestore();
    NvTimeNow(&now);
    EXPECT_NEAR(Seconds(now), Seconds(expected), 0.001) << "the kept delta is the new one too";
    {
        std::lock_guard<std::mutex> guard(c_->power.suspendLock);
        EXPECT_EQ(Seconds(c_->power.lastTimeSync), Seconds(expected));
    }
    EXPECT_NE(c_->mantSaveRequest.load() & 0x2u, 0u) << "the time stamp file is saved again";
    EXPECT_TRUE(log_.Traced("aDi"));
    EXPECT_TRUE(log_.Traced("aDh,"));
}

TEST_F(NvFmSuspendTest, TimeChangeChangesNothingWithoutAFoundation) {
    struct Case {
        const char* name;
        uint32_t timeAided;
        bool suspended;
        bool synced;
    };
    // Each case takes away just one of the three conditions for a correction: aided time, an
    // engine that is not suspended, and a synchronisation to count from.
    const Case cases[] = {
        {"no time aiding", 0, false, true},
        {"between wake-up and standby exit", 1, true, true},
        {"no synchronisation yet", 1, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SNvGpsTime system{};
        NvTimeSystemNow(&system);
        {
            std::lock_guard<std::mutex> guard(c_->power.suspendLock);
            c_->power.timeSyncCopy =
                k.synced ? SNvTimeSyncCopy{99, system, NvOsTickCount(), 99} : SNvTimeSyncCopy{};
            c_->power.lastTimeSync = SNvGpsTime{};
        }
        // A delta that a correction would replace, so finding -300 afterwards means that the clock
        // was left alone.
        NvTimeDeltaSet(-300.0);
        c_->timeAided = k.timeAided;
        // Saving stays enabled, so a missing save request is due to the case and not to this
        // switch.
        c_->timeSave = 1;
        c_->mantSaveRequest = 0;
        // The bit is written both ways because the context is shared by the cases: the third would
        // otherwise inherit the suspension of the second.
        if (k.suspended)
            c_->engineState.fetch_or(ENvEngineSuspended);
        else
            c_->engineState.fetch_and(~ENvEngineSuspended);

        // Having nothing to correct is not an error; the notification still reports success.
        EXPECT_EQ(NvFmOnTimeChange(c_.get()), ENvOk);

        double delta = 0.0;
        NvTimeDeltaGet(&delta);
        EXPECT_DOUBLE_EQ(delta, -300.0);
        EXPECT_EQ(c_->mantSaveRequest.load(), 0u);
        // Taken last and released at the end of the pass, before the next pass locks the same
        // mutex; std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(c_->power.suspendLock);
        EXPECT_EQ(c_->power.lastTimeSync.week, 0u);
    }
    c_->engineState.fetch_and(~ENvEngineSuspended);
}

}  // namespace
