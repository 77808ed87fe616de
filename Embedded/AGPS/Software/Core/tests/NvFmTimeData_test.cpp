// TIME-DATA: network time and the platform clock's time become the time
// reference, with the uncertainty the platform clock can have drifted by.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "NvAgpsProperties.h"
#include "NvCoreTestContext.h"
#include "NvEngineTypes.h"
#include "NvFmAiding.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"
#include "../../../../../NVCommon/tests/support/NvInstantClock.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"

namespace {

using nvtest::NvCoreTestContext;

double SecondsFmTimeData(const SNvGpsTime& t) {
    return t.week * 604800.0 + t.seconds + t.nanoseconds * 1e-9;
}
// Leaves out the week and cuts off anything below a millisecond, so it suits short spans such as
// uncertainties: 1 s and 448000000 ns give 1448.
uint32_t Ms(const SNvGpsTime& d) {
    return d.seconds * 1000 + d.nanoseconds / 1000000;
}
// Joins the two 32-bit halves so that the reference can be compared with the 64-bit counters of
// the other records.
uint64_t Counter(const SNvTimeReference& r) {
    return (uint64_t{r.counterHigh} << 32) | r.counterLow;
}

// Feeds time aiding straight into the engine and reads back the reference it leaves. The context
// is declared after the clock and the log, so it is destroyed before them.
class NvFmTimeDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.Install();
        NvTimeDeltaSet(0.0);
        NvTimeDeltaSaveSet(0.0);
        ASSERT_EQ(NvEventCreate(&c_->timeSyncEvent, "TimeSync"), ENvOk);
        // 20 ppm is 20 µs of drift for each second elapsed. The resolution on the next line is a
        // fixed number of milliseconds added on top.
        c_->working.rtcPpm = 20;
        c_->working.rtcResolution = 8;
    }
    void TearDown() override {
        NvEventDestroy(&c_->timeSyncEvent);
        NvTimeDeltaSet(0.0);
        NvTimeDeltaSaveSet(0.0);
    }
    // The uncertainty goes in as seconds and is read back in milliseconds. Value and aiding live
    // on this stack frame, so the pointer handed over is good only for the length of the call.
    NvStatus Network(SNvGpsTime t, double uncertaintyS) {
        const SNvTimeAidingValue value{t, 0, uncertaintyS};
        SNvTimeAiding aiding{NV_TIME_AIDING_NETWORK, &value};
        return NvFmOnTimeData(c_.get(), 3, 0, &aiding);
    }
    NvStatus SystemClock() {
        // This kind carries no value, as the engine reads the platform clock itself; a network
        // aiding without one is refused.
        SNvTimeAiding aiding{NV_TIME_AIDING_SYSTEM_CLOCK, nullptr};
        return NvFmOnTimeData(c_.get(), 3, 0, &aiding);
    }
    SNvTimeReference Reference() {
        SNvTimeReference ref{};
        NvFmTimeReferenceGet(c_.get(), &ref, nullptr);
        return ref;
    }
    NvInstantClock clock_;
    NvLogSinkCapture log_;
    NvCoreTestContext c_;
};

TEST_F(NvFmTimeDataTest, NetworkTimeSetsTheReferenceTheClockAndTheSynchronisation) {
    // 100.25 s ahead of the engine clock (the clock moves by a float step).
    SNvGpsTime t{};
    NvTimeNow(&t);
    NvTimeAddSeconds(&t, 100.25);
    EXPECT_EQ(Network(t, 0.75), ENvOk);

    const SNvTimeReference ref = Reference();
    // The reference holds the given time itself, so it compares exactly. The engine clock is moved
    // by a rounded step and gets a tolerance of 1 ms below.
    EXPECT_EQ(SecondsFmTimeData(ref.time), SecondsFmTimeData(t));
    EXPECT_EQ(Ms(ref.uncertainty), 750u);
    EXPECT_NE(Counter(ref), 0u) << "the counter is latched for the time";
    EXPECT_EQ(c_->timeClass.load(), static_cast<uint32_t>(ENvTimeClassSecond));
    SNvGpsTime now{};
    NvTimeNow(&now);
    EXPECT_NEAR(SecondsFmTimeData(now), SecondsFmTimeData(t), 0.001)
        << "the engine clock reads the network time";
    EXPECT_EQ(c_->timeAided.load(), 1u);
    EXPECT_EQ(NvEventWait(c_->timeSyncEvent, 0), ENvOk);
    const SNvTimeSyncCopy copy = nvtest::TimeSyncCopy(c_.get());
    EXPECT_EQ(copy.counter, Counter(ref));
    EXPECT_EQ(copy.counterCopy, copy.counter);
    EXPECT_EQ(SecondsFmTimeData(copy.time), SecondsFmTimeData(t));
    EXPECT_EQ(copy.tick, NvOsTickCount());
    EXPECT_TRUE(log_.Traced("aEa,750"));
    EXPECT_TRUE(log_.Traced("aE9"));
}

