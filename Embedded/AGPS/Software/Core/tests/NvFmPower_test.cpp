// Power management: the priority table, the monitor's ramps on fake
// processor time, the supervisor's idle timing and slot toggles on the
// virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NvFmCommand.h"
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvOsClock.h"
#include "NvOsThread.h"
#include "NvCommMessage.h"
#include "NvEngineTypes.h"
#include "NvLookup.h"
#include "NvNmea.h"
#include "../../../../../NVCommon/tests/support/NvLogSinkCapture.h"

namespace {

// Processor time per thread handle, as the test hands it out.
constexpr NvOsHandle kWorkHandle = 0x7001;
constexpr NvOsHandle kFmHandle = 0x7002;
std::atomic<uint32_t> gWorkCpuMs{0};
std::atomic<uint32_t> gFmCpuMs{0};
std::atomic<uint32_t> gCpuReads{0};

NvStatus FakeCpuTime(NvOsHandle handle, uint32_t* ms) {
    gCpuReads.fetch_add(1);
    if (handle == kWorkHandle)
        *ms = gWorkCpuMs.load();
    else if (handle == kFmHandle)
        *ms = gFmCpuMs.load();
    else
        return ENvGeneralFailure;
    return ENvOk;
}

// Waits in real time for another thread's step; the step is certain to come.
template <typename Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 20000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return pred();
}

class PowerContext {
public:
    PowerContext() {
        c_ = std::make_unique<SNvEngineContext>();
        NvFmContextDefaults(c_.get());
        NvThreadGetBasePriority(&savedBase_);
        EXPECT_EQ(NvFmPowerStart(c_.get()), ENvOk);
    }
    ~PowerContext() {
        NvLockDestroy(&c_->dpmLock);
        NvThreadSetBasePriority(savedBase_);
    }
    SNvEngineContext* operator->() { return c_.get(); }
    SNvEngineContext* get() { return c_.get(); }

private:
    std::unique_ptr<SNvEngineContext> c_;
    uint32_t savedBase_ = 3;
};

// Thread records that only stand for threads: priorities are recorded on them.
SNvThread* Fake(std::vector<std::unique_ptr<SNvThread>>& pool, const char* name,
                NvOsHandle handle = 0) {
    pool.push_back(std::make_unique<SNvThread>());
    SNvThread* t = pool.back().get();
    std::snprintf(t->name, sizeof t->name, "%s", name);
    t->handle = handle;
    t->priorityCap = 8;
    return t;
}

