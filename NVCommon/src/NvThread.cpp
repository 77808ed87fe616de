/*
 * Builds the engine's threads, events and notification monitor on the OS layer. A thread's record
 * is allocated, filled and listed before the platform thread is made; that thread then marks its
 * begin and end through NvThreadMainBegin and NvThreadMainEnd. Ending is a handshake over atomic
 * flags and two events: one wakes the thread, the other reports that it has finished, and only
 * then is the record unlisted and freed. The base priority is shared by the whole process and goes
 * into each priority that is applied. The monitor is itself such a thread, with its own stop flag
 * and lock.
 */
#include "NvThread.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "NvLog.h"

#include "NvMathFloat.h"
#include "NvMemory.h"
#include "NvTime.h"
#include "NvOsSystemServices.h"
#include "NvOsNotif.h"
#include "NvOsThread.h"
#include "NvOsThreadServices.h"

namespace {

// These are macros so that __func__ names the calling function; a helper function would log its
// own name.
#define THREAD_LOG(level, ...) NvLogPrint(level, NVLOG_MODULE_UTIL, __func__, __VA_ARGS__)
#define THREAD_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_UTIL, __func__, __VA_ARGS__)

// The process-wide thread list. The engine creates and destroys threads from
// one thread at a time, but tests and hosts need not: keep it consistent.
std::mutex gListLock;
// Guarded by gListLock. A null entry is a free slot, so the slot of a destroyed thread is used
// again.
SNvThread* gThreads[kNvThreadListSize] = {};
// Atomic because NvThreadSetPriority and NvThreadGetOsPriority read it without taking gListLock.
std::atomic<uint32_t> gBasePriority{0};

// Gives the lowest matching index, or -1. The caller holds gListLock, and passing null looks for a
// free slot. An index is only reliable while the lock is held, unless the caller owns that slot.
int FindInList(const SNvThread* t) {
    for (uint32_t i = 0; i < kNvThreadListSize; ++i)
        if (gThreads[i] == t) return static_cast<int>(i);
    return -1;
}

void LogStatus(NvStatus st, int line) {
    THREAD_LOG(NVLOG_ERROR, "%s (%ld) [%s:%d]", NvErrorName(st), static_cast<long>(st),
               "NVCommon/src/NvThread.cpp", line);
}

// Hands the OS layer the thread's own priority together with the current base and the thread's
// cap. t->priority stays as it is, so NvThreadSetBasePriority can apply it again under another
// base.
NvStatus ApplyPriority(SNvThread* t, uint32_t priority) {
    return NvOsThreadSetPriority(t->handle, priority, gBasePriority.load(), t->priorityCap.load());
}

// Works on half-built records too, because each event is destroyed only when its handle is
// nonzero. The record was constructed in place inside a block from NvMemoryAllocate, so its
// destructor is called by hand before the block is given back. The record must be out of the list
// by now, and no thread may still use it.
void FreeRecord(SNvThread* t) {
    if (t->event) NvEventDestroy(&t->event);
    NvEvent g = t->graceEvent.exchange(0);
    if (g) NvEventDestroy(&g);
    t->~SNvThread();
    void* block = t;
    NvStatus st = NvMemoryFree(&block, __FILE__, __LINE__);
    if (st != ENvOk) LogStatus(st, __LINE__);
}

}  // namespace

// ---- Threads -------------------------------------------------------------------