TEST_F(NvFmTimeDataTest, NetworkTimeNoClockCanHoldIsRefused) {
    // Every ordered comparison with NaN is false, so a test for "less than zero" alone would let
    // it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last two cases sit just past the limits: seconds of a week end at 604799 and nanoseconds
    // at 999999999.
    const struct {
        const char* name;
        SNvGpsTime time;
        double uncertainty;
    } cases[] = {
        {"negative uncertainty", {2190, 100, 0}, -0.5},
        {"NaN uncertainty", {2190, 100, 0}, nan},
        {"seconds of a week", {2190, 604800, 0}, 0.1},
        {"a whole second of nanoseconds", {2190, 100, 1000000000}, 0.1},
    };
    // Gives the engine a good reference first, with values that appear in no case, so that a
    // refused time overwriting it would show.
    ASSERT_EQ(Network(SNvGpsTime{2000, 7, 0}, 0.002), ENvOk);
    // The accepted time above has set this mark; cleared, it reveals whether a refused one sets it
    // again.
    c_->timeAided = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Network(k.time, k.uncertainty), ENvDataNotValid);
        const SNvTimeReference ref = Reference();
        EXPECT_EQ(ref.time.week, 2000u) << "the reference is kept";
        EXPECT_EQ(ref.time.seconds, 7u);
        EXPECT_EQ(Ms(ref.uncertainty), 2u);
        EXPECT_EQ(c_->timeAided.load(), 0u);
    }
    SNvTimeAiding noValue{NV_TIME_AIDING_NETWORK, nullptr};
    EXPECT_EQ(NvFmOnTimeData(c_.get(), 3, 0, &noValue), ENvInvalidArgument);
    // The unknown kind also has no value, yet the answer is "not supported": the kind decides
    // before the missing value does.
    SNvTimeAiding other{2, nullptr};
    EXPECT_EQ(NvFmOnTimeData(c_.get(), 3, 0, &other), ENvNotSupported);
    EXPECT_EQ(NvFmOnTimeData(c_.get(), 3, 0, nullptr), ENvInvalidArgument);
    // The same unsupported aiding without a context is an invalid argument, so the context check
    // comes before the kind.
    EXPECT_EQ(NvFmOnTimeData(nullptr, 3, 0, &other), ENvInvalidArgument);
}