TEST(NvFmPower, PriorityTableRegistersChoosesAndRemembers) {
    NvLogSinkCapture log;
    log.Install();
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    SNvThread* t[6];
    for (int i = 0; i < 6; ++i) t[i] = Fake(pool, "W");
    SNvFmPowerState& p = c->power;

    EXPECT_EQ(NvFmDpmRegister(nullptr, t[0], 3, 0, 1), ENvInvalidArgument);
    EXPECT_EQ(NvFmDpmRegister(c.get(), nullptr, 3, 0, 1), ENvInvalidArgument);
    EXPECT_EQ(NvFmDpmUnregister(c.get(), nullptr), ENvInvalidArgument);

    // An empty table: slot 0 becomes active whatever the request level.
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[0], 3, 0, 0), ENvOk);
    EXPECT_EQ(p.dpmActive, 0u);
    EXPECT_EQ(p.dpmChanged, 1u);
    // A higher request level takes over; the old one goes back to its base.
    t[0]->priority = 6;
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[1], 4, 1, 5), ENvOk);
    EXPECT_EQ(p.dpmActive, 1u);
    EXPECT_EQ(t[0]->priority.load(), 3u);
    // Equal request level: the active entry stays.
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[2], 2, 0, 5), ENvOk);
    EXPECT_EQ(p.dpmActive, 1u);
    // Registering again keeps both levels and says so.
    p.dpm[1].level = 7;
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[1], 1, 0, 5), ENvOk);
    EXPECT_EQ(p.dpm[1].baseLevel, 4);
    EXPECT_EQ(p.dpm[1].level, 7);
    EXPECT_TRUE(log.Traced("aB2"));
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[3], 2, 0, -1), ENvOk);
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[4], 2, 0, 5), ENvOk);
    // A sixth: -3 and nothing changes.
    SNvDpmEntry before[kNvDpmEntries];
    std::copy(std::begin(p.dpm), std::end(p.dpm), before);
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[5], 8, 0, 9), ENvGeneralFailure);
    EXPECT_EQ(p.dpmActive, 1u);
    for (uint32_t i = 0; i < kNvDpmEntries; ++i) EXPECT_EQ(p.dpm[i].thread, before[i].thread) << i;

    // Removing the active one: of the two level-5 entries the lower slot wins.
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[1]), ENvOk);
    EXPECT_EQ(p.dpmActive, 2u);
    EXPECT_EQ(t[1]->priority.load(), 4u);
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[1]), ENvGeneralFailure);  // not registered any more
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[2]), ENvOk);
    EXPECT_EQ(p.dpmActive, 4u);
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[4]), ENvOk);
    // Levels 0 and below are never chosen.
    EXPECT_EQ(p.dpmActive, kNvDpmNone);
    // A table whose entries lost the active role keeps them.
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[5], 2, 0, 1), ENvOk);
    EXPECT_EQ(p.dpm[0].thread, t[0]);
    EXPECT_EQ(p.dpm[p.dpmActive].thread, t[5]);

    // The raised level comes back at the next registration...
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[1], 4, 0, 1), ENvOk);
    uint32_t slot = 0;
    while (p.dpm[slot].thread != t[1]) ++slot;
    EXPECT_EQ(p.dpm[slot].level, 7);
    EXPECT_TRUE(log.Traced("aAZ"));
    // ...but not while the navigation runs, and the idle entry forgets it.
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[1]), ENvOk);
    c->navigationRunning = 1;
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[1], 4, 0, 1), ENvOk);
    EXPECT_EQ(p.dpm[slot].level, 4);
    c->navigationRunning = 0;
    p.dpm[slot].level = 6;
    EXPECT_EQ(NvFmDpmUnregister(c.get(), t[1]), ENvOk);
    EXPECT_EQ(NvFmIdleEnter(c.get()), ENvOk);
    EXPECT_EQ(NvFmDpmRegister(c.get(), t[1], 4, 0, 1), ENvOk);
    EXPECT_EQ(p.dpm[slot].level, 4);
}

TEST(NvFmPower, FullMemoryIsTracedAndForgetsTheLevel) {
    NvLogSinkCapture log;
    log.Install();
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    for (int i = 0; i < 6; ++i) {
        SNvThread* t = Fake(pool, "M");
        ASSERT_EQ(NvFmDpmRegister(c.get(), t, 2, 0, 1), ENvOk);
        ASSERT_EQ(NvFmDpmUnregister(c.get(), t), ENvOk);
    }
    EXPECT_TRUE(log.Traced("aAU"));
    for (const SNvDpmMemory& m : c->power.dpmMemory) EXPECT_NE(m.thread, pool[5].get());
}

TEST(NvFmPower, BasePriorityWhileIdleIsOnlyStored) {
    PowerContext c;
    NvThreadSetBasePriority(5);
    c->systemIdleMode = 0;
    EXPECT_EQ(NvFmSetBasePriority(c.get(), 5), ENvOk);
    EXPECT_EQ(NvFmIdleEnter(c.get()), ENvOk);
    uint32_t base = 0;
    NvThreadGetBasePriority(&base);
    EXPECT_EQ(base, 3u);
    EXPECT_EQ(c->power.lowPower.load(), 1u);
    EXPECT_EQ(c->idleMode.load(), 1u);
    EXPECT_EQ(NvFmSetBasePriority(c.get(), 6), ENvOk);
    NvThreadGetBasePriority(&base);
    EXPECT_EQ(base, 3u);
    EXPECT_EQ(NvFmIdleLeave(c.get()), ENvOk);
    NvThreadGetBasePriority(&base);
    EXPECT_EQ(base, 6u);
    EXPECT_EQ(c->power.lowPower.load(), 0u);
    EXPECT_EQ(c->idleMode.load(), 0u);
}

TEST(NvFmPower, UnknownIdleModeKeepsTheFlags) {
    NvLogSinkCapture log;
    log.Install();
    PowerContext c;
    c->systemIdleMode = 2;
    EXPECT_EQ(NvFmIdleEnter(c.get()), ENvOk);
    EXPECT_EQ(NvFmIdleLeave(c.get()), ENvOk);
    EXPECT_EQ(c->power.lowPower.load(), 0u);
    EXPECT_EQ(c->idleMode.load(), 0u);
    EXPECT_TRUE(log.Traced("aEm,2"));
    EXPECT_TRUE(log.Traced("aEk,2"));
    EXPECT_EQ(NvFmIdleEnter(nullptr), ENvInvalidArgument);
    EXPECT_EQ(NvFmSetBasePriority(nullptr, 3), ENvInvalidArgument);
}