NvStatus NvThreadCreate(SNvThread** thread, const char* name, PFNvThreadMain main,
                        uint32_t stackSize, void* owner, uintptr_t userValue, uint32_t priority,
                        uint32_t priorityCap) {
    if (thread == nullptr) {
        THREAD_LOG(NVLOG_DEBUG3, "pData");
        return ENvInvalidArgument;
    }
    *thread = nullptr;
    // *thread is null from here until the last step, so a caller never gets a pointer to a record
    // that was given up.
    if (name == nullptr || name[0] == '\0') {
        THREAD_LOG(NVLOG_ERROR, "Invalid thread name (empty)");
        THREAD_TRACE(NVLOG_ERROR, "alN");
        return ENvInvalidArgument;
    }
    if (std::strlen(name) > kNvThreadNameMax) {
        THREAD_LOG(NVLOG_ERROR, "Thread name \"%s\" is too long, max length is %d characters", name,
                   static_cast<int>(kNvThreadNameMax));
        THREAD_TRACE(NVLOG_ERROR, "alM,%s,%d", name, static_cast<int>(kNvThreadNameMax));
        return ENvInvalidArgument;
    }
    THREAD_LOG(NVLOG_DEBUG2, "Creating thread \"%s\" (Priority:%d)", name,
               static_cast<int>(priority));

    void* block = nullptr;
    NvStatus st = NvMemoryAllocate(&block, sizeof(SNvThread), "Thread", name, __FILE__, __LINE__);
    if (st != ENvOk) return st;
    // The member initialisers set the events and flags to 0, which FreeRecord relies on when
    // NvEventCreate fails just below.
    SNvThread* t = new (block) SNvThread();
    // 31 name characters, 5 for "Event" and the terminator make 37.
    char eventName[37];
    std::snprintf(eventName, sizeof eventName, "%sEvent", name);
    st = NvEventCreate(&t->event, eventName);
    if (st != ENvOk) {
        FreeRecord(t);
        return st;
    }
    // All fields are filled before NvOsThreadCreate, because the new thread may run at once and
    // read them.
    std::snprintf(t->name, sizeof t->name, "%s", name);
    t->owner = owner;
    t->userValue = userValue;
    t->priorityCap = priorityCap;
    t->main = main;
    t->priority = priority;

    // Take the list slot before the thread exists, so that a full list refuses
    // the new thread instead of leaving it running unlisted.
    int index = -1;
    {
        std::lock_guard<std::mutex> lk(gListLock);
        index = FindInList(nullptr);
        if (index >= 0) gThreads[index] = t;
    }
    if (index < 0) {
        THREAD_LOG(NVLOG_ERROR, "Thread list is Full [%d]", static_cast<int>(kNvThreadListSize));
        THREAD_TRACE(NVLOG_ERROR, "alS,%d", static_cast<int>(kNvThreadListSize));
        FreeRecord(t);
        return ENvNoMemory;
    }

    st = NvOsThreadCreate(t, stackSize);
    if (st != ENvOk) {
        {
            // The reserved slot is emptied before the record is freed, so that a walk over the
            // list cannot reach freed memory. The index is still valid, since the slot has held
            // this record from the moment it was taken.
            std::lock_guard<std::mutex> lk(gListLock);
            gThreads[index] = nullptr;
        }
        FreeRecord(t);
        return ENvNoMemory;
    }
    THREAD_LOG(NVLOG_DEBUG1, "Thread \"%s\" add to list (index=%d)", t->name, index);
    THREAD_TRACE(NVLOG_DEBUG1, "alR,%s,%d", t->name, index);
    THREAD_LOG(NVLOG_DEBUG1, "Thread \"%s\" created (id=0x%X)", t->name, t->id.load());
    THREAD_TRACE(NVLOG_DEBUG1, "alK,%s,%X", t->name, t->id.load());
    *thread = t;
    return ENvOk;
}

NvStatus NvThreadStart(SNvThread** thread, const char* name, PFNvThreadMain main,
                       uint32_t stackSize, void* owner, uintptr_t userValue, uint32_t priority,
                       uint32_t priorityCap) {
    NvStatus st =
        NvThreadCreate(thread, name, main, stackSize, owner, userValue, priority, priorityCap);
    if (st != ENvOk) return st;
    if (NvThreadSetPriority(*thread, priority) != ENvOk) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", priority);
        THREAD_LOG(NVLOG_ERROR, "Set Priority to %s failed!!!", text);
        THREAD_TRACE(NVLOG_ERROR, "alJ,%s", text);
    }
    return ENvOk;
}