// The platform clock's uncertainty grows at RTC-PPM from the last
// synchronisation, on top of RTC-RESOLUTION; the time class follows it.
TEST_F(NvFmTimeDataTest, SystemClockTimeIsTrustedAsFarAsTheClockCanHaveDrifted) {
    // Uncertainty is whole seconds times ppm, cut to milliseconds, plus the resolution. One hour:
    // 3600 * 20 = 72000 µs, 72 + 8 = 80. 40 s: 800 µs, 0 + 1 = 1. 20 hours: 1440 + 8 = 1448. With
    // no synchronisation, or no time since it, 1000 ms stands in for the drift: 1008.
    const struct {
        const char* name;
        bool synced;
        uint32_t elapsedMs;
        uint16_t resolution;
        uint32_t uncertainty;
        uint32_t timeClass;
    } cases[] = {
        {"no synchronisation yet", false, 0, 8, 1008, ENvTimeClassUnknown},
        {"right after a synchronisation", true, 0, 8, 1008, ENvTimeClassUnknown},
        {"one hour at 20 ppm", true, 3600000, 8, 80, ENvTimeClassSecond},
        {"40 s: under a millisecond of drift", true, 40000, 1, 1, ENvTimeClassMillisecond},
        // 0.4 s past the whole second: the calendar read of the platform
        // clock may land a nanosecond short, and 72000 s to the nanosecond
        // would then count as 71999.
        {"20 hours: whole seconds times ppm", true, 72000400, 8, 1448, ENvTimeClassUnknown},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            // Synchronised now, or never.
            SNvGpsTime now{};
            // Without a synchronisation the time stays all zero, and that is how "never
            // synchronised" is stored.
            if (k.synced) NvTimeNow(&now);
            std::lock_guard<std::mutex> guard(c_->power.suspendLock);
            c_->power.lastTimeSync = now;
        }
        c_->timeAided = 0;
        c_->working.rtcResolution = k.resolution;
        // Runs after the mark is stored, so this step is the drift interval. The clock keeps its
        // advance from case to case, but each one stores its own mark first.
        clock_.AdvanceMillis(k.elapsedMs);
        SNvGpsTime now{};
        NvTimeNow(&now);

        EXPECT_EQ(SystemClock(), ENvOk);

        const SNvTimeReference ref = Reference();
        EXPECT_EQ(Ms(ref.uncertainty), k.uncertainty);
        EXPECT_NEAR(SecondsFmTimeData(ref.time), SecondsFmTimeData(now), 0.001);
        EXPECT_EQ(c_->timeClass.load(), k.timeClass) << "a class, not the milliseconds";
        EXPECT_EQ(c_->timeAided.load(), 1u);
        EXPECT_TRUE(log_.Traced("aEa," + std::to_string(k.uncertainty)));
        // The last good pair and the synchronisation copy stand for the same instant.
        SNvTimeReferenceMark last{};
        // Either output may be null; only the last good mark is wanted here.
        NvFmTimeReferenceGet(c_.get(), nullptr, &last);
        EXPECT_EQ(last.counter, Counter(ref));
        EXPECT_EQ(SecondsFmTimeData(last.time), SecondsFmTimeData(ref.time));
        EXPECT_EQ(last.uncertaintyMs, k.uncertainty);
        const SNvTimeSyncCopy copy = nvtest::TimeSyncCopy(c_.get());
        EXPECT_EQ(copy.counter, Counter(ref));
        EXPECT_EQ(SecondsFmTimeData(copy.time), SecondsFmTimeData(ref.time));
    }
    EXPECT_TRUE(log_.Traced("aEc"));
}

// A restored delta reaches the engine as time from the platform clock.
TEST_F(NvFmTimeDataTest, RestoredDeltaHandsThePlatformClockOver) {
    SNvGpsTime now{};
    NvTimeNow(&now);
    c_->initialTime = now;
    {
        std::lock_guard<std::mutex> guard(c_->settingsLock);
        // The same 20 and 8 that SetUp put into the working settings, so the expected uncertainty
        // holds whichever set the calculation uses.
        c_->pending.rtcPpm = 20;
        c_->pending.rtcResolution = 8;
    }
    SNvVariant v{};
    // The type tag has to name the union member that is filled in.
    v.type = ENvVariantDouble;
    v.value.d = 0.0;
    // The test never calls NvFmOnTimeData here; setting the property alone has to lead to the
    // aided mark and the trace checked below.
    ASSERT_EQ(NvAgpsPropertySet(c_.get(), "CONFIG/INITIAL-TIME/DELTA", &v), ENvOk);
    EXPECT_EQ(c_->timeAided.load(), 1u);
    EXPECT_TRUE(log_.Traced("aEc"));
    // 1000 + 8 ms, the same figure as for a platform clock with no measured drift interval.
    EXPECT_EQ(Ms(Reference().uncertainty), 1008u);
}

}  // namespace