// A companion thread of the context on the virtual clock.
class Companion {
public:
    Companion(SNvEngineContext* c, const char* name, PFNvThreadMain main) {
        EXPECT_EQ(NvThreadCreate(&thread_, name, main, 4096, c, 0, 7, 8), ENvOk);
    }
    ~Companion() {
        if (thread_ != nullptr) NvThreadDestroy(&thread_);
    }
    SNvThread* get() { return thread_; }

private:
    SNvThread* thread_ = nullptr;
};

class NvFmPowerClock : public ::testing::Test {
protected:
    void SetUp() override {
        NvOsClockInstall(&clock_);
        NvOsThreadCpuTimeInstall(FakeCpuTime);
        gWorkCpuMs = 0;
        gFmCpuMs = 0;
        gCpuReads = 0;
    }
    void TearDown() override {
        NvOsThreadCpuTimeInstall(nullptr);
        NvOsClockInstall(nullptr);
    }
    NvOsVirtualClock clock_;
};

// One second of the monitor with the worker using `usedMs` of it.
void MonitorSecond(NvOsVirtualClock& clock, uint32_t usedMs) {
    clock.WaitForTimedWaiters(1);
    gWorkCpuMs.fetch_add(usedMs);
    gFmCpuMs.fetch_add(10);
    const uint32_t reads = gCpuReads.load();
    clock.AdvanceMillis(1000);
    ASSERT_TRUE(Eventually([&] { return gCpuReads.load() >= reads + 2; }));
    clock.WaitForTimedWaiters(1);
}

TEST_F(NvFmPowerClock, MonitorRaisesOnLowUseAndLowersOnHighUse) {
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    SNvThread* work = Fake(pool, "WORK", kWorkHandle);
    c->threadFm = Fake(pool, "_FM_", kFmHandle);
    c->dpm.learningPeriod = 5;
    Companion dpmm(c.get(), "DPMM", NvFmPowerMonitorMain);
    c->threadDpmm = dpmm.get();
    // The registration wakes the monitor: that pass is not measured.
    const uint32_t reads = gCpuReads.load();
    ASSERT_EQ(NvFmDpmRegister(c.get(), work, 4, 0, 5), ENvOk);
    ASSERT_TRUE(Eventually([&] { return gCpuReads.load() >= reads + 2; }));
    const SNvDpmEntry& e = c->power.dpm[0];

    // CONFIG1: below 30 % for 5 s rises one level, then one a second to 6.
    const std::pair<uint32_t, int32_t> kRamp[] = {
        {100, 4}, {100, 4}, {100, 4}, {100, 4},
        {100, 5}, {100, 6}, {100, 6}, {500, 6},  // between the bounds: no change
        {900, 5}, {900, 4}, {900, 4},
    };
    int second = 0;
    for (const auto& [used, level] : kRamp) {
        MonitorSecond(clock_, used);
        EXPECT_EQ(e.level, level) << "second " << second;
        if (second == 5) {
            EXPECT_EQ(c->dpm.learningPeriod, 1u);
        }
        ++second;
    }
    // Back at the base: the learning period returns to its start value.
    EXPECT_EQ(c->dpm.learningPeriod, 5u);
    // The idle state stops the measurements.
    c->power.lowPower = 1;
    clock_.AdvanceMillis(1000);
    ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 0; }));
    c->engineState.fetch_or(ENvEngineTerminated);
    c->threadDpmm = nullptr;
}

