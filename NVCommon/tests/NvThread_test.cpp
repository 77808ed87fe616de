/*
 * Runs threads from creation to destruction and checks the base priority, the notification monitor
 * and the clock set-up at system start. Thread mains get a Probe as their owner, and tests watch
 * its counter or the thread's flags to know how far a thread has come before acting on it. Where a
 * timeout matters, a virtual clock is installed and the blocking destroy runs on a second thread
 * while the test moves time forward. The installed clock, the time delta and the base priority are
 * shared by the whole process, so a test that installs a clock removes it again before the clock
 * object goes out of scope.
 */
#include "NvThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NvOsClock.h"
#include "NvOsLockstepClock.h"
#include "NvOsNotif.h"
#include "NvOsThread.h"
#include "support/NvLogSinkCapture.h"
#include "NvOsSystemServices.h"
#include "NvTime.h"

namespace {

// Written by the threads while the test reads it, hence the atomics. One probe may serve many
// threads, and it must outlive all of them.
struct Probe {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
};

// Returns as soon as it runs.
NvStatus QuickMain(SNvThread* t) {
    // Counts mains that were entered, which can be fewer than the threads created.
    static_cast<Probe*>(t->owner)->started.fetch_add(1);
    return ENvOk;
}

// Sleeps on its event until asked to end, as the engine's threads do.
NvStatus PoliteMain(SNvThread* t) {
    static_cast<Probe*>(t->owner)->started.fetch_add(1);
    bool requested = false;
    while (!requested) {
        // Waking up is not yet the request, so the flag is asked for after each wait. With no time
        // limit here, the thread can end only if whoever requests the shutdown also wakes the
        // event.
        NvThreadEventWait(t, kNvWaitForever);
        NvThreadIsShutdownRequested(t, &requested);
    }
    return ENvOk;
}

// Ignores its event and the request until the test releases it.
NvStatus StubbornMain(SNvThread* t) {
    Probe* p = static_cast<Probe*>(t->owner);
    // Counted before the loop, so a test that sees the count knows the thread is running and will
    // not answer a request.
    p->started.fetch_add(1);
    while (!p->release.load()) std::this_thread::yield();
    return ENvOk;
}

}  // namespace

TEST(NvThreadCreate, NameLengthAndArguments) {
    Probe probe;
    // 31 characters is the longest name accepted and 32 the first one refused, so the pair holds
    // the limit from both sides.
    const std::string name31(31, 'a');
    const std::string name32(32, 'b');
    SNvThread* t = nullptr;
    ASSERT_EQ(NvThreadCreate(&t, name31.c_str(), PoliteMain, 0x4000, &probe, 0, 4, 8), ENvOk);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, name31.c_str());
    while (probe.started.load() == 0) std::this_thread::yield();
    // The wait above lets the main be entered first. A thread destroyed before it begins skips its
    // main, and the count of 1 checked further down would then be 0.
    EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    EXPECT_EQ(t, nullptr);

    // Starts as a non-null value that is never dereferenced, so the null check below proves that a
    // refused create clears the handle.
    SNvThread* bad = reinterpret_cast<SNvThread*>(0x1);
    EXPECT_EQ(NvThreadCreate(&bad, name32.c_str(), PoliteMain, 0x4000, &probe, 0, 4, 8),
              ENvInvalidArgument);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(NvThreadCreate(&bad, "", PoliteMain, 0x4000, &probe, 0, 4, 8), ENvInvalidArgument);
    EXPECT_EQ(NvThreadCreate(&bad, nullptr, PoliteMain, 0x4000, &probe, 0, 4, 8),
              ENvInvalidArgument);
    EXPECT_EQ(NvThreadCreate(nullptr, "X", PoliteMain, 0x4000, &probe, 0, 4, 8),
              ENvInvalidArgument);
    EXPECT_EQ(probe.started.load(), 1) << "only the valid thread ran";
    EXPECT_EQ(NvThreadDestroy(nullptr), ENvInvalidArgument);
    // A successful destroy leaves the handle null, so a second destroy through the same variable
    // ends up in this case.
    SNvThread* none = nullptr;
    EXPECT_EQ(NvThreadDestroy(&none), ENvInvalidArgument);
}