// fetch_or returns the flags as they were before, so one atomic step both marks the thread as
// running and tells whether a shutdown request was already there. For example, flags 0x4 become
// 0x5 and the result is ENvOperationCanceled.
NvStatus NvThreadMainBegin(SNvThread* thread) {
    if (thread == nullptr) return ENvInvalidArgument;
    // Keeps a shutdown request that came before the start: such a thread
    // skips its main function.
    uint32_t before = thread->flags.fetch_or(ENvThreadFlagRunning);
    uint32_t id = 0;
    NvThreadGetCurrentId(&id);
    uint32_t expected = 0;
    // Stores the id only while the field is still 0, so an id recorded earlier stands. The log
    // name is registered under whichever id the record ends up with.
    thread->id.compare_exchange_strong(expected, id);
    NvLogAddThreadName(thread->id.load(), thread->name);
    return (before & ENvThreadFlagShutdownRequested) ? ENvOperationCanceled : ENvOk;
}

// The flag must be set before the grace event is read. In the other order the thread could read 0,
// the destroyer could then store its event and find no flag, and it would wait out the whole grace
// time for a signal that never comes.
NvStatus NvThreadMainEnd(SNvThread* thread) {
    if (thread == nullptr) return ENvInvalidArgument;
    thread->flags.fetch_or(ENvThreadFlagSelfShutdown);
    // The destroyer stores the grace event before it looks at the flag, so
    // one of the two always sees the other.
    NvEvent grace = thread->graceEvent.load();
    if (grace) {
        THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Signaling self-shutdown complete", thread->name,
                   thread->id.load());
        NvStatus st = NvEventSet(grace);
        if (st != ENvOk) LogStatus(st, __LINE__);
    }
    return ENvOk;
}