TEST_F(NvFmPowerClock, SupervisorTogglesTheActiveThreadInSlots) {
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    SNvThread* work = Fake(pool, "WORK", kWorkHandle);
    c->dpm.lowPrioritySlotPeriod[6] = 300;
    c->dpm.highPrioritySlotPeriod[6] = 100;
    ASSERT_EQ(NvFmDpmRegister(c.get(), work, 4, 0, 5), ENvOk);
    c->power.dpm[0].level = 6;
    Companion dpms(c.get(), "DPMS", NvFmPowerSupervisorMain);
    c->threadDpms = dpms.get();
    NvThreadEventSignal(dpms.get());
    // Priority after each slot: base for the low slot, raised for the high one.
    struct Step {
        uint32_t priority;
        uint32_t slotMs;
    };
    const Step kTimeline[] = {{4, 300}, {6, 100}, {4, 300}, {6, 100}};
    for (const Step& s : kTimeline) {
        ASSERT_TRUE(Eventually([&] { return work->priority.load() == s.priority; }));
        clock_.WaitForTimedWaiters(1);
        clock_.AdvanceMillis(s.slotMs - 1);
        EXPECT_EQ(work->priority.load(), s.priority);  // not before the slot ends
        clock_.AdvanceMillis(1);
    }
    c->threadDpms = nullptr;
}

// Workers enter and leave the priority table while the monitor measures and
// the supervisor toggles the active entry (run under the thread sanitizer):
// the table ends empty with no active entry.
TEST_F(NvFmPowerClock, WorkersEnterAndLeaveTheTableWhileMonitorAndSupervisorRun) {
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    constexpr int kWorkers = 4;
    SNvThread* threads[kWorkers];
    for (int w = 0; w < kWorkers; ++w) {
        const std::string name = "WK" + std::to_string(w);
        threads[w] = Fake(pool, name.c_str(), kWorkHandle);
    }
    c->dpm.lowPrioritySlotPeriod[5] = 30;
    c->dpm.highPrioritySlotPeriod[5] = 10;
    Companion dpmm(c.get(), "DPMM", NvFmPowerMonitorMain);
    c->threadDpmm = dpmm.get();
    Companion dpms(c.get(), "DPMS", NvFmPowerSupervisorMain);
    c->threadDpms = dpms.get();
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int k = 0; k < 100; ++k) {
                EXPECT_EQ(NvFmDpmRegister(c.get(), threads[w], 4 + w % 2, 0, 1 + (k + w) % 4),
                          ENvOk);
                NvThreadEventSignal(c->threadDpms);
                EXPECT_EQ(NvFmDpmUnregister(c.get(), threads[w]), ENvOk);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) {
        gWorkCpuMs.fetch_add(50);
        clock_.AdvanceMillis(10);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::thread& t : workers) t.join();
    for (const SNvDpmEntry& e : c->power.dpm) EXPECT_EQ(e.state, uint32_t{ENvDpmFree});
    EXPECT_EQ(c->power.dpmActive, kNvDpmNone);
    c->engineState.fetch_or(ENvEngineTerminated);
    c->threadDpmm = nullptr;
    c->threadDpms = nullptr;
}

struct Idle {
    NvOsVirtualClock& clock;
    SNvEngineContext* c;
    void Command(const char* word) {
        uint32_t code = 0;
        ASSERT_EQ(NvLookupGet(ENvNmeaCommand, word, nullptr, &code, nullptr), ENvOk);
        SNvCommandData cmd{};
        cmd.code = code;
        ASSERT_EQ(NvFmOnCommandRequest(c, kNvCommCommandRequest, 0, &cmd), ENvOk);
    }
    uint32_t Base() {
        uint32_t b = 0;
        NvThreadGetBasePriority(&b);
        return b;
    }
};

TEST_F(NvFmPowerClock, SupervisorIdlesTwoSecondsAfterIdleOnAndWakesTwelveAfterIdleOff) {
    PowerContext c;
    NvThreadSetBasePriority(5);
    c->systemIdleMode = 0;
    ASSERT_EQ(NvFmPowerStart(c.get()), ENvOk);  // takes 5 as the requested base
    ASSERT_EQ(NvFmIdleEnter(c.get()), ENvOk);   // as the flow manager starts
    Idle idle{clock_, c.get()};
    ASSERT_EQ(idle.Base(), 3u);
    Companion dpms(c.get(), "DPMS", NvFmPowerSupervisorMain);
    c->threadDpms = dpms.get();

    // IDLEOFF: the idle state lasts 12 s more, then the base comes back.
    idle.Command("IDLEOFF");
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(11999);
    EXPECT_EQ(c->power.lowPower.load(), 1u);
    clock_.AdvanceMillis(1);
    ASSERT_TRUE(Eventually([&] { return c->power.lowPower.load() == 0; }));
    EXPECT_EQ(idle.Base(), 5u);

    // IDLEON and IDLEOFF within 2 s: nothing.
    idle.Command("IDLEON");
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(1500);
    idle.Command("IDLEOFF");
    ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 0; }));
    clock_.AdvanceMillis(5000);
    EXPECT_EQ(c->power.lowPower.load(), 0u);
    EXPECT_EQ(idle.Base(), 5u);

    // IDLEON: idle 2 s later with the base at most 3.
    idle.Command("IDLEON");
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(1999);
    EXPECT_EQ(c->power.lowPower.load(), 0u);
    clock_.AdvanceMillis(1);
    // The lowered base is the low-power entry's last act: low power comes before it.
    ASSERT_TRUE(Eventually([&] { return idle.Base() <= 3u; }));
    EXPECT_EQ(c->power.lowPower.load(), 1u);

    // IDLEOFF, then IDLEON inside the 12 s: the engine stays idle.
    idle.Command("IDLEOFF");
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(6000);
    c->idleMode = 1;
    NvThreadEventSignal(dpms.get());
    ASSERT_TRUE(Eventually([&] { return clock_.TimedWaiters() == 0; }));
    clock_.AdvanceMillis(20000);
    EXPECT_EQ(c->power.lowPower.load(), 1u);
    EXPECT_LE(idle.Base(), 3u);
    c->threadDpms = nullptr;
}

