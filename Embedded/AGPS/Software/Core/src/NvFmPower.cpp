// Power management: the idle state, the dynamic priority table with its
// monitor DPMM and supervisor DPMS, and the slot scheduler FM_S.
#include "NvFmCompanions.h"
#include "NvFmContext.h"
#include "NvLog.h"
#include "NvOsSystemServices.h"

namespace {

constexpr uint32_t kIdleDelayMs = 2000;      // IDLEON to the idle entry
constexpr uint32_t kIdleExitWaitMs = 12000;  // IDLEOFF to the idle exit (priority mode)
// The wait value doubles as a marker: NvFmPowerMonitorMain compares its last wait with it to
// notice a timeout that found an active entry.
constexpr uint32_t kDpmmIdleWaitMs = 10000;
constexpr uint32_t kDpmmPassMs = 1000;
// Works in both units, because WaitUs maps it to itself.
constexpr uint32_t kNoLimit = kNvWaitForever;
constexpr uint32_t kLowPowerBase = 3;
// Counted in DPMM passes of low CPU use, not in milliseconds.
constexpr int32_t kIdleLearningPeriod = 5;

#define Trace(level, where, ...) NvLogTrace(level, NVLOG_MODULE_FM, where, __VA_ARGS__)

// The wait-forever value must pass through unscaled, since multiplying it would wrap into some
// finite time. 1000 ms becomes 1000000 us.
uint32_t WaitUs(uint32_t ms) {
    return ms == kNoLimit ? kNvWaitForever : ms * 1000u;
}

// Takes "DpmLock" when it exists: before the start-up made it no other
// engine thread runs, and the table is changed without it.
class DpmGuard {
public:
    // A failed acquire leaves held_ false, so the caller goes on without the lock and Release does
    // nothing.
    explicit DpmGuard(SNvEngineContext* c) : lock_(c->dpmLock) {
        held_ = lock_ != 0 && NvLockAcquire(lock_) == ENvOk;
    }
    ~DpmGuard() { Release(); }
    // Clearing held_ lets a caller release early, before it wakes a companion, without the
    // destructor releasing a second time.
    void Release() {
        if (held_) NvLockRelease(lock_);
        held_ = false;
    }

private:
    NvLock lock_;
    bool held_ = false;
};

uint32_t CurrentBase() {
    uint32_t base = kLowPowerBase;
    // A failed query reports 3, so NvFmEnterLowPower then sees nothing to lower.
    if (NvThreadGetBasePriority(&base) != ENvOk) base = kLowPowerBase;
    return base;
}

bool ShutdownAsked(SNvThread* thread) {
    bool asked = false;
    NvThreadIsShutdownRequested(thread, &asked);
    return asked;
}

bool Terminated(const SNvEngineContext* c) {
    return (c->engineState.load() & ENvEngineTerminated) != 0;
}

// dpmActive is an index into dpm; a value outside the table, such as kNvDpmNone, means that no
// thread has the active role.
bool HasActive(const SNvFmPowerState& p) {
    return p.dpmActive < kNvDpmEntries;
}

// The non-free entry with the highest request level above 0; the lower slot
// wins a tie.
uint32_t ChooseActive(const SNvFmPowerState& p) {
    // The strict comparison keeps the lower slot: request levels 2, 5, 5 choose slot 1. An entry
    // with request level 0 is passed over here, although NvFmDpmRegister makes it active when
    // nothing else is.
    uint32_t best = kNvDpmNone;
    for (uint32_t i = 0; i < kNvDpmEntries; ++i) {
        const SNvDpmEntry& e = p.dpm[i];
        if (e.state == ENvDpmFree || e.thread == nullptr || e.requestLevel <= 0) continue;
        if (best == kNvDpmNone || e.requestLevel > p.dpm[best].requestLevel) best = i;
    }
    return best;
}

// A negative level is skipped, because the cast would turn it into a huge priority.
void SetLevel(SNvThread* thread, int32_t level) {
    if (thread != nullptr && level >= 0) NvThreadSetPriority(thread, static_cast<uint32_t>(level));
}

}  // namespace

// ---- Idle state ------------------------------------------------------------------