TEST(NvThreadDestroy, ThreadThatAlreadyEndedIsDestroyedWithoutWaiting) {
    Probe probe;
    SNvThread* t = nullptr;
    ASSERT_EQ(NvThreadStart(&t, "QUICK", QuickMain, 0x4000, &probe, 0, 4, 8), ENvOk);
    while (!(t->flags.load() & ENvThreadFlagSelfShutdown)) std::this_thread::yield();
    // The thread ended by itself and nobody has asked it to, so only the self-shutdown flag can be
    // what lets the destroy finish.
    EXPECT_EQ(t->flags.load() & ENvThreadFlagShutdownRequested, 0u);
    EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(probe.started.load(), 1);
}

TEST(NvThreadDestroy, ShutdownRequestedBeforeTheThreadBeganSkipsItsMain) {
    // The thread entry's first step sees a request that came before it.
    SNvThread record;
    // The record is filled in by hand and NvThreadMainBegin is called on the test's own thread,
    // which fixes the order of request and start that real threads would leave to chance.
    std::snprintf(record.name, sizeof record.name, "EARLY");
    record.flags = ENvThreadFlagShutdownRequested;
    // Any status other than ENvOk tells the entry not to call the main. The running flag is set
    // all the same, next to the request that was already there.
    EXPECT_NE(NvThreadMainBegin(&record), ENvOk);
    EXPECT_EQ(record.flags.load(), ENvThreadFlagShutdownRequested | ENvThreadFlagRunning);

    SNvThread fresh;
    std::snprintf(fresh.name, sizeof fresh.name, "FRESH");
    EXPECT_EQ(NvThreadMainBegin(&fresh), ENvOk);
    EXPECT_EQ(fresh.flags.load(), ENvThreadFlagRunning);
    // Beginning also records the thread's id, which a record that never began does not have.
    EXPECT_NE(fresh.id.load(), 0u);
}

TEST(NvThreadDestroy, ManyThreadsDestroyedRightAfterCreation) {
    // Whether or not each thread got to run, destroy must leave none running.
    Probe probe;
    for (int round = 0; round < 50; ++round) {
        SNvThread* t = nullptr;
        ASSERT_EQ(NvThreadCreate(&t, "RACE", PoliteMain, 0x4000, &probe, 0, 4, 8), ENvOk);
        ASSERT_EQ(NvThreadDestroy(&t), ENvOk);
    }
    // Only an upper bound can be checked: a thread whose destroy came first never counts itself,
    // and how many do depends on scheduling.
    EXPECT_LE(probe.started.load(), 50);
}

TEST(NvThreadDestroy, HungThreadTimesOutInVirtualTimeAndIsKept) {
    // Installed before the thread starts, so the grace time of the destroy is measured on this
    // clock and the test need not last a real minute.
    NvOsVirtualClock clock;
    NvOsClockInstall(&clock);
    Probe probe;
    SNvThread* t = nullptr;
    ASSERT_EQ(NvThreadStart(&t, "STUBBORN", StubbornMain, 0x4000, &probe, 0, 4, 8), ENvOk);
    while (probe.started.load() == 0) std::this_thread::yield();

    NvStatus result = ENvOk;
    // A copy, so that t still holds the original pointer to compare with after the destroy.
    SNvThread* handle = t;
    // The destroy blocks until time has been moved, so it cannot run on this thread. The result is
    // read only after the join.
    std::thread destroyer([&] { result = NvThreadDestroy(&handle); });
    // Without this wait the clock could be advanced before the destroyer had begun to wait. Its
    // deadline would then lie 60 s after the new time and never be reached.
    clock.WaitForTimedWaiters(1);
    clock.Advance(59999999000ull);  // 1 us short of the grace time
    EXPECT_EQ(clock.TimedWaiters(), 1u) << "still waiting just before 60 s";
    // 59999999000 + 1000 = 60000000000 ns, exactly the grace time, so the wait ends here and the
    // join returns.
    clock.Advance(1000);
    destroyer.join();
    EXPECT_EQ(result, ENvTimeout);
    EXPECT_EQ(handle, t) << "the record of a hung thread is kept";
    EXPECT_TRUE(t->flags.load() & ENvThreadFlagShutdownRequested);

    // Once it does end, it can be destroyed.
    probe.release = true;
    while (!(t->flags.load() & ENvThreadFlagSelfShutdown)) std::this_thread::yield();
    // Nobody advances the clock any more, so this destroy gets through without a grace time
    // running out.
    EXPECT_EQ(NvThreadDestroy(&handle), ENvOk);
    EXPECT_EQ(handle, nullptr);
    NvOsClockInstall(nullptr);
}