// Goes through request, wait, close, unlist and free, in that order. *thread becomes null only on
// success; after a failure the caller still holds the record and may call again, which reuses a
// grace event already made. A thread must not destroy itself: its end flag is set only after its
// main function, so the call would wait for its own caller until the time-out.
NvStatus NvThreadDestroy(SNvThread** thread) {
    if (thread == nullptr) {
        THREAD_LOG(NVLOG_DEBUG3, "pData");
        return ENvInvalidArgument;
    }
    SNvThread* t = *thread;
    if (t == nullptr) {
        THREAD_LOG(NVLOG_DEBUG3, "pThread != NULL");
        return ENvInvalidArgument;
    }
    int index;
    {
        // This index serves the log only. The lock is not held during the long wait below, so the
        // slot is looked up again before it is emptied.
        std::lock_guard<std::mutex> lk(gListLock);
        index = FindInList(t);
    }
    if (index >= 0) {
        THREAD_LOG(NVLOG_DEBUG1, "Thread \"%s\" remove from list (index=%d)", t->name, index);
        THREAD_TRACE(NVLOG_DEBUG1, "alQ,%s,%d", t->name, index);
    } else {
        THREAD_LOG(NVLOG_ERROR, "Thread \"%s\" not found in list", t->name);
        THREAD_TRACE(NVLOG_ERROR, "alP,%s", t->name);
    }
    const uint32_t id = t->id.load();
    THREAD_LOG(NVLOG_DEBUG2, "Destroying thread \"%s\" (0x%X)", t->name, id);
    if (!(t->flags.load() & ENvThreadFlagRunning)) THREAD_LOG(NVLOG_DEBUG2, "Thread not started");

    // A thread that has not begun yet is asked to end like a running one: it
    // will start, see the request and skip its main function.
    if (!(t->flags.load() & ENvThreadFlagSelfShutdown)) {
        NvEvent grace = t->graceEvent.load();
        if (grace == 0) {
            THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Create shutdown signaling event", t->name, id);
            NvStatus st = NvEventCreate(&grace, "grace");
            if (st != ENvOk) {
                LogStatus(st, __LINE__);
                return st;
            }
            t->graceEvent.store(grace);
        }
        THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Signaling thread to shut down", t->name, id);
        NvThreadSignalShutdown(t);
        // The thread may have read graceEvent while it was still 0 and will then never set it. Its
        // flag was set before that read, so testing the flag again here avoids a useless wait.
        if (!(t->flags.load() & ENvThreadFlagSelfShutdown)) {
            THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Waiting for shutdown", t->name, id);
            NvStatus st = NvEventWait(grace, kNvThreadGraceUs);
            // The flag is tested once more so that a thread finishing just as the time runs out
            // counts as ended, not as hung.
            if (st == ENvTimeout && !(t->flags.load() & ENvThreadFlagSelfShutdown)) {
                THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Thread did not self-shutdown", t->name,
                           id);
                // Linux cannot end one thread safely by force: leave it listed,
                // with everything it may still use.
                THREAD_LOG(NVLOG_ERROR, "\"%s\" (0x%X): Thread hung, left running", t->name, id);
                return ENvTimeout;
            }
            THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Thread succesfully self-shutdown", t->name,
                       id);
        }
    }
    // The thread has passed its last use of the record; wait for its very end.
    NvStatus st = NvOsThreadClose(&t->handle);
    if (st != ENvOk) LogStatus(st, __LINE__);
    {
        // Unlisting comes before freeing, because NvThreadSetBasePriority uses every listed record
        // under this same lock.
        std::lock_guard<std::mutex> lk(gListLock);
        int i = FindInList(t);
        if (i >= 0) gThreads[i] = nullptr;
    }
    THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Destroying internal event", t->name, id);
    THREAD_LOG(NVLOG_DEBUG2, "\"%s\" (0x%X): Destroying grace event", t->name, id);
    THREAD_LOG(NVLOG_INFO, "\"%s\" (0x%X): Destroying structure", t->name, id);
    THREAD_TRACE(NVLOG_INFO, "aly,%s,%X", t->name, id);
    NvLogRemoveThreadName(id);
    FreeRecord(t);
    *thread = nullptr;
    return ENvOk;
}

// Sets the flag before the event, so a thread woken by the event finds the request. This only
// asks: the main function has to look with NvThreadIsShutdownRequested and return by itself.
// Without an event the flag alone carries the request.
NvStatus NvThreadSignalShutdown(SNvThread* thread) {
    if (thread == nullptr) return ENvInvalidArgument;
    thread->flags.fetch_or(ENvThreadFlagShutdownRequested);
    if (thread->event == 0) return ENvOk;
    return NvEventSet(thread->event);
}

NvStatus NvThreadIsShutdownRequested(SNvThread* thread, bool* requested) {
    if (thread == nullptr || requested == nullptr) return ENvInvalidArgument;
    *requested = (thread->flags.load() & ENvThreadFlagShutdownRequested) != 0;
    return ENvOk;
}

// NvThreadSignalShutdown sets the same event as NvThreadEventSignal, so ENvOk does not tell work
// from a shutdown request; the caller checks the flag after waking. A record without an event
// returns ENvOk at once instead of waiting.
NvStatus NvThreadEventWait(SNvThread* thread, uint32_t timeoutUs) {
    if (thread == nullptr) return ENvInvalidArgument;
    if (thread->event == 0) return ENvOk;
    return NvEventWait(thread->event, timeoutUs);
}

NvStatus NvThreadEventSignal(SNvThread* thread) {
    if (thread == nullptr) return ENvInvalidArgument;
    return NvEventSet(thread->event);
}

// The priority is stored before it is applied, so a value the OS layer refused is still the one
// used at the next change of the base.
NvStatus NvThreadSetPriority(SNvThread* thread, uint32_t priority) {
    if (thread == nullptr) return ENvInvalidArgument;
    thread->priority = priority;
    return ApplyPriority(thread, priority);
}