TEST_F(NvFmPowerClock, StandbyModeRequestsStandbyAndModeSwitchEndsIt) {
    PowerContext c;
    c->systemIdleMode = 1;
    NvEvent modeSwitch = 0;
    ASSERT_EQ(NvEventCreate(&modeSwitch, "ModeSwitch"), ENvOk);
    c->modeSwitchEvent = modeSwitch;
    Companion dpms(c.get(), "DPMS", NvFmPowerSupervisorMain);
    c->threadDpms = dpms.get();
    Idle idle{clock_, c.get()};

    idle.Command("IDLEON");
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(2000);
    // The standby request is the idle entry's last act: low power and the
    // flow's abort come before it.
    ASSERT_TRUE(Eventually([&] { return (c->requestWord.load() & ENvRequestStandby) != 0; }));
    EXPECT_EQ(c->power.lowPower.load(), 1u);
    EXPECT_EQ(c->abortWord.load(), static_cast<uint32_t>(ENvAbortFlow));

    // The mode switch is the idle exit's last act, after low power ends.
    idle.Command("IDLEOFF");
    ASSERT_TRUE(Eventually([&] { return NvEventWait(modeSwitch, 0) == ENvOk; }));
    EXPECT_EQ(c->power.lowPower.load(), 0u);
    c->threadDpms = nullptr;
    c->modeSwitchEvent = 0;
    NvEventDestroy(&modeSwitch);
}

TEST_F(NvFmPowerClock, SlotSchedulerAlternatesNormalAndLowestUntilStopped) {
    PowerContext c;
    std::vector<std::unique_ptr<SNvThread>> pool;
    SNvThread* fm = Fake(pool, "_FM_");
    fm->priority = 5;
    Companion fms(c.get(), "FM_S", NvFmSlotSchedulerMain);
    c->threadFmS = fms.get();
    EXPECT_EQ(NvFmSlotSchedulerStart(c.get(), nullptr, 50, 50), ENvInvalidArgument);
    ASSERT_EQ(NvFmSlotSchedulerStart(c.get(), fm, 50, 80), ENvOk);
    // Period A before the raise to 4, B before the lowering to 0.
    const std::pair<uint32_t, uint32_t> kSlots[] = {{50, 4}, {80, 0}, {50, 4}, {80, 0}};
    for (const auto& slot : kSlots) {
        // A lambda may not capture a structured binding before C++20.
        const uint32_t priority = slot.second;
        clock_.WaitForTimedWaiters(1);
        clock_.AdvanceMillis(slot.first);
        ASSERT_TRUE(Eventually([&] { return fm->priority.load() == priority; }));
    }
    // Idle: the thread gets its own priority back and is left alone.
    c->power.lowPower = 1;
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMillis(50);
    ASSERT_TRUE(Eventually([&] { return fm->priority.load() == 5; }));
    c->power.lowPower = 0;
    ASSERT_EQ(NvFmSlotSchedulerStop(c.get()), ENvOk);
    ASSERT_TRUE(Eventually([&] { return c->power.slotTarget.load() == nullptr; }));
    EXPECT_EQ(fm->priority.load(), 5u);
    c->threadFmS = nullptr;
}

}  // namespace
