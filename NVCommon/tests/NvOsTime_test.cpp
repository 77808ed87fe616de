#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <future>
#include <string>
#include <vector>

#include "NvLogCapture.h"
#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

// 2010-01-03 00:00:00 UTC, in nanoseconds since 1970.
constexpr int64_t kUtc20100103 = 1262476800LL * 1000000000LL;

class NvOsTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        NvOsClockInstall(&clock_);
        NvOsTimeDeltaSet(0);
        NvOsTimeDeltaSaveSet(0);
        NvTimeUtcParamsSet(15u << 16);
    }
    void TearDown() override {
        NvOsClockInstall(nullptr);
        NvOsHostActionsSet(nullptr, nullptr);
        NvTimeUtcParamsSet(0);
        NvOsTimeDeltaSet(0);
    }
    NvOsVirtualClock clock_{kUtc20100103};
};

struct HostLog {
    std::vector<std::string> actions;
    bool accept = true;
};

SNvOsHostActions RecordingHost() {
    SNvOsHostActions a{};
    a.reboot = [](void* u) {
        static_cast<HostLog*>(u)->actions.push_back("reboot");
        return static_cast<HostLog*>(u)->accept;
    };
    a.power_off = [](void* u) {
        static_cast<HostLog*>(u)->actions.push_back("power off");
        return static_cast<HostLog*>(u)->accept;
    };
    a.set_system_time = [](void* u, const SNvCalendarTime* c) {
        char text[64];
        snprintf(text, sizeof text, "time %04u-%02u-%02u %02u:%02u:%02u.%06u", c->year,
                 c->month + 1u, c->day + 1u, c->hour, c->minute, c->second, c->microseconds);
        static_cast<HostLog*>(u)->actions.push_back(text);
        return static_cast<HostLog*>(u)->accept;
    };
    a.execute_text = [](void* u, uint32_t code, const char* text) {
        static_cast<HostLog*>(u)->actions.push_back("exec " + std::to_string(code) + " " + text);
        return static_cast<HostLog*>(u)->accept;
    };
    a.suspend = [](void* u) {
        static_cast<HostLog*>(u)->actions.push_back("suspend");
        return static_cast<HostLog*>(u)->accept;
    };
    return a;
}

}  // namespace

TEST_F(NvOsTimeTest, SleepTakesWholeMilliseconds) {
    NvOsSleep(999);  // below a millisecond: only yields, no time passes
    EXPECT_EQ(clock_.MonotonicNanos(), 0u);
    auto sleeper = std::async(std::launch::async, [] { NvOsSleep(1500); });
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMicros(999);
    EXPECT_EQ(sleeper.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock_.AdvanceMicros(1);  // 1 ms: the whole of 1500 us
    sleeper.get();
}

TEST(NvOsTick, ElapsedAcrossTheWrap) {
    // Tick 4294967280 is 16 ms before the wrap.
    NvOsVirtualClock clock(0, 4294967280ull * 1000000ull);
    NvOsClockInstall(&clock);
    const uint32_t start = NvOsTickCount();
    EXPECT_EQ(start, 4294967280u);
    EXPECT_EQ(NvOsTickElapsed(start), 0u);
    clock.AdvanceMillis(32);
    EXPECT_EQ(NvOsTickCount(), 16u);
    EXPECT_EQ(NvOsTickElapsed(start), 32u);
    uint64_t counter = 0, frequency = 0;
    EXPECT_EQ(NvOsPerfCounter(&counter), 0);
    EXPECT_EQ(NvOsPerfFrequency(&frequency), 0);
    EXPECT_EQ(counter / (frequency / 1000), 4294967312ull);  // the counter does not wrap
    NvOsClockInstall(nullptr);
}

// A driver moves virtual time to the next deadline once every thread waits.
// A wait whose condition came true without a notify (a pipe the other side
// drained) still holds its deadline until it looks again; the settled
// deadline is read after that look, so the driver never ends it as timed out.
TEST(NvOsVirtualClockSettle, AWaitWhoseConditionCameTrueHoldsNoDeadline) {
    for (const bool comesTrue : {true, false}) {
        SCOPED_TRACE(comesTrue ? "condition came true" : "condition still false");
        NvOsVirtualClock clock(0, 1000);
        std::atomic<bool> ready{false};
        auto waiter = std::async(std::launch::async, [&] {
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            return clock.WaitUntil(lock, cv, 5001000, [&] { return ready.load(); });
        });
        clock.WaitForTimedWaiters(1);
        ready = comesTrue;
        EXPECT_EQ(clock.SettledNextDeadline(), comesTrue ? kNvOsNoDeadline : 5001000u);
        if (!comesTrue) clock.Advance(5000000);
        EXPECT_EQ(waiter.get(), comesTrue);
        EXPECT_EQ(clock.MonotonicNanos(), comesTrue ? 1000u : 5001000u);
    }
}

// A sleep and a timed wait with the same deadline (likely in virtual time,
// where threads read the same instant): each leaves with its own deadline.
TEST(NvOsVirtualClockSettle, ASleepAndAWaitWithOneDeadlineEachLeaveTheirOwn) {
    NvOsVirtualClock clock(0, 1000);
    auto sleeper = std::async(std::launch::async, [&] { clock.SleepUntil(5001000); });
    clock.WaitForTimedWaiters(1);
    std::atomic<bool> ready{false};
    std::mutex m;
    std::condition_variable cv;
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock<std::mutex> lock(m);
        return clock.WaitUntil(lock, cv, 5001000, [&] { return ready.load(); });
    });
    clock.WaitForTimedWaiters(2);
    ready = true;
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(clock.TimedWaiters(), 1u);
    EXPECT_EQ(clock.NextDeadline(), 5001000u) << "the sleep still holds its deadline";
    clock.Advance(5000000);
    sleeper.get();
    EXPECT_EQ(clock.TimedWaiters(), 0u);
    EXPECT_EQ(clock.NextDeadline(), kNvOsNoDeadline);
}