// Only stores the cap. It takes effect when a priority is next applied, through
// NvThreadSetPriority or a change of the base.
NvStatus NvThreadSetPriorityCap(SNvThread* thread, uint32_t cap) {
    if (thread == nullptr) return ENvInvalidArgument;
    thread->priorityCap = cap;
    return ENvOk;
}

// Computes from the same base and cap that ApplyPriority uses, but for a priority the caller
// supplies; the thread itself is not changed.
NvStatus NvThreadGetOsPriority(SNvThread* thread, uint32_t priority, uint32_t* osPriority) {
    if (thread == nullptr || osPriority == nullptr) return ENvInvalidArgument;
    *osPriority =
        NvOsThreadGetOsPriority(priority, gBasePriority.load(), thread->priorityCap.load());
    return ENvOk;
}

NvStatus NvThreadSetBasePriority(uint32_t base) {
    // The new base is in place before the walk starts, so a NvThreadSetPriority running at the
    // same time already uses it.
    const uint32_t old = gBasePriority.exchange(base);
    THREAD_LOG(NVLOG_INFO, "Update base priority from %d to %d", static_cast<int>(old),
               static_cast<int>(base));
    THREAD_TRACE(NVLOG_INFO, "alw,%d,%d", static_cast<int>(old), static_cast<int>(base));
    // One pass per priority, highest first when the base rises, so the
    // threads keep their relative order while the base changes.
    const bool rising = base > old;
    NvStatus result = ENvOk;
    // Held for the whole walk, so that NvThreadDestroy cannot unlist and free a record while it is
    // in use here.
    std::lock_guard<std::mutex> lk(gListLock);
    // Nine passes cover the priorities 0 to 8. When the base goes from 3 to 4, pass 0 handles
    // priority 8 and pass 8 handles priority 0; when it falls, the passes start at 0. A thread
    // whose priority is above 8 matches no pass and is left alone.
    for (int pass = 0; pass <= 8; ++pass) {
        const uint32_t p = rising ? 8 - pass : pass;
        for (uint32_t i = 0; i < kNvThreadListSize; ++i) {
            SNvThread* t = gThreads[i];
            if (t == nullptr || t->priority.load() != p) continue;
            THREAD_LOG(NVLOG_DEBUG2,
                       "Update priority to Thread \"%s\" base Priority %d %d (index=%d)", t->name,
                       static_cast<int>(base), static_cast<int>(p), static_cast<int>(i));
            result = ApplyPriority(t, p);
        }
    }
    return result;
}

NvStatus NvThreadGetBasePriority(uint32_t* base) {
    if (base == nullptr) return ENvInvalidArgument;
    *base = gBasePriority.load();
    return ENvOk;
}

NvStatus NvThreadSetSlotPeriod(SNvThread* thread, uint32_t milliseconds) {
    if (thread == nullptr) return ENvInvalidArgument;
    return NvOsThreadSetSlice(thread->handle, milliseconds);
}

NvStatus NvThreadGetCpuTime(SNvThread* thread, uint32_t* milliseconds) {
    if (thread == nullptr || milliseconds == nullptr) return ENvInvalidArgument;
    return NvOsThreadGetCpuTime(thread->handle, milliseconds);
}

NvStatus NvThreadGetCurrentId(uint32_t* id) {
    if (id == nullptr) return ENvInvalidArgument;
    *id = NvOsThreadGetCurrentId();
    return ENvOk;
}

// ---- Events --------------------------------------------------------------------

NvStatus NvEventCreate(NvEvent* event, const char* name) {
    if (event == nullptr) return ENvInvalidArgument;
    return NvOsEventCreate(event, name);
}

// A null pointer and an empty handle give different results: ENvInvalidArgument for the first,
// ENvNullPointer for the second.
NvStatus NvEventDestroy(NvEvent* event) {
    if (event == nullptr) return ENvInvalidArgument;
    if (*event == 0) return ENvNullPointer;
    return NvOsEventClose(event);
}

