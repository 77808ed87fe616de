/*
 * Runs engine threads on pthreads and reaches them through handles. The creator and the new thread
 * meet twice on one condition variable: the thread reports its id and parks, then the creator
 * fills in the record and opens the gate. Closing waits for the end flag on the thread's clock,
 * joins, and drops the handle. The flags of this exchange change under the object's mutex, while
 * priority, slice and id are atomics that the other calls use without it.
 */
#include "NvOsThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include "NvOsClock.h"
#include "NvOsHandles.h"
#include "NvOsSystemServices.h"
#include "NvThread.h"

namespace {

// State shared by the creator, the thread and whoever closes it. The record is only pointed to, so
// it must outlive the thread's run.
struct ThreadObject : NvOsObject {
    pthread_t thread{};
    std::mutex m;
    std::condition_variable cv;
    bool resumed = false;  // the start gate
    bool ended = false;    // past its last use of the record
    // Set under m by the first closer, so that pthread_join runs once for the thread.
    bool joined = false;
    NvOsClock* clock = nullptr;  // the clock it was admitted by
    // What ThreadAdmit returned, handed back to the clock in ThreadEnter.
    void* admitted = nullptr;
    std::atomic<uint32_t> osPriority{251};
    std::atomic<uint32_t> sliceMs{100};
    std::atomic<uint32_t> id{0};
    std::atomic<bool> idKnown{false};
    SNvThread* record = nullptr;
};

void* Trampoline(void* arg) {
    // The object stays alive through the handle table until the thread is closed.
    ThreadObject* o = static_cast<ThreadObject*>(arg);
    o->id = NvOsThreadGetCurrentId();
    {
        std::unique_lock<std::mutex> lk(o->m);
        // Set after id, so a creator that sees it true reads the real id.
        o->idKnown = true;
        o->cv.notify_all();
        // Waiting releases m, which lets the creator go on; the predicate keeps a spurious wake-up
        // from passing the gate.
        o->cv.wait(lk, [o] { return o->resumed; });
    }
    // The creator writes clock and admitted under m before it sets resumed, so both are settled
    // once the gate is passed.
    NvOsClock& clock = *o->clock;
    clock.ThreadEnter(o->admitted);
    NvOsThreadEntry(o->record);
    {
        std::lock_guard<std::mutex> lk(o->m);
        o->ended = true;
        // NvOsThreadClose waits through this same clock, so the wake-up goes through it too.
        clock.Notify(o->cv);
    }
    clock.ThreadLeave();
    return nullptr;
}

}  // namespace