TEST(NvThreadCreate, FullListRefusesNewThreadsWithoutStartingThem) {
    Probe probe;
    std::vector<SNvThread*> threads;
    // Counts on an empty list: a thread left over from an earlier test would make the last
    // creations fail here.
    for (uint32_t i = 0; i < kNvThreadListSize; ++i) {
        SNvThread* t = nullptr;
        ASSERT_EQ(NvThreadCreate(&t, ("T" + std::to_string(i)).c_str(), PoliteMain, 0x4000, &probe,
                                 0, 4, 8),
                  ENvOk);
        threads.push_back(t);
    }
    while (probe.started.load() < static_cast<int>(kNvThreadListSize)) std::this_thread::yield();
    SNvThread* extra = nullptr;
    EXPECT_EQ(NvThreadCreate(&extra, "EXTRA", QuickMain, 0x4000, &probe, 0, 4, 8), ENvNoMemory);
    EXPECT_EQ(extra, nullptr);
    // A freed slot takes a new thread again.
    ASSERT_EQ(NvThreadDestroy(&threads.back()), ENvOk);
    threads.pop_back();
    ASSERT_EQ(NvThreadCreate(&extra, "EXTRA", QuickMain, 0x4000, &probe, 0, 4, 8), ENvOk);
    threads.push_back(extra);
    // Destroyed before it begins, a thread never runs its main: let it begin.
    while (probe.started.load() < static_cast<int>(kNvThreadListSize) + 1)
        std::this_thread::yield();
    // Taken by reference because the destroy needs the address of the stored handle.
    for (SNvThread*& t : threads) EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    EXPECT_EQ(probe.started.load(), static_cast<int>(kNvThreadListSize) + 1)
        << "the refused thread never ran";
}

TEST(NvThreadPriority, BaseAndCapGiveThePlatformPriority) {
    Probe probe;
    SNvThread* t = nullptr;
    ASSERT_EQ(NvThreadStart(&t, "PRIO", PoliteMain, 0x4000, &probe, 0, 8, 8), ENvOk);
    ASSERT_EQ(NvThreadSetBasePriority(3), ENvOk);
    uint32_t os = 0;
    // Indexed by thread priority, for base 3 and cap 8. From 1 to 8 the platform number is 256 -
    // p, so 8 gives 248; priority 0 would give 256 and is held at 255.
    const uint32_t expected[9] = {255, 255, 254, 253, 252, 251, 250, 249, 248};
    for (uint32_t p = 0; p <= 8; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(NvThreadGetOsPriority(t, p, &os), ENvOk);
        EXPECT_EQ(os, expected[p]);
    }
    ASSERT_EQ(NvThreadSetBasePriority(0), ENvOk);
    ASSERT_EQ(NvThreadGetOsPriority(t, 8, &os), ENvOk);
    // Lowering the base from 3 to 0 raises the platform number by the same three steps, from 248
    // to 251.
    EXPECT_EQ(os, 251u);
    ASSERT_EQ(NvThreadSetBasePriority(8), ENvOk);
    // The cap belongs to one thread, while the base applies to all of them.
    ASSERT_EQ(NvThreadSetPriorityCap(t, 2), ENvOk);
    ASSERT_EQ(NvThreadGetOsPriority(t, 4, &os), ENvOk);
    EXPECT_EQ(os, 253u) << "the cap lowers the band";
    uint32_t base = 0;
    ASSERT_EQ(NvThreadGetBasePriority(&base), ENvOk);
    // The cap takes part in the calculation only; the stored base still reads 8.
    EXPECT_EQ(base, 8u);
    EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    // Later tests share this base, so it goes back to 3.
    NvThreadSetBasePriority(3);
}