TEST(NvOsTick, RealClockIsMonotonic) {
    uint64_t a = 0, b = 0;
    NvOsPerfCounter(&a);
    NvOsPerfCounter(&b);
    EXPECT_GE(b, a);
}

TEST_F(NvOsTimeTest, CalendarFromTheClock) {
    clock_.Advance(3723456789000ull);  // 1 h 2 min 3.456789 s
    SNvCalendarTime c{};
    ASSERT_EQ(NvOsSystemCalendarGet(&c), 0);
    EXPECT_EQ(c.year, 2010);
    EXPECT_EQ(c.month, 0);  // months and days count from 0
    EXPECT_EQ(c.day, 2);
    EXPECT_EQ(c.hour, 1);
    EXPECT_EQ(c.minute, 2);
    EXPECT_EQ(c.second, 3);
    EXPECT_EQ(c.microseconds, 456000u);  // the platform clock reads milliseconds
}

TEST_F(NvOsTimeTest, EngineClockIsUtcPlusDelta) {
    SNvGpsTime system{}, engine{};
    ASSERT_EQ(NvOsSystemTimeNow(&system), 0);
    // 2010-01-03 00:00:00 UTC with 15 leap seconds is week 1565, second 15
    // (plus the half millisecond that centres a millisecond reading).
    EXPECT_EQ(system.week, 1565);
    EXPECT_EQ(system.seconds, 15u);
    EXPECT_EQ(system.nanoseconds, 499999u);
    ASSERT_EQ(NvOsTimeDeltaSet(100.25), 0);
    ASSERT_EQ(NvOsTimeNow(&engine), 0);
    EXPECT_EQ(engine.week, 1565);
    EXPECT_EQ(engine.seconds, 115u);
    EXPECT_EQ(engine.nanoseconds, 250499999u);

    NvOsTimeDeltaSaveSet(7);
    NvOsTimeDeltaAdjust(-250000);
    double delta = 0;
    NvOsTimeDeltaGet(&delta);
    EXPECT_DOUBLE_EQ(delta, 100.0);
    NvOsTimeDeltaRestore();
    NvOsTimeDeltaGet(&delta);
    EXPECT_EQ(delta, 7.0);
}

TEST_F(NvOsTimeTest, SetCurrentMovesOnlyTheDelta) {
    SNvGpsTime target{1565, 3600, 0};
    ASSERT_EQ(NvOsTimeDeltaSet(2.0), 0);
    ASSERT_EQ(NvOsTimeSetCurrent(&target, true), 0);
    double saved = 0;
    NvOsTimeDeltaRestore();
    NvOsTimeDeltaGet(&saved);
    EXPECT_EQ(saved, 2.0);  // the delta before the set was saved
    ASSERT_EQ(NvOsTimeSetCurrent(&target, false), 0);
    SNvGpsTime now{};
    ASSERT_EQ(NvOsTimeNow(&now), 0);
    EXPECT_EQ(now.week, 1565);
    EXPECT_EQ(now.seconds, 3600u);
    // Still virtual: the Linux clock and the platform clock are untouched.
    SNvGpsTime system{};
    NvOsSystemTimeNow(&system);
    EXPECT_EQ(system.seconds, 15u);
}