NvStatus NvFmPowerStart(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    // Records the base priority found at start-up, so that NvFmLeaveLowPower has a value to return
    // to even if NvFmSetBasePriority is never called. A repeated call records it again but keeps
    // the existing lock.
    c->power.requestedBasePriority = CurrentBase();
    if (c->dpmLock != 0) return ENvOk;
    return NvLockCreate(&c->dpmLock, "DpmLock");
}

NvStatus NvFmSetBasePriority(SNvEngineContext* c, uint32_t basePriority) {
    if (c == nullptr) return ENvInvalidArgument;
    // Stored before the low-power test, so a request made during idle is kept and
    // NvFmLeaveLowPower picks it up.
    c->power.requestedBasePriority = basePriority;
    // Applied by the idle exit.
    if (c->power.lowPower.load() == 1) return ENvOk;
    if (CurrentBase() != basePriority) {
        NvThreadSetBasePriority(basePriority);
        NvFmWakeCompanion(c, &c->threadDpms);
    }
    return ENvOk;
}

// Sets the flags first, then drops the active thread to its base level and the process to base
// priority 3 at most. requestedBasePriority stays untouched: with a base of 8 the process runs at
// 3 during idle and gets 8 back on leaving.
NvStatus NvFmEnterLowPower(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    Trace(NVLOG_INFO, "NvFmEnterLowPower", "aEu,%d", static_cast<int>(c->systemIdleMode));
    // Must come before the lock is taken: SlotToggle tests lowPower under the same lock, so once
    // the thread is lowered below, no later toggle raises it again.
    p.lowPower = 1;
    // Keeps the wanted state equal to the one in force, so the next IdleDecision finds nothing to
    // do.
    c->idleMode = 1;
    {
        DpmGuard guard(c);
        if (HasActive(p)) {
            const SNvDpmEntry& e = p.dpm[p.dpmActive];
            // Phase 1 makes the first toggle after idle a raise, which matches the base level set
            // here.
            p.dpmPhase = 1;
            Trace(NVLOG_DEBUG1, "NvFmEnterLowPower", "aEv,%d", static_cast<int>(e.baseLevel));
            SetLevel(e.thread, e.baseLevel);
        }
    }
    const uint32_t base = CurrentBase();
    // A base already at or below 3 is left alone; idle entry must not raise it.
    if (base > kLowPowerBase) {
        Trace(NVLOG_DEBUG1, "NvFmEnterLowPower", "aEt,%d,%d", static_cast<int>(base),
              static_cast<int>(kLowPowerBase));
        NvThreadSetBasePriority(kLowPowerBase);
    }
    return ENvOk;
}

NvStatus NvFmLeaveLowPower(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    Trace(NVLOG_INFO, "NvFmLeaveLowPower", "aEs,%d", static_cast<int>(c->systemIdleMode));
    const uint32_t base = CurrentBase();
    const uint32_t requested = p.requestedBasePriority.load();
    if (requested != base) {
        Trace(NVLOG_DEBUG1, "NvFmLeaveLowPower", "aEr,%d,%d", static_cast<int>(base),
              static_cast<int>(requested));
        NvThreadSetBasePriority(requested);
    }
    p.lowPower = 0;
    c->idleMode = 0;
    // DPMM waits without a limit while lowPower is 1, so without this wake it would not resume
    // measuring.
    return NvFmWakeCompanion(c, &c->threadDpmm);
}

// Resets what the priority control has learned, then enters idle by the system idle mode: 0 works
// through priorities, 1 aborts the running flow and requests standby. Another mode is logged and
// leaves the idle flags as they are.
NvStatus NvFmIdleEnter(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    const uint32_t mode = c->systemIdleMode;
    Trace(NVLOG_INFO, "NvFmIdleEnter", "aEo,%d", static_cast<int>(mode));
    {
        // The block ends before NvFmEnterLowPower is called, because that function takes the same
        // lock itself.
        DpmGuard guard(c);
        c->dpm.learningPeriod = kIdleLearningPeriod;
        Trace(NVLOG_INFO, "NvFmIdleEnter", "aEn,%d", kIdleLearningPeriod);
        // Forgets the levels saved by NvFmDpmUnregister, so threads registered after idle start
        // from their own priority level again.
        for (SNvDpmMemory& m : p.dpmMemory) m = SNvDpmMemory{0, nullptr};
    }
    NvStatus result = ENvOk;
    if (mode == 0) {
        result = NvFmEnterLowPower(c);
    } else if (mode == 1) {
        p.lowPower = 1;
        c->idleMode = 1;
        Trace(NVLOG_INFO, "NvFmIdleEnter", "aEq,%d", 1);
        c->abortWord = ENvAbortFlow;
        // fetch_or adds the standby bit and keeps requests that are already pending.
        c->requestWord.fetch_or(ENvRequestStandby);
    } else {
        Trace(NVLOG_ERROR, "NvFmIdleEnter", "aEm,%d", static_cast<int>(mode));
    }
    // FM_S may be in the middle of a slot; the wake makes it see lowPower and give its target the
    // normal priority.
    NvFmWakeCompanion(c, &c->threadFmS);
    return result;
}