uint32_t NvOsThreadGetCurrentId(void) {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

uint32_t NvOsThreadGetOsPriority(uint32_t priority, uint32_t base, uint32_t cap) {
    const uint32_t low = base < cap ? base : cap;
    // Example: base 4 and cap 10 give low 4 and band 251, and priority 2 then gives 251 + 4 - 2 =
    // 253. A priority above 8 takes the band itself.
    const int32_t band = low <= 8 ? 255 - static_cast<int32_t>(low) : 251;
    int32_t p = priority <= 8 ? band + 4 - static_cast<int32_t>(priority) : band;
    if (p < 0) p = 0;
    // Needed at the top of the range: low 0 and priority 0 give 259, cut to 255.
    if (p > 255) p = 255;
    return static_cast<uint32_t>(p);
}

NvStatus NvOsThreadEntry(SNvThread* thread) {
    if (thread == nullptr) return ENvInvalidArgument;
    NvStatus st = NvThreadMainBegin(thread);
    if (st == ENvOk && thread->main) st = thread->main(thread);
    // Runs even when the begin step failed; the status returned is still that of the begin step or
    // of main.
    NvThreadMainEnd(thread);
    return st;
}

NvStatus NvOsThreadCreate(SNvThread* thread, uint32_t stackSize) {
    if (thread == nullptr || stackSize < 1) return ENvInvalidArgument;
    auto o = std::make_shared<ThreadObject>();
    o->record = thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The engine's small stack sizes come from a 32-bit device; never go below
    // what the platform needs.
    size_t stack = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
    // A request of 4096 bytes therefore gets 262144.
    if (stack < 256 * 1024) stack = 256 * 1024;
    pthread_attr_setstacksize(&attr, stack);
    // The table must hold the object before the thread starts, because Trampoline receives only a
    // raw pointer. A failure here also leaves no thread to undo.
    NvOsHandle h = NvOsHandleAdd(o);
    if (h == 0) {
        pthread_attr_destroy(&attr);
        return ENvGeneralFailure;
    }
    int rc = pthread_create(&o->thread, &attr, Trampoline, o.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        NvOsHandleRemove(h);
        // pthread_create returns its error instead of setting errno, so it is stored before
        // NvOsLastError is asked.
        NvOsSetLastErrno(rc);
        return NvOsLastError(nullptr);
    }
    {
        std::unique_lock<std::mutex> lk(o->m);
        o->cv.wait(lk, [&] { return o->idKnown.load(); });
    }
    // Written while the thread is parked, so its main function already finds the handle, id and
    // priority in place.
    thread->handle = h;
    uint32_t expected = 0;
    // Fills the id only while it is 0; one already set stays.
    thread->id.compare_exchange_strong(expected, o->id.load());
    uint32_t base = 0;
    NvThreadGetBasePriority(&base);
    o->osPriority =
        NvOsThreadGetOsPriority(thread->priority.load(), base, thread->priorityCap.load());
    {
        std::lock_guard<std::mutex> lk(o->m);
        o->clock = &NvOsClockCurrent();
        o->admitted = o->clock->ThreadAdmit(thread->name);
        o->resumed = true;
    }
    o->cv.notify_all();
    return ENvOk;
}

NvStatus NvOsThreadClose(NvOsHandle* handle) {
    if (handle == nullptr) return ENvInvalidArgument;
    if (*handle == 0) return ENvNullPointer;
    auto o = NvOsHandleGet<ThreadObject>(*handle);
    if (!o) return -35;
    // A thread cannot join itself, so closing its own handle is refused.
    if (pthread_equal(o->thread, pthread_self())) return ENvInvalidArgument;
    bool join = false;
    {
        std::unique_lock<std::mutex> lk(o->m);
        if (!o->joined) join = o->joined = true;
        // The end is waited for on the thread's own clock, which counts the
        // wait; the join that follows only sees it return.
        if (join && o->clock != nullptr) {
            o->clock->WaitUntil(lk, o->cv, kNvOsNoDeadline, [&] { return o->ended; });
        }
    }
    // Joined with m released, since the thread needs m to mark its end.
    if (join) pthread_join(o->thread, nullptr);
    NvOsHandleRemove(*handle);
    *handle = 0;
    return ENvOk;
}

NvStatus NvOsThreadSetPriority(NvOsHandle handle, uint32_t priority, uint32_t base, uint32_t cap) {
    auto o = NvOsHandleGet<ThreadObject>(handle);
    if (!o) return -35;
    o->osPriority = NvOsThreadGetOsPriority(priority, base, cap);
    return ENvOk;
}

NvStatus NvOsThreadGetPriority(NvOsHandle handle, uint32_t* osPriority) {
    if (osPriority == nullptr) return ENvInvalidArgument;
    auto o = NvOsHandleGet<ThreadObject>(handle);
    if (!o) return -35;
    *osPriority = o->osPriority.load();
    return ENvOk;
}

NvStatus NvOsThreadSetSlice(NvOsHandle handle, uint32_t milliseconds) {
    auto o = NvOsHandleGet<ThreadObject>(handle);
    if (!o) return -35;
    o->sliceMs = milliseconds;
    return ENvOk;
}

namespace {
std::atomic<PFNvOsCpuTimeSource> gCpuTimeSource{nullptr};
}  // namespace

void NvOsThreadCpuTimeInstall(PFNvOsCpuTimeSource source) {
    gCpuTimeSource = source;
}

NvStatus NvOsThreadGetCpuTime(NvOsHandle handle, uint32_t* milliseconds) {
    if (milliseconds == nullptr) return ENvInvalidArgument;
    // Loaded once, so the pointer tested is the one called even if another is installed meanwhile.
    // The source comes before the handle lookup and so also receives unknown handles.
    if (PFNvOsCpuTimeSource source = gCpuTimeSource.load()) return source(handle, milliseconds);
    auto o = NvOsHandleGet<ThreadObject>(handle);
    if (!o) return -35;
    // In lockstep the engine's work takes no time of its clock; what the
    // processor took varies from run to run and must not steer the engine.
    if (o->clock != nullptr && o->clock->Lockstep()) {
        *milliseconds = 0;
        return ENvOk;
    }
    clockid_t cid;
    if (pthread_getcpuclockid(o->thread, &cid) != 0) return ENvGeneralFailure;
    timespec ts{};
    // Seconds and nanoseconds are cut to whole milliseconds: 2 s and 345678901 ns give 2345.
    if (clock_gettime(cid, &ts) != 0) return ENvGeneralFailure;
    *milliseconds = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    return ENvOk;
}