// A time set far from the platform clock (a device whose clock was never
// set, or a recording years old) lands on the millisecond.
TEST_F(NvOsTimeTest, SetCurrentYearsAwayLandsOnTheMillisecond) {
    const SNvGpsTime platform{1565, 15, 0};  // what the virtual clock reads, delta 0
    const struct {
        const char* name;
        double offsetS;  // target minus platform
    } cases[] = {
        {"20 years back", -20 * 365.25 * 86400.0 + 0.125},
        {"a year back", -365.25 * 86400.0 - 0.987},
        {"a second back", -1.0},
        {"the same time", 0.0},
        {"a millisecond on", 0.001},
        {"three years and a half on", 3.5 * 365.25 * 86400.0 + 0.333},
        {"20 years on", 20 * 365.25 * 86400.0 + 0.999},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(NvOsTimeDeltaSet(0.0), 0);
        SNvGpsTime target = platform;
        ASSERT_EQ(NvTimeAddSeconds(&target, k.offsetS), 0);
        ASSERT_EQ(NvOsTimeSetCurrent(&target, false), 0);
        SNvGpsTime now{};
        ASSERT_EQ(NvOsTimeNow(&now), 0);
        double error = 0.0;
        ASSERT_EQ(NvTimeDiffSecondsDouble(&now, &target, &error), 0);
        // The platform clock reads whole milliseconds, half a millisecond added.
        EXPECT_LT(std::fabs(error), 0.001) << "off by " << error << " s";
    }
}

TEST_F(NvOsTimeTest, ClockSettingGoesToTheHost) {
    HostLog host;
    const SNvOsHostActions actions = RecordingHost();
    NvOsHostActionsSet(&actions, &host);
    NvOsTimeDeltaSet(3600.0);
    EXPECT_EQ(NvOsSyncSystemClock(), 0);
    SNvCalendarTime c{2011, 5, 9, 12, 30, 45, 123456};
    EXPECT_EQ(NvOsSystemCalendarSet(&c), 0);
    host.accept = false;
    EXPECT_EQ(NvOsSyncSystemClock(), -3);
    EXPECT_EQ(NvOsSystemCalendarSet(&c), 0);  // a refusal is ignored
    ASSERT_EQ(host.actions.size(), 4u);
    EXPECT_EQ(host.actions[0], "time 2010-01-03 01:00:00.000000");
    EXPECT_EQ(host.actions[1], "time 2011-06-10 12:30:45.123000");
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(NvOsSyncSystemClock(), -3);  // no host: refused
}

TEST(NvOsHostActions, RebootPowerOffSuspendAndTextsGoToTheHostAndTheLog) {
    HostLog host;
    const SNvOsHostActions actions = RecordingHost();
    NvOsHostActionsSet(&actions, &host);
    NvLogCapture capture;
    EXPECT_EQ(NvOsReboot(), 0);
    EXPECT_EQ(NvOsPowerOff(), 0);
    EXPECT_EQ(NvOsSuspend(), 0);
    EXPECT_EQ(NvOsExecuteText(0, "@run"), 0);
    EXPECT_EQ(NvOsExecuteText(5, "@x"), 0);
    EXPECT_EQ(NvOsExecuteText(5, nullptr), -1);
    EXPECT_EQ(host.actions, (std::vector<std::string>{"reboot", "power off", "suspend",
                                                      "exec 32 @run", "exec 5 @x"}));
    EXPECT_EQ(capture.Lines().size(), 5u);
    NvOsHostActionsSet(nullptr, nullptr);
    EXPECT_EQ(NvOsReboot(), -2);  // no host: only logged
    EXPECT_EQ(NvOsSuspend(), -2);
    EXPECT_EQ(capture.Lines().size(), 7u);
}

TEST(NvOsYearCheck, Bounds) {
    for (uint32_t year : {1979u, 2036u}) EXPECT_EQ(NvOsYearCheck(year), -8) << year;
    for (uint32_t year : {1980u, 2035u}) EXPECT_EQ(NvOsYearCheck(year), 0) << year;
}