NvStatus NvFmIdleLeave(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    const uint32_t mode = c->systemIdleMode;
    Trace(NVLOG_INFO, "NvFmIdleLeave", "aEl,%d", static_cast<int>(mode));
    NvStatus result = ENvOk;
    if (mode == 0) {
        result = NvFmLeaveLowPower(c);
    } else if (mode == 1) {
        Trace(NVLOG_INFO, "NvFmIdleLeave", "aEp,%d", 1);
        p.lowPower = 0;
        c->idleMode = 0;
        // Ends the standby flow's wait.
        const NvEvent modeSwitch = c->modeSwitchEvent.load();
        // With no event present there is no wait to end, and that counts as success.
        result = modeSwitch != 0 ? NvEventSet(modeSwitch) : ENvOk;
    } else {
        Trace(NVLOG_ERROR, "NvFmIdleLeave", "aEk,%d", static_cast<int>(mode));
    }
    // In low power FM_S waits without a limit, so it needs this wake to resume its slots.
    NvFmWakeCompanion(c, &c->threadFmS);
    return result;
}

// ---- Dynamic priority table ---------------------------------------------------------

NvStatus NvFmDpmRegister(SNvEngineContext* c, SNvThread* thread, int32_t priorityLevel,
                         uint32_t state, int32_t requestLevel) {
    // Registers a thread or updates the entry it already has. The active role moves only to a
    // strictly higher request: with an active request of 3, another thread asking for 3 waits and
    // one asking for 4 takes over. Fails when the table is full.
    if (c == nullptr || thread == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    DpmGuard guard(c);
    const bool hadActive = HasActive(p);
    uint32_t slot = kNvDpmNone;
    bool reused = false;
    // Looking for the thread's own entry first keeps a thread from holding two slots.
    for (uint32_t i = 0; i < kNvDpmEntries && slot == kNvDpmNone; ++i) {
        if (p.dpm[i].state != ENvDpmFree && p.dpm[i].thread == thread) {
            slot = i;
            reused = true;
        }
    }
    if (reused) {
        Trace(NVLOG_DEBUG1, "NvFmDpmRegister", "aB2,%x,%s,%d",
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread)), thread->name,
              static_cast<int>(slot));
    }
    // An empty table's first entry lands in slot 0; a table whose entries
    // all lost the active role keeps them (a new entry takes a free slot).
    for (uint32_t i = 0; i < kNvDpmEntries && slot == kNvDpmNone; ++i) {
        if (p.dpm[i].state == ENvDpmFree) slot = i;
    }
    if (slot == kNvDpmNone) return ENvGeneralFailure;
    const int32_t activeRequest = hadActive ? p.dpm[p.dpmActive].requestLevel : 0;
    SNvDpmEntry& e = p.dpm[slot];
    e.state = state;
    e.requestLevel = requestLevel;
    e.thread = thread;
    // A reused entry keeps its base and its learned level; only the state and the request level
    // are refreshed.
    if (!reused) e.baseLevel = e.level = priorityLevel;
    bool activeChanged = false;
    if (!hadActive) {
        p.dpmActive = slot;
        p.dpmChanged = 1;
        activeChanged = true;
    } else if (requestLevel > activeRequest && p.dpmActive != slot) {
        const SNvDpmEntry& old = p.dpm[p.dpmActive];
        p.dpmPhase = 1;
        // Only the active entry is toggled, so the old thread must go back to its base level now
        // or it could stay raised.
        SetLevel(old.thread, old.baseLevel);
        p.dpmChanged = 1;
        p.dpmActive = slot;
        activeChanged = true;
    }
    // Gives back the level saved by NvFmDpmUnregister if it is higher. With a priority level of 2
    // and a saved 4, the entry starts at base 2 and level 4 and skips the learning. The thread
    // itself is raised later, by SlotToggle.
    if (c->navigationRunning == 0) {
        for (const SNvDpmMemory& m : p.dpmMemory) {
            if (m.thread == thread && m.level > e.level) {
                Trace(NVLOG_INFO, "NvFmDpmRegister", "aAZ,%d,%d", static_cast<int>(e.baseLevel),
                      static_cast<int>(m.level));
                e.level = m.level;
            }
        }
    }
    // Released before the wake, since DPMM takes this lock as soon as it runs.
    guard.Release();
    if (activeChanged || reused) NvFmWakeCompanion(c, &c->threadDpmm);
    return ENvOk;
}