namespace {

// Keeps the bits of each callback in the order of arrival. The lock is needed because callbacks
// may come while the test is reading.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> bits;
    // Returns once at least n callbacks have come, and at once if they already have. There is no
    // time limit.
    void WaitFor(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return bits.size() >= n; });
    }
    size_t Size() {
        std::lock_guard<std::mutex> lk(m);
        return bits.size();
    }
};

void Count(void* user, uint32_t bits) {
    Counter* c = static_cast<Counter*>(user);
    std::lock_guard<std::mutex> lk(c->m);
    c->bits.push_back(bits);
    // Notifying under the lock means a waiter cannot return from WaitFor, and let the Counter go,
    // before notify_all is done with cv.
    c->cv.notify_all();
}

}  // namespace

TEST(NvNotifMonitor, CallbacksGetTheirBitsAndASixthIsRefused) {
    SNvNotifMonitor* m = nullptr;
    ASSERT_EQ(NvNotifMonitorStart(&m), ENvOk);
    ASSERT_NE(m, nullptr);
    // Registered by address, so the monitor has to be stopped before these go out of scope.
    Counter wake, time, both, zone, other, sixth;
    ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifWakeup, Count, &wake), ENvOk);
    ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifTimeChange, Count, &time), ENvOk);
    ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifWakeup | ENvNotifTimeChange, Count, &both), ENvOk);
    ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifTimeZoneChange, Count, &zone), ENvOk);
    ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifTimeChange2, Count, &other), ENvOk);
    // The five registrations above are taken, so this one finds no place. Its counter must stay
    // empty even though it asks for the wake-up triggered next.
    EXPECT_EQ(NvNotifMonitorRegister(m, ENvNotifWakeup, Count, &sixth), -34);

    // The RSUM command's way: a wake-up as if the device had resumed.
    ASSERT_EQ(NvNotifMonitorTrigger(m, ENvNotifWakeup), ENvOk);
    wake.WaitFor(1);
    both.WaitFor(1);
    // The host's way: the system time changed.
    ASSERT_EQ(NvOsNotifInject(ENvNotifTimeChange), ENvOk);
    time.WaitFor(1);
    both.WaitFor(2);
    EXPECT_EQ(wake.Size(), 1u) << "one trigger, one call";
    EXPECT_EQ(wake.bits[0], static_cast<uint32_t>(ENvNotifWakeup));
    EXPECT_EQ(time.bits[0], static_cast<uint32_t>(ENvNotifTimeChange));
    EXPECT_EQ(both.bits, (std::vector<uint32_t>{ENvNotifWakeup, ENvNotifTimeChange}));
    EXPECT_EQ(zone.Size(), 0u);
    EXPECT_EQ(other.Size(), 0u);
    EXPECT_EQ(sixth.Size(), 0u);

    // Triggers given while the monitor is busy are not lost.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(NvNotifMonitorTrigger(m, ENvNotifTimeZoneChange), ENvOk);
    // The three triggers may merge into a single callback, so one is all that can be waited for,
    // and the check after the stop asks for at least one.
    zone.WaitFor(1);
    EXPECT_EQ(NvNotifMonitorStop(&m), ENvOk);
    EXPECT_EQ(m, nullptr);
    EXPECT_GE(zone.Size(), 1u);
    EXPECT_EQ(NvNotifMonitorStop(nullptr), ENvInvalidArgument);
}