NvStatus NvEventWait(NvEvent event, uint32_t timeoutUs) {
    if (event == 0) return ENvInvalidArgument;
    return NvOsEventWait(event, timeoutUs);
}

NvStatus NvEventSet(NvEvent event) {
    if (event == 0) return ENvInvalidArgument;
    return NvOsEventSet(event);
}

NvStatus NvEventReset(NvEvent event) {
    if (event == 0) return ENvInvalidArgument;
    return NvOsEventReset(event);
}

// ---- System-notification monitor --------------------------------------------------

namespace {

// The registered callbacks run on this stack as well, since the monitor thread calls them
// directly.
constexpr uint32_t kMonitorStackBytes = 0x4000;

// Waits without the lock, so callbacks can be registered meanwhile, and takes it only to call
// them. A slow callback therefore holds up NvNotifMonitorRegister and NvNotifMonitorStop. Each
// callback gets all the bits that arrived, not just those it asked for: one with mask 0x2 is
// called with 0x3 when both lower bits come together.
NvStatus NotifMonitorMain(SNvThread* thread) {
    SNvNotifMonitor* m = static_cast<SNvNotifMonitor*>(thread->owner);
    while (!(m->flags.load() & ENvNotifFlagStopRequested)) {
        uint32_t bits = 0;
        // A failed wait, or one that brings no bits, goes back to the loop condition, which is
        // where a stop request is noticed.
        if (NvOsNotifWait(m, &bits) != ENvOk || bits == 0) continue;
        NvLockAcquire(m->lock);
        for (uint32_t i = 0; i < kNvNotifCallbacks; ++i)
            if (m->callbacks[i] && (m->masks[i] & bits)) m->callbacks[i](m->userData[i], bits);
        NvLockRelease(m->lock);
    }
    m->flags.fetch_or(ENvNotifFlagStopped);
    return ENvOk;
}

}  // namespace

NvStatus NvNotifMonitorStart(SNvNotifMonitor** monitor) {
    if (monitor == nullptr) return ENvInvalidArgument;
    SNvNotifMonitor* m = nullptr;
    NvStatus st = NvOsNotifAlloc(&m);
    if (st != ENvOk) return st;
    // The lock has to exist before the thread starts, because the thread takes it for its first
    // notification. If either step fails, what was made is undone and *monitor is not written.
    st = NvLockCreate(&m->lock, "notif");
    if (st == ENvOk) {
        m->flags.fetch_and(~static_cast<uint32_t>(ENvNotifFlagWaiting));
        st = NvThreadStart(&m->thread, "NVNOTMON", NotifMonitorMain, kMonitorStackBytes, m, 0,
                           ENvThreadPriorityHighest, ENvThreadPriorityHighest);
    }
    if (st != ENvOk) {
        if (m->lock) NvLockDestroy(&m->lock);
        NvOsNotifFree(&m);
        return st;
    }
    *monitor = m;
    return ENvOk;
}

NvStatus NvNotifMonitorRegister(SNvNotifMonitor* monitor, uint32_t mask, PFNvNotifCallback callback,
                                void* userData) {
    // A null callback marks a free slot in the table, so null cannot be registered.
    if (monitor == nullptr || callback == nullptr) return ENvInvalidArgument;
    // The lock keeps the monitor thread from seeing a half-filled slot. The slot is filled before
    // its events are armed and emptied again if arming fails. Registering the same callback twice
    // takes two slots, and it is then called once for each matching mask.
    NvLockAcquire(monitor->lock);
    uint32_t slot = kNvNotifCallbacks;
    for (uint32_t i = 0; i < kNvNotifCallbacks && slot == kNvNotifCallbacks; ++i)
        if (monitor->callbacks[i] == nullptr) slot = i;
    NvStatus st = ENvOk;
    if (slot == kNvNotifCallbacks) {
        st = -34;
    } else {
        monitor->callbacks[slot] = callback;
        monitor->userData[slot] = userData;
        monitor->masks[slot] = mask;
        st = NvNotifArmEvents(monitor, mask);
        if (st == ENvOk) {
            // The wait in progress takes the new events in.
            NvOsNotifWake(monitor);
        } else {
            monitor->callbacks[slot] = nullptr;
            monitor->masks[slot] = 0;
        }
    }
    NvLockRelease(monitor->lock);
    return st;
}