NvStatus NvFmDpmUnregister(SNvEngineContext* c, SNvThread* thread) {
    if (c == nullptr || thread == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    DpmGuard guard(c);
    uint32_t slot = kNvDpmNone;
    for (uint32_t i = 0; i < kNvDpmEntries && slot == kNvDpmNone; ++i) {
        if (p.dpm[i].state != ENvDpmFree && p.dpm[i].thread == thread) slot = i;
    }
    if (slot == kNvDpmNone) return ENvGeneralFailure;
    SNvDpmEntry& e = p.dpm[slot];
    if (c->navigationRunning == 0) {
        SNvDpmMemory* pair = nullptr;
        // Two passes, so that the thread's own pair wins over a free one that comes earlier; a
        // single pass could store the same thread twice. With no pair left, the level is not
        // remembered.
        for (SNvDpmMemory& m : p.dpmMemory) {
            if (pair == nullptr && m.thread == thread) pair = &m;
        }
        for (SNvDpmMemory& m : p.dpmMemory) {
            if (pair == nullptr && m.thread == nullptr) pair = &m;
        }
        if (pair != nullptr) {
            *pair = SNvDpmMemory{e.level, thread};
        } else {
            Trace(NVLOG_WARNING, "NvFmDpmUnregister", "aAU");
        }
    }
    // Copied under the lock, because another thread may take the slot once it is released.
    const int32_t baseLevel = e.baseLevel;
    e.thread = nullptr;
    e.state = ENvDpmFree;
    const bool wasActive = p.dpmActive == slot;
    if (wasActive) {
        // Runs after the entry is freed, so the departing thread cannot be chosen again. The
        // result may be kNvDpmNone.
        p.dpmActive = ChooseActive(p);
        p.dpmChanged = 1;
        p.dpmPhase = 1;
    }
    guard.Release();
    if (wasActive) {
        // The thread may be in a raised slot, and with its entry gone no toggle would lower it any
        // more.
        SetLevel(thread, baseLevel);
        NvFmWakeCompanion(c, &c->threadDpmm);
    }
    return ENvOk;
}

// ---- DPMS ---------------------------------------------------------------------------

namespace {

// Belongs to the DPMS loop and lives across its passes; start is meaningful only while running is
// true.
struct SIdleTimer {
    bool running = false;
    uint32_t start = 0;
};

// The idle decision of one DPMS pass; the wait it leaves in ms (kNoLimit: none).
uint32_t IdleDecision(SNvEngineContext* c, SNvThread* thread, SIdleTimer* timer, NvStatus* result) {
    SNvFmPowerState& p = c->power;
    const uint32_t wanted = c->idleMode.load();
    const uint32_t inForce = p.lowPower.load();
    if (wanted == inForce) {
        timer->running = false;
        return kNoLimit;
    }
    if (wanted == 1) {
        if (!timer->running) {
            timer->running = true;
            timer->start = NvOsTickCount();
            Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDK");
        }
        const uint32_t elapsed = NvOsTickElapsed(timer->start);
        if (elapsed < kIdleDelayMs) return kIdleDelayMs - elapsed;
        Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDJ");
        timer->running = false;
        *result = NvFmIdleEnter(c);
        return kNoLimit;
    }
    timer->running = false;
    if (c->systemIdleMode != 0) {
        // Read again, because the wish may have changed since the start of the pass.
        if (c->idleMode.load() != 0) {
            Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDD");
            *result = NvFmIdleEnter(c);
        } else {
            Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDE");
            *result = NvFmIdleLeave(c);
        }
        return kNoLimit;
    }
    Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDH");
    const bool woken = NvThreadEventWait(thread, WaitUs(kIdleExitWaitMs)) == ENvOk;
    // A shutdown asked for during the long wait ends the pass without touching the idle state.
    if (ShutdownAsked(thread)) return kNoLimit;
    // Only a wait that ran out with idle still not wanted leads to the exit; a wake leads to
    // another idle entry.
    if (woken || c->idleMode.load() != 0) {
        Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDF");
        *result = NvFmIdleEnter(c);
    } else {
        Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDG");
        *result = NvFmIdleLeave(c);
    }
    return kNoLimit;
}

// Raises or lowers the active thread; the slot until the next toggle in ms.
uint32_t SlotToggle(SNvEngineContext* c) {
    SNvFmPowerState& p = c->power;
    DpmGuard guard(c);
    if (!HasActive(p) || p.lowPower.load() != 0) return kNoLimit;
    const SNvDpmEntry& e = p.dpm[p.dpmActive];
    // Equal levels leave nothing to toggle. The range check also protects the slot period tables
    // below, which are indexed by the level.
    if (e.level == e.baseLevel || e.level < 0 ||
        e.level > static_cast<int32_t>(ENvThreadPriorityHighest))
        return kNoLimit;
    // Phase 1 means that a raise is due, 0 a lowering. With base 2 and level 4, one call sets 4
    // and returns highPrioritySlotPeriod[4], the next sets 2 and returns lowPrioritySlotPeriod[4];
    // both periods go by the raised level.
    SetLevel(e.thread, p.dpmPhase.load() == 1 ? e.level : e.baseLevel);
    const uint32_t phase = p.dpmPhase.load() ^ 1u;
    p.dpmPhase = phase;
    const uint32_t level = static_cast<uint32_t>(e.level);
    return phase == 0 ? c->dpm.highPrioritySlotPeriod[level] : c->dpm.lowPrioritySlotPeriod[level];
}

}  // namespace

// Each pass waits for a wake or the timeout, settles the idle state, then toggles the active
// thread. It returns the status of the last idle change it made.
NvStatus NvFmPowerSupervisorMain(SNvThread* thread) {
    auto* c = thread != nullptr ? static_cast<SNvEngineContext*>(thread->owner) : nullptr;
    if (c == nullptr) return ENvInvalidArgument;
    Trace(NVLOG_DEBUG1, "NvFmDpmSupervisorThread", "aDL");
    SIdleTimer timer;
    uint32_t timeout = kNoLimit;
    NvStatus result = ENvOk;
    while (!ShutdownAsked(thread)) {
        // In low power there is nothing to time, so a timeout left from the previous pass is
        // ignored.
        NvThreadEventWait(thread, c->power.lowPower.load() == 1 ? kNvWaitForever : WaitUs(timeout));
        if (ShutdownAsked(thread)) break;
        timeout = IdleDecision(c, thread, &timer, &result);
        if (ShutdownAsked(thread)) break;
        const uint32_t slot = SlotToggle(c);
        // The shorter wait wins: 1500 ms left for idle and a slot of 200 give 200. Nothing is
        // lost, since IdleDecision works out the remainder from the timer's start.
        if (slot != kNoLimit && (timeout == kNoLimit || slot < timeout)) timeout = slot;
    }
    return result;
}

// ---- DPMM ---------------------------------------------------------------------------

NvStatus NvFmPowerMonitorMain(SNvThread* thread) {
    auto* c = thread != nullptr ? static_cast<SNvEngineContext*>(thread->owner) : nullptr;
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAP");
    const uint32_t startLearning = c->dpm.learningPeriod;
    uint32_t wait = kNoLimit;
    uint32_t lowSeconds = 0;
    uint32_t previousFm = 0;
    while (!Terminated(c) && !ShutdownAsked(thread)) {
        const uint32_t t0 = NvOsTickCount();
        const bool woken = NvThreadEventWait(thread, WaitUs(wait)) == ENvOk;
        const uint32_t t1 = NvOsTickCount();
        if (Terminated(c) || ShutdownAsked(thread)) break;
        // Lives for one pass of the loop, so each continue below also releases the lock.
        DpmGuard guard(c);
        // Register and unregister wake DPMM when the active role changes, so finding an active
        // entry after a plain timeout is unexpected.
        if (!woken && wait == kDpmmIdleWaitMs && HasActive(p))
            Trace(NVLOG_WARNING, "NvFmDpmMonitorThread", "aAO");
        if (p.lowPower.load() == 1) {
            Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAM");
            wait = kNoLimit;
            continue;
        }
        if (!HasActive(p)) {
            Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAL,%d,%d", static_cast<int>(p.dpmActive),
                  static_cast<int>(kDpmmIdleWaitMs));
            wait = kDpmmIdleWaitMs;
            continue;
        }
        wait = kDpmmPassMs;
        // The learning period to return to once the level is back at its base: 1 during
        // navigation, otherwise the value at thread start.
        const uint32_t back = c->navigationRunning == 1 ? 1 : startLearning;
        SNvDpmEntry& e = p.dpm[p.dpmActive];
        const uint32_t previous = p.dpmLastCpuTime;
        uint32_t used = 0;
        uint32_t fm = 0;
        if (NvThreadGetCpuTime(e.thread, &used) != ENvOk ||
            NvThreadGetCpuTime(c->threadFm, &fm) != ENvOk)
            continue;
        p.dpmLastCpuTime = used;
        bool changed = false;
        // After a wake or a change of the active role, the stored CPU time may belong to another
        // thread. Such a pass only takes the new reading as the baseline for the next one.
        if (woken || p.dpmChanged == 1) {
            p.dpmChanged = 0;
        } else if (t1 != t0) {
            const uint32_t span = t1 - t0;
            // Whole percent over the wait just ended: CPU time going from 400 to 450 over a span
            // of 1000 gives 5.
            const uint32_t use = (used - previous) * 100u / span;
            const uint32_t fmUse = (fm - previousFm) * 100u / span;
            uint32_t osBase = 0;
            uint32_t osLevel = 0;
            NvThreadGetOsPriority(e.thread, static_cast<uint32_t>(e.baseLevel), &osBase);
            NvThreadGetOsPriority(e.thread, static_cast<uint32_t>(e.level), &osLevel);
            Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAK,%s,%d,%d,%d,%d,%d,%d,%d",
                  e.thread->name, static_cast<int>(use), static_cast<int>(used - previous),
                  static_cast<int>(e.baseLevel), static_cast<int>(osBase),
                  static_cast<int>(e.level), static_cast<int>(osLevel), static_cast<int>(fmUse));
            const uint32_t k = e.state == ENvDpmUsesConfig2 ? 1 : 0;
            if (use < c->dpm.minUsage[k]) {
                ++lowSeconds;
                // With a learning period of 5, the fifth low pass raises the level by one. The
                // period then drops to 1, so each further low pass raises it again, up to
                // highPriorityLevel.
                if (lowSeconds >= c->dpm.learningPeriod && e.level < c->dpm.highPriorityLevel[k]) {
                    c->dpm.learningPeriod = 1;
                    ++e.level;
                    lowSeconds = 0;
                    changed = true;
                }
            } else if (use > c->dpm.maxUsage[k]) {
                lowSeconds = 0;
                // The level never steps below the base. On reaching it the learning period grows
                // back, for example from 1 to 5, so the next raise needs a longer run of low
                // passes.
                if (e.level > e.baseLevel) {
                    --e.level;
                    changed = true;
                    if (e.level == e.baseLevel) {
                        Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAI,%d,%d",
                              static_cast<int>(c->dpm.learningPeriod), static_cast<int>(back));
                        if (c->dpm.learningPeriod < back) c->dpm.learningPeriod = back;
                    }
                }
            } else {
                // Use within the limits breaks the run, so only low passes not interrupted by a
                // normal or high one add up.
                lowSeconds = 0;
            }
        }
        // Wakes DPMS even without a step while the level is off its base. This starts the toggling
        // after NvFmDpmRegister restored a saved level, as that function wakes DPMM only.
        if (e.level != e.baseLevel) changed = true;
        previousFm = fm;
        // SlotToggle needs this lock, so it is given up before DPMS is woken.
        guard.Release();
        if (changed) NvFmWakeCompanion(c, &c->threadDpms);
    }
    Trace(NVLOG_DEBUG1, "NvFmDpmMonitorThread", "aAE");
    return ENvOk;
}