// A machine whose clock is set (by its time service, or a virtual machine
// resumed) while a recording plays: only an engine on the system's clock has
// had its time changed. A lockstep run that heard it moved its time by the
// step and came out otherwise than the same run on a quiet machine.
TEST(NvOsNotif, ASettingOfTheSystemClockIsATimeChangeOnlyOnTheSystemsClock) {
    // In nanoseconds since 1970: 1641026682 s is 2022-01-01 08:44:42 UTC.
    constexpr int64_t kUtc = 1641026682LL * 1000000000LL;
    NvOsRealClock real;
    NvOsVirtualClock virtualClock(kUtc);
    NvOsReplayClock replay(kUtc, 4.0);
    NvOsLockstepClock lockstep(kUtc);
    const struct {
        const char* name;
        NvOsClock* clock;
        bool heard;
    } cases[] = {
        {"real", &real, true},
        {"virtual", &virtualClock, false},
        {"replay", &replay, false},
        {"lockstep", &lockstep, false},
    };
    // Used as an index into m->events, not as a mask.
    constexpr uint32_t kTimeChangeBit = 1;  // ENvNotifTimeChange
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NvOsClockInstall(c.clock);
        SNvNotifMonitor* m = nullptr;
        // Allocated and armed by hand instead of through NvNotifMonitorStart, so that the test
        // itself can poll the event.
        ASSERT_EQ(NvOsNotifAlloc(&m), ENvOk);
        ASSERT_EQ(NvNotifArmEvents(m, ENvNotifTimeChange), ENvOk);
        EXPECT_EQ(NvOsNotifSystemTimeSet(), c.heard);
        // A timeout of 0 only looks whether the event is set, so the clocks that must not hear the
        // change cost no waiting.
        EXPECT_EQ(NvOsEventWait(m->events[kTimeChangeBit], 0) == ENvOk, c.heard);
        // What the host reports itself still arrives on any clock.
        ASSERT_EQ(NvOsNotifInject(ENvNotifTimeChange), ENvOk);
        EXPECT_EQ(NvOsEventWait(m->events[kTimeChangeBit], 0), ENvOk);
        EXPECT_EQ(NvOsNotifFree(&m), ENvOk);
        NvOsClockInstall(nullptr);
    }
}

TEST(NvNotifMonitor, StopsPromptlyAndUnarmedBitsAreIgnored) {
    for (int round = 0; round < 20; ++round) {
        SNvNotifMonitor* m = nullptr;
        ASSERT_EQ(NvNotifMonitorStart(&m), ENvOk);
        Counter c;
        ASSERT_EQ(NvNotifMonitorRegister(m, ENvNotifWakeup, Count, &c), ENvOk);
        // Bit 0x4 is not armed by this monitor: nothing to pulse.
        ASSERT_EQ(NvNotifMonitorTrigger(m, ENvNotifTimeZoneChange), ENvOk);
        ASSERT_EQ(NvNotifMonitorStop(&m), ENvOk);
        // Checked after the stop, when no further callback can come, so the zero is final.
        EXPECT_EQ(c.Size(), 0u);
    }
}