// Must not be called from a callback: it would then wait for the very thread it runs on.
NvStatus NvNotifMonitorStop(SNvNotifMonitor** monitor) {
    if (monitor == nullptr || *monitor == nullptr) return ENvInvalidArgument;
    SNvNotifMonitor* m = *monitor;
    NvLockAcquire(m->lock);
    // The monitor's loop tests this flag and not the thread's own shutdown flag. Without it
    // NvThreadDestroy would ask in vain and time out.
    m->flags.fetch_or(ENvNotifFlagStopRequested);
    NvLockRelease(m->lock);
    // Set the trigger whether or not the monitor waits right now: it stays set
    // until taken, so a monitor about to wait cannot miss the stop.
    NvOsEventSet(m->trigger);
    NvStatus st = NvThreadDestroy(&m->thread);
    if (st != ENvOk) return st;  // a hung monitor keeps its record
    // (1 << 4) - 1 is 0xF, all four notification bits. This waits until the thread is gone, as do
    // the lock and the record, since the thread uses them up to its end.
    NvOsNotifDisarm(m, (1u << kNvNotifBits) - 1);
    NvLockDestroy(&m->lock);
    st = NvOsNotifFree(monitor);
    return st;
}

NvStatus NvNotifMonitorTrigger(SNvNotifMonitor* monitor, uint32_t bits) {
    if (monitor == nullptr) return ENvInvalidArgument;
    return NvOsNotifPulse(monitor, bits);
}
// ---- Common-library start-up and system services -------------------------------

NvStatus NvSystemStartup() {
    SNvCalendarTime now{};
    NvStatus st = NvOsSystemCalendarGet(&now);
    if (st == ENvOk && NvOsYearCheck(now.year) != ENvOk) {
        // A clock that was never set: the engine's clock starts at 2009-01-01.
        // Only the engine clock (the OS layer's delta) moves; the Linux clock
        // is left alone.
        using namespace std::chrono;
        // The calendar fields count months and days from 0, chrono counts them from 1.
        const sys_days today{year{now.year} / month{now.month + 1u} / day{now.day + 1u}};
        // Both moments become seconds since 1970-01-01, and their difference is the delta. A clock
        // showing 1970-01-01 00:01:40 gives 100 against 1230768000 for the start, so the delta is
        // 1230767900.
        const double nowSeconds =
            static_cast<double>(duration_cast<seconds>(today.time_since_epoch()).count()) +
            now.hour * 3600.0 + now.minute * 60.0 + now.second + now.microseconds * 1e-6;
        const sys_days start{year{2009} / January / 1};
        const double startSeconds =
            static_cast<double>(duration_cast<seconds>(start.time_since_epoch()).count());
        st = NvOsTimeDeltaSet(startSeconds - nowSeconds);
    }
    // Each step runs only if those before it succeeded, so the first failure is the one returned.
    if (st == ENvOk) st = NvThreadSetBasePriority(ENvThreadPriorityBelowNormal);
    if (st == ENvOk) st = NvMathTrigTablesInit();
    return st;
}

NvStatus NvSystemReboot() {
    return NvOsReboot();
}

NvStatus NvSystemExecuteText(uint32_t code, const char* text) {
    if (text == nullptr) return ENvInvalidArgument;
    return NvOsExecuteText(code, text);
}

NvStatus NvSystemDebugOutput(const char* text) {
    if (text == nullptr) return ENvInvalidArgument;
    return NvOsDebugOutput(text);
}