// ---- FM_S ---------------------------------------------------------------------------

NvStatus NvFmSlotSchedulerStart(SNvEngineContext* c, SNvThread* thread, uint32_t periodA,
                                uint32_t periodB) {
    if (c == nullptr || thread == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    // Starting again for the same thread changes nothing, not even the periods. It also keeps a
    // raised or lowered priority from being saved as the normal one.
    if (p.slotTarget.load() == thread) return ENvOk;
    p.slotPeriodA = periodA * 1000u;
    p.slotPeriodB = periodB * 1000u;
    p.slotNormalPriority = thread->priority.load();
    Trace(NVLOG_DEBUG1, "NvFmSlotSchedulerStart", "aDM,%d",
          static_cast<int>(p.slotNormalPriority.load()));
    p.slotPhase = 1;
    p.slotStop = 0;
    // Stored last: FM_S takes a non-null target as the sign to run, so the periods, the phase and
    // the normal priority must already be in place.
    p.slotTarget = thread;
    NvFmWakeCompanion(c, &c->threadFmS);
    return ENvOk;
}

NvStatus NvFmSlotSchedulerStop(SNvEngineContext* c) {
    if (c == nullptr) return ENvInvalidArgument;
    if (c->power.slotTarget.load() != nullptr) {
        // Only asks for the stop; FM_S restores the thread's priority and clears the target
        // itself.
        c->power.slotStop = 1;
        NvFmWakeCompanion(c, &c->threadFmS);
    }
    return ENvOk;
}

// Alternates the target between the lowest and normal priority. With periods of 20 and 10, it
// waits 20 ms, raises, waits 10 ms, lowers and starts over; the very first period A still runs at
// the thread's own priority.
NvStatus NvFmSlotSchedulerMain(SNvThread* thread) {
    auto* c = thread != nullptr ? static_cast<SNvEngineContext*>(thread->owner) : nullptr;
    if (c == nullptr) return ENvInvalidArgument;
    SNvFmPowerState& p = c->power;
    constexpr uint32_t kLowered = ENvThreadPriorityLowest;
    constexpr uint32_t kRaised = ENvThreadPriorityNormal;
    while (!Terminated(c) && !ShutdownAsked(thread)) {
        SNvThread* target = p.slotTarget.load();
        uint32_t waitUs = kNvWaitForever;
        if (p.slotStop.load() == 1) {
            if (target != nullptr) {
                Trace(NVLOG_DEBUG1, "NvFmSlotSchedulerThread", "aDO,%d",
                      static_cast<int>(p.slotNormalPriority.load()));
                // Also overrides the toggle that the wake from NvFmSlotSchedulerStop may just have
                // caused below.
                NvThreadSetPriority(target, p.slotNormalPriority.load());
            }
            p.slotStop = 0;
            // Without this, a later start for the same thread would return early and do nothing.
            p.slotTarget = nullptr;
            target = nullptr;
        } else if (target != nullptr && p.lowPower.load() == 1) {
            // Leaves the wait unlimited, so the target keeps its normal priority until idle ends;
            // phase 1 makes the next toggle a raise.
            p.slotPhase = 1;
            NvThreadSetPriority(target, p.slotNormalPriority.load());
        } else if (target != nullptr) {
            // Period A runs before the raise, B before the lowering.
            waitUs = p.slotPhase.load() == 1 ? p.slotPeriodA.load() : p.slotPeriodB.load();
        }
        NvThreadEventWait(thread, waitUs);
        if (Terminated(c) || ShutdownAsked(thread)) break;
        // Uses the target read before the wait. The wake from a first start therefore toggles
        // nothing, and the new target gets its full period A on the next pass.
        if (target != nullptr && p.lowPower.load() == 0) {
            NvThreadSetPriority(target, p.slotPhase.load() == 1 ? kRaised : kLowered);
            p.slotPhase = p.slotPhase.load() ^ 1u;
        }
    }
    Trace(NVLOG_DEBUG1, "NvFmSlotSchedulerThread", "aDN");
    return ENvOk;
}