TEST(NvThreadPriority, BaseChangeReappliesInPriorityOrder) {
    Probe probe;
    // Neither rising nor falling, so an update in the order of creation would match neither
    // expected list.
    const uint32_t priorities[] = {2, 8, 0, 5};
    std::vector<SNvThread*> threads;
    for (uint32_t p : priorities) {
        SNvThread* t = nullptr;
        ASSERT_EQ(NvThreadStart(&t, ("P" + std::to_string(p)).c_str(), PoliteMain, 0x4000, &probe,
                                0, p, 8),
                  ENvOk);
        threads.push_back(t);
    }
    // Sets the starting point, so both cases are real changes: first from 3 up to 5, then from 5
    // down to 1.
    ASSERT_EQ(NvThreadSetBasePriority(3), ENvOk);
    struct Case {
        uint32_t base;
        std::vector<std::string> order;
    };
    // When the base rises, the highest priority is updated first; when it falls, the lowest comes
    // first.
    const Case cases[] = {{5, {"P8", "P5", "P2", "P0"}}, {1, {"P0", "P2", "P5", "P8"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        std::vector<std::string> order;
        {
            NvLogSinkCapture capture;
            capture.Install(0);
            ASSERT_EQ(NvThreadSetBasePriority(c.base), ENvOk);
            for (const std::string& line : capture.lines) {
                auto q = line.find("Update priority to Thread \"");
                if (q == std::string::npos) continue;
                // The text searched for is 27 characters long with its opening quote, so q now
                // stands on the first letter of the name. The name runs up to the next quote,
                // giving P8 for a thread called "P8".
                q += 27;
                order.push_back(line.substr(q, line.find('"', q) - q));
            }
        }
        EXPECT_EQ(order, c.order);
        // Every thread now runs at the platform priority of its priority and the new base.
        for (size_t i = 0; i < threads.size(); ++i) {
            uint32_t os = 0;
            // Asks the platform through the thread's handle, so this checks what was really
            // applied and not just what was logged.
            ASSERT_EQ(NvOsThreadGetPriority(threads[i]->handle, &os), ENvOk);
            EXPECT_EQ(os, NvOsThreadGetOsPriority(priorities[i], c.base, 8));
        }
    }
    for (SNvThread*& t : threads) EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    NvThreadSetBasePriority(3);
}

TEST(NvThreadDestroy, HungThreadIsLoggedAsSuch) {
    NvOsVirtualClock clock;
    NvOsClockInstall(&clock);
    Probe probe;
    SNvThread* t = nullptr;
    ASSERT_EQ(NvThreadStart(&t, "HUNG", StubbornMain, 0x4000, &probe, 0, 4, 8), ENvOk);
    while (probe.started.load() == 0) std::this_thread::yield();
    std::vector<std::string> lines;
    {
        NvLogSinkCapture capture;
        capture.Install(0);
        NvStatus result = ENvOk;
        std::thread destroyer([&] { result = NvThreadDestroy(&t); });
        clock.WaitForTimedWaiters(1);
        clock.Advance(60000000000ull);
        destroyer.join();
        EXPECT_EQ(result, ENvTimeout);
        // Copied after the join, when the destroyer can add no more lines, and before the capture
        // goes out of scope.
        lines = capture.lines;
    }
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("\"HUNG\""));
    EXPECT_TRUE(has("Waiting for shutdown"));
    EXPECT_TRUE(has("Thread did not self-shutdown"));
    EXPECT_TRUE(has("Thread hung, left running"));
    EXPECT_FALSE(has("Destroying structure")) << "nothing the thread uses is freed";
    // The thread may still be on its way out when the destroy below begins, but the virtual clock
    // stands still, so the grace time cannot run out first.
    probe.release = true;
    EXPECT_EQ(NvThreadDestroy(&t), ENvOk);
    NvOsClockInstall(nullptr);
}

TEST(NvSystemStartup, UnsetClockMovesOnlyTheEngineClock) {
    struct Case {
        int64_t utcSeconds;
        double delta;               // engine time delta after start-up, seconds
        uint16_t year, month, day;  // the engine clock's UTC date right after start-up
    };
    // Month and day count from 0: 40 days after 2010-01-01 is February 10, written as month 1, day
    // 9. The delta of the first row is the number of seconds from 1970-01-01 to 2009-01-01.
    const Case cases[] = {
        {0, 1230768000.0, 2009, 0, 0},    // 1970-01-01: the engine clock starts at 2009-01-01
        {2051222400LL, 0.0, 2035, 0, 0},  // 2035-01-01 stays
        {1262304000LL + 86400 * 40, 0.0, 2010, 1, 9},  // 2010-02-10 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utcSeconds);
        NvOsVirtualClock clock(c.utcSeconds * 1000000000LL);
        NvOsClockInstall(&clock);
        // Cleared first, so that a delta found afterwards was set by the start-up.
        NvOsTimeDeltaSet(0.0);
        ASSERT_EQ(NvSystemStartup(), ENvOk);
        double delta = -1;
        ASSERT_EQ(NvOsTimeDeltaGet(&delta), ENvOk);
        EXPECT_EQ(delta, c.delta);
        EXPECT_EQ(clock.UtcNanos(), c.utcSeconds * 1000000000LL) << "Linux clock untouched";
        SNvGpsTime now{};
        ASSERT_EQ(NvTimeNow(&now), ENvOk) << "the engine clock reads a GPS time";
        SNvCalendarTime date{};
        ASSERT_EQ(NvTimeToCalendar(&now, &date), ENvOk);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        // Each row starts at midnight UTC and the virtual clock does not run on by itself, so the
        // time of day must be exactly 0.
        EXPECT_EQ(date.hour * 3600 + date.minute * 60 + date.second, 0);
        uint32_t base = 0;
        NvThreadGetBasePriority(&base);
        EXPECT_EQ(base, static_cast<uint32_t>(ENvThreadPriorityBelowNormal));
        NvOsTimeDeltaSet(0.0);
        NvOsClockInstall(nullptr);
    }
}
