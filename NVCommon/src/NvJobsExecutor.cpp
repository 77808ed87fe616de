/*
 * Queues job records owned by their submitters in a circular window and runs them one at a time,
 * in order of submission. NvJobsExecutorSubmit appends at the tail; NvJobsExecutorRunOne takes the
 * head, runs the handler registered for its type with the lock released, then drops the job from
 * the window. Cancelling removes a queued job, while aborting only raises a flag that the handler
 * has to watch. Waiting callers sleep on one condition variable, notified when jobs leave. The
 * usual order of calls is Create, Register, Start, Submit and finally Destroy, which ends the
 * worker before the memory goes.
 */
#include "NvJobsExecutor.h"

#include <new>

#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsClock.h"
#include "NvString.h"
#include "NvThread.h"

namespace {

// 24 KiB. On an executor with a worker the handlers run on this stack, so large temporaries belong
// in the work pad.
constexpr uint32_t kWorkerStackBytes = 0x6000;
constexpr uint32_t kWorkerSlotPeriodMs = 100;

// Adds the module and the calling function to a trace. NvLogTraceV ignores the function name, so
// the record holds only the formatted code and its numbers.
#define JOB_TRACE(level, ...) NvLogTrace(level, NVLOG_MODULE_FM, __func__, __VA_ARGS__)

// Loads the state once, so that both comparisons judge the same value even if another thread
// changes it in between.
bool IsActive(const SNvJob* job) {
    uint8_t s = job->state.load();
    return s == ENvJobQueued || s == ENvJobRunning;
}

// Slot index of the i-th job of the window.
uint32_t WindowSlot(const SNvJobsExecutor* e, uint32_t i) {
    // Wraps past the end of the array: with capacity 8 and head 6, job 3 of the window sits in
    // slot (6 + 3) % 8 = 1.
    return (e->head + i) % e->capacity;
}

// Jobs of the window that are queued or running (of one type unless type is
// kNvJobTypeNone). Under the lock.
uint32_t CountLocked(const SNvJobsExecutor* e, uint8_t type) {
    uint32_t n = 0;
    uint32_t count = e->queuedCount.load();
    // The capacity bound keeps an oversized count from visiting a slot twice.
    for (uint32_t i = 0; i < count && i < e->capacity; ++i) {
        const SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job && IsActive(job) && (type == kNvJobTypeNone || job->type == type)) ++n;
    }
    return n;
}

// Removes cancelled jobs from the window; the running head stays where it is
// until its handler returns, so it leaves the count exactly once. Under the lock.
void CompactLocked(SNvJobsExecutor* e) {
    // Packs the kept jobs towards the head in their old order. With capacity 4, head 3 and three
    // jobs in slots 3, 0 and 1, cancelling the second moves the third from slot 1 to slot 0,
    // clears slot 1 and leaves count 2 and tail (3 + 2) % 4 = 1.
    const uint32_t n = e->capacity;
    uint32_t count = e->queuedCount.load();
    // Callers that want the window emptied store a count of 0 first and then come here for the
    // slots and indices.
    if (count == 0) {
        e->head = e->tail = 0;
        for (uint32_t i = 0; i < n; ++i) e->queue[i] = nullptr;
    } else {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            SNvJob* job = e->queue[WindowSlot(e, i)];
            // NvJobsExecutorRunOne clears the slot at head and steps past it once the handler
            // returns. If the running job were squeezed out here, that step would remove the next
            // job instead.
            bool running = (i == 0 && e->headRunning);
            if (!running && (job == nullptr || job->state.load() == ENvJobFree)) continue;
            // kept never runs ahead of i, so this write can't overwrite a job that is still to be
            // looked at.
            e->queue[WindowSlot(e, kept++)] = job;
        }
        for (uint32_t i = kept; i < count; ++i) e->queue[WindowSlot(e, i)] = nullptr;
        e->queuedCount.store(kept);
        e->tail = (e->head + kept) % n;
        JOB_TRACE(NVLOG_INFO, "aiS,%d,%d,%d,%d", e->head, e->tail, kept, n);
        if (kept == n) JOB_TRACE(NVLOG_WARNING, "aiQ,%d,%d,%d", e->head, e->tail, n);
        // An empty window has no running head, so both indices can go back to 0.
        if (kept == 0) e->head = e->tail = 0;
        JOB_TRACE(NVLOG_INFO, "aiO,%d,%d,%d,%d", e->head, e->tail, kept, n);
    }
    // Notifies even when nothing was removed; waiters simply check their predicate again.
    NvOsClockCurrent().Notify(e->done);
}

// Cancels one job of the window: a queued job leaves the queue, a running
// one is asked to stop and leaves it when its handler returns. Under the lock.
void CancelLocked(SNvJob* job) {
    // The record of a running job is in use by its handler, so its state must stay as it is until
    // NvJobsExecutorRunOne frees it.
    if (job->state.load() == ENvJobRunning) {
        job->abortRequest.store(1);
        return;
    }
    job->state.store(ENvJobFree);
}

// Flags matching jobs but leaves them in the window. A queued job flagged here still reaches its
// handler, which is expected to see abortRequest and give up early. Nothing in this code sets the
// flag back to 0.
void AbortTypeLocked(SNvJobsExecutor* e, uint8_t type) {
    uint32_t count = e->queuedCount.load();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = WindowSlot(e, i);
        SNvJob* job = e->queue[slot];
        if (job && job->state.load() != ENvJobFree && job->type == type) {
            job->abortRequest.store(1);
            JOB_TRACE(NVLOG_DEBUG1, "aiM,%d", slot);
        }
    }
}

// Blocks until pred() holds; the caller counts among the waiters meanwhile.
template <class Pred>
void WaitLocked(SNvJobsExecutor* e, std::unique_lock<std::mutex>& lk, Pred pred) {
    // Counted under the lock, because a woken waiter still needs the mutex and the condition
    // variable; Destroy may not tear them down before this is back to 0.
    ++e->waiters;
    NvOsClockCurrent().WaitUntil(lk, e->done, kNvOsNoDeadline, pred);
    --e->waiters;
    NvOsClockCurrent().Notify(e->done);  // Destroy may be waiting for the last waiter
}

// Gives the pad the size registered so far. Between jobs only, so that no
// handler holds the old pad. Under the lock.
NvStatus GrowPadLocked(SNvJobsExecutor* e) {
    // Also the way out when no handler asked for a pad: both sizes are 0 and workPad stays null.
    if (e->workPadSize <= e->workPadHeld) return ENvOk;
    void* pad = nullptr;
    // The new pad is allocated before the old one is freed, so a failure leaves the old pad and
    // its size usable. The contents are not carried over: a handler can't count on data an earlier
    // job left in the pad.
    const NvStatus st =
        NvMemoryAllocate(&pad, e->workPadSize, e->padOwner, "workpad", __FILE__, __LINE__);
    if (st != ENvOk) return st;
    if (e->workPad != nullptr) {
        void* old = e->workPad;
        NvMemoryFree(&old, __FILE__, __LINE__);
    }
    e->workPad = static_cast<uint8_t*>(pad);
    e->workPadHeld = e->workPadSize;
    return ENvOk;
}

}  // namespace

// Either callback may be null; NvJobsExecutorRunOne tests each before calling it. On failure of
// the allocation *executor stays null.
NvStatus NvJobsExecutorCreate(SNvJobsExecutor** executor, uint32_t capacity,
                              PFNvJobStartCallback startCallback, PFNvJobEndCallback endCallback) {
    if (executor == nullptr || capacity == 0) return ENvInvalidArgument;
    *executor = nullptr;
    // One block: the record, then the N slots.
    const uint32_t slotsOffset =
        (sizeof(SNvJobsExecutor) + alignof(SNvJob*) - 1) / alignof(SNvJob*) * alignof(SNvJob*);
    // The offset above is the record size rounded up to pointer alignment: a record of 100 bytes
    // with alignment 8 would give (100 + 7) / 8 * 8 = 104.
    void* block = nullptr;
    NvStatus st = NvMemoryAllocate(&block, slotsOffset + capacity * sizeof(SNvJob*), "JobExec",
                                   "global", __FILE__, __LINE__);
    if (st != ENvOk) return st;
    // Placement new constructs the mutex, the condition variable and the atomics inside the raw
    // block. NvJobsExecutorDestroy therefore calls the destructor by hand before it frees the
    // block.
    SNvJobsExecutor* e = new (block) SNvJobsExecutor();
    e->capacity = capacity;
    e->queue = reinterpret_cast<SNvJob**>(static_cast<uint8_t*>(block) + slotsOffset);
    for (uint32_t i = 0; i < capacity; ++i) e->queue[i] = nullptr;
    e->startCallback = startCallback;
    e->endCallback = endCallback;
    *executor = e;
    return ENvOk;
}

// Registering a type again replaces its entry. A job already in its handler is unaffected, since
// NvJobsExecutorRunOne copied the entry under the lock. A null context is refused, but a null
// handler is accepted: jobs of that type then leave the queue without running.
NvStatus NvJobsExecutorRegister(SNvJobsExecutor* executor, uint8_t type, PFNvJobHandler handler,
                                void* context, uint32_t workPadSize, uint32_t priorityCap,
                                uint32_t value1, uint32_t value2) {
    if (executor == nullptr || context == nullptr) return ENvNullPointer;
    if (type >= kNvJobTypeCount) return ENvInvalidArgument;
    std::lock_guard<std::mutex> lk(executor->lock);
    executor->handlers[type] = handler;
    executor->contexts[type] = context;
    executor->priorityCaps[type] = priorityCap;
    executor->value1[type] = value1;
    executor->value2[type] = value2;
    // One pad serves all types, so only the largest request counts. Nothing is allocated here;
    // Start or the next job run does that.
    if (workPadSize > executor->workPadSize) executor->workPadSize = workPadSize;
    return ENvOk;
}

// Allocates the pad, then starts the worker unless external is set. Jobs submitted earlier are not
// lost: the worker looks at the queue before its first wait.
NvStatus NvJobsExecutorStart(SNvJobsExecutor* executor, uintptr_t userValue, uint32_t external,
                             const char* threadName, uint32_t threadPriority,
                             uint32_t threadPriorityCap) {
    if (executor == nullptr) return ENvNullPointer;
    JOB_TRACE(NVLOG_DEBUG1, "aiB");
    SNvJobsExecutor* e = executor;
    {
        std::lock_guard<std::mutex> lk(e->lock);
        if (threadName != nullptr) {
            // The name also labels the pad's allocation, in external mode too. It is cut to 15
            // characters, and the terminator is written explicitly.
            NvStringCopy(e->padOwner, threadName, sizeof e->padOwner - 1);
            e->padOwner[sizeof e->padOwner - 1] = '\0';
        }
        const NvStatus st = GrowPadLocked(e);
        if (st != ENvOk) return st;
    }
    // Stored before the worker starts, because the worker puts these values back after each
    // handler.
    e->threadPriority = threadPriority;
    e->threadPriorityCap = threadPriorityCap;
    e->external = external;
    if (external) return ENvOk;
    NvStatus st = NvThreadStart(&e->worker, threadName, NvJobsExecutorThread, kWorkerStackBytes, e,
                                userValue, threadPriority, threadPriorityCap);
    if (st != ENvOk) return st;
    return NvThreadSetSlotPeriod(e->worker, kWorkerSlotPeriodMs);
}

// The submitter must have set the type, the priority and the state ENvJobQueued; none of this is
// checked here. The record is not copied, so it has to stay alive until the job has left the
// window. A full window fails at once instead of blocking; NvJobsExecutorThrottle is the way to
// wait for room.
NvStatus NvJobsExecutorSubmit(SNvJobsExecutor* executor, SNvJob* job) {
    if (executor == nullptr || job == nullptr) return ENvNullPointer;
    {
        std::lock_guard<std::mutex> lk(executor->lock);
        uint32_t count = executor->queuedCount.load();
        if (count >= executor->capacity) {
            JOB_TRACE(NVLOG_ERROR, "aiI");
            return ENvGeneralFailure;
        }
        // Ids start at 1, since the sequence is raised before it is handed out.
        // NvJobsExecutorCancelLastQueued relies on the newest job carrying the current sequence
        // value.
        job->id = static_cast<int32_t>(++executor->sequence);
        executor->queue[executor->tail] = job;
        executor->tail = (executor->tail + 1) % executor->capacity;
        executor->queuedCount.store(count + 1);
    }
    // Signalled after the lock is released, so the woken worker doesn't run straight into it. An
    // external executor has nobody to wake.
    if (!executor->external && executor->worker) NvThreadEventSignal(executor->worker);
    return ENvOk;
}

// Takes the head under the lock, runs it without the lock, and takes the lock again to retire it.
// A head that isn't in state ENvJobQueued skips the handler and is just dropped, with *ran still
// true.
NvStatus NvJobsExecutorRunOne(SNvJobsExecutor* executor, bool* ran) {
    if (ran) *ran = false;
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::unique_lock<std::mutex> lk(e->lock);
    uint32_t count = e->queuedCount.load();
    // A count above the capacity can't describe a real window, so the window is emptied and *ran
    // stays false.
    if (count > e->capacity) {
        JOB_TRACE(NVLOG_ERROR, "aiN,%d", count);
        e->queuedCount.store(0);
        CompactLocked(e);
        return ENvOk;
    }
    if (count == 0) return ENvOk;
    SNvJob* job = e->queue[e->head];
    if (job == nullptr) return ENvOk;
    if (job->state.load() == ENvJobQueued) {
        // Both marks are set before the lock is released. From then on a cancel only raises
        // abortRequest, and CompactLocked keeps the job at the head.
        job->state.store(ENvJobRunning);
        e->headRunning = true;
        const uint8_t type = job->type;
        PFNvJobHandler handler = type < kNvJobHandlerSlots ? e->handlers[type] : nullptr;
        // A type registered after the start may have asked for more: grow
        // the pad now, while no handler uses it. A pad that cannot grow is
        // handed with the size it has.
        if (GrowPadLocked(e) != ENvOk)
            JOB_TRACE(NVLOG_ERROR, "aiP,%u,%u", e->workPadSize, e->workPadHeld);
        // Pad, context, values and cap are all copied under the lock, because a Register call may
        // change the table while the handler runs.
        uint8_t* const pad = e->workPad;
        const uint32_t padSize = e->workPadHeld;
        if (handler) {
            void* context = e->contexts[type];
            const uint32_t v1 = e->value1[type], v2 = e->value2[type];
            const uint32_t cap = e->priorityCaps[type];
            // The handler can take long; without the lock, other threads can submit, cancel, abort
            // or start waiting meanwhile.
            lk.unlock();
            // On an external executor worker is null: the callbacks receive null and the calling
            // thread keeps its own priority.
            if (e->startCallback) e->startCallback(context, e->worker, job->priority, v1, v2);
            if (e->worker) {
                NvThreadSetPriorityCap(e->worker, cap);
                NvThreadSetPriority(e->worker, job->priority);
            }
            // The handler's status is dropped, so results and errors have to travel in the job
            // record.
            handler(context, job, pad, padSize);
            if (e->worker) {
                // Back to the values given to NvJobsExecutorStart, so that one job's priority
                // doesn't carry over to the next.
                NvThreadSetPriorityCap(e->worker, e->threadPriorityCap);
                NvThreadSetPriority(e->worker, e->threadPriority);
            }
            if (e->endCallback) e->endCallback(context, e->worker, v1, v2);
            lk.lock();
        }
        // The job record is not touched after this store, because a submitter that sees ENvJobFree
        // may start to fill it again.
        job->state.store(ENvJobFree);
        e->headRunning = false;
    }
    // Finished, cancelled, or in a state no submitter should leave it in:
    // either way it leaves the window here, once.
    e->queue[e->head] = nullptr;
    // The tail needs no change: head goes up by one and the count down by one, so head + count
    // still points at the same slot.
    e->head = (e->head + 1) % e->capacity;
    // A plain load and store is enough, as the count is written only under the lock. It is atomic
    // for the readers that don't take the lock, such as NvJobsExecutorIsIdle.
    e->queuedCount.store(e->queuedCount.load() - 1);
    if (ran) *ran = true;
    NvOsClockCurrent().Notify(e->done);
    return ENvOk;
}

// Drains the queue, then looks at the shutdown request, then sleeps until signalled. A shutdown
// therefore doesn't cut the queue short: jobs already waiting are run first unless they are
// cancelled.
NvStatus NvJobsExecutorThread(SNvThread* thread) {
    if (thread == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = static_cast<SNvJobsExecutor*>(thread->owner);
    for (;;) {
        // NvJobsExecutorRunOne clears ran when it could take no job, which ends the inner loop
        // instead of spinning on a count that doesn't fall.
        bool ran = true;
        while (ran && e->queuedCount.load() > 0) NvJobsExecutorRunOne(e, &ran);
        bool requested = false;
        NvThreadIsShutdownRequested(thread, &requested);
        if (requested) break;
        NvThreadEventWait(thread, kNvWaitForever);
    }
    // Jobs still queued never run: hand them back as cancelled.
    std::lock_guard<std::mutex> lk(e->lock);
    uint32_t count = e->queuedCount.load();
    for (uint32_t i = 0; i < count && i < e->capacity; ++i) {
        SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job) job->state.store(ENvJobFree);
    }
    // The count goes to 0 first, so that CompactLocked clears the slots and wakes the waiters.
    e->queuedCount.store(0);
    CompactLocked(e);
    return ENvOk;
}

// Counts occupied places in the window whatever the state of their jobs; NvJobsExecutorCountActive
// looks only at queued and running ones.
NvStatus NvJobsExecutorGetQueued(SNvJobsExecutor* executor, uint32_t* count) {
    if (executor == nullptr || count == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> lk(executor->lock);
    *count = executor->queuedCount.load();
    return ENvOk;
}

// Reads the count without the lock, so the answer may be out of date on return. A job in its
// handler still counts as work, and a null executor is idle.
bool NvJobsExecutorIsIdle(SNvJobsExecutor* executor) {
    return executor == nullptr || executor->queuedCount.load() == 0;
}

NvStatus NvJobsExecutorCountActive(SNvJobsExecutor* executor, uint32_t* count) {
    return NvJobsExecutorCountType(executor, kNvJobTypeNone, count);
}

NvStatus NvJobsExecutorCountType(SNvJobsExecutor* executor, uint8_t type, uint32_t* count) {
    if (executor == nullptr || count == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> lk(executor->lock);
    *count = CountLocked(executor, type);
    return ENvOk;
}

NvStatus NvJobsExecutorAbortType(SNvJobsExecutor* executor, uint8_t type) {
    if (executor == nullptr) return ENvNullPointer;
    std::lock_guard<std::mutex> lk(executor->lock);
    AbortTypeLocked(executor, type);
    return ENvOk;
}

// Flags abortType and waits for waitType under one hold of the lock, so no job slips in between
// the two steps. Either may be kNvJobTypeNone to skip its step. Must not be called from a handler
// of waitType: its own job counts as active, so the wait would never end.
NvStatus NvJobsExecutorWaitType(SNvJobsExecutor* executor, uint8_t waitType, uint8_t abortType) {
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::unique_lock<std::mutex> lk(e->lock);
    if (abortType != kNvJobTypeNone) AbortTypeLocked(e, abortType);
    if (waitType == kNvJobTypeNone) return ENvOk;
    bool waited = false;
    // The lambda runs under the lock, and waited only tells a first check from a later one in the
    // trace.
    WaitLocked(e, lk, [&] {
        uint32_t n = CountLocked(e, waitType);
        if (waited) JOB_TRACE(NVLOG_DEBUG1, "aiE");
        JOB_TRACE(NVLOG_DEBUG1, "aiD,%d", n);
        if (n == 0) return true;
        JOB_TRACE(NVLOG_DEBUG1, "aiF");
        waited = true;
        return false;
    });
    JOB_TRACE(NVLOG_DEBUG1, "aiC");
    return ENvOk;
}

// Waits until no job of the window is queued or running, including jobs submitted during the wait.
// On an external executor some other thread has to call NvJobsExecutorRunOne meanwhile, or this
// blocks for good.
NvStatus NvJobsExecutorWaitAll(SNvJobsExecutor* executor) {
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::unique_lock<std::mutex> lk(e->lock);
    bool waited = false;
    WaitLocked(e, lk, [&] {
        uint32_t n = CountLocked(e, kNvJobTypeNone);
        if (waited) JOB_TRACE(NVLOG_DEBUG1, "aiq");
        JOB_TRACE(NVLOG_DEBUG1, "aip,%d", n);
        if (n == 0) return true;
        JOB_TRACE(NVLOG_DEBUG1, "air");
        waited = true;
        return false;
    });
    JOB_TRACE(NVLOG_DEBUG1, "aio");
    return ENvOk;
}

// Holds the caller back while more than two thirds of the window is active. The abort is requested
// only when the limit is exceeded, so a lightly loaded queue is left alone.
NvStatus NvJobsExecutorThrottle(SNvJobsExecutor* executor, uint8_t abortType) {
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    // Integer division rounds down: a capacity of 10 gives 20 / 3 = 6, so a seventh active job
    // makes the caller wait.
    const uint32_t limit = 2 * e->capacity / 3;
    std::unique_lock<std::mutex> lk(e->lock);
    uint32_t n = CountLocked(e, kNvJobTypeNone);
    if (n <= limit) return ENvOk;
    JOB_TRACE(NVLOG_DEBUG1, "aiz,%d", n);
    if (abortType != kNvJobTypeNone) AbortTypeLocked(e, abortType);
    bool waited = false;
    WaitLocked(e, lk, [&] {
        uint32_t c = CountLocked(e, kNvJobTypeNone);
        if (waited) JOB_TRACE(NVLOG_DEBUG1, "aiw,%d,%d", c, limit);
        waited = true;
        return c <= limit;
    });
    return ENvOk;
}

// Acts on the jobs that are in the given state: ENvJobQueued removes the waiting ones,
// ENvJobRunning asks the current one to stop. Doesn't wait for a running handler to end.
NvStatus NvJobsExecutorCancelQueued(SNvJobsExecutor* executor, uint8_t state) {
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::lock_guard<std::mutex> lk(e->lock);
    uint32_t count = e->queuedCount.load();
    if (count == 0) {
        JOB_TRACE(NVLOG_DEBUG1, "aiG");
        return ENvOk;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job && job->state.load() == state) CancelLocked(job);
    }
    // Compacted once after the loop, since moving jobs inside it would shift the positions being
    // walked.
    CompactLocked(e);
    return ENvOk;
}

// An unknown id, or one whose job has already left, is only traced; the caller still gets ENvOk.
// The same holds for an empty queue.
NvStatus NvJobsExecutorCancelJob(SNvJobsExecutor* executor, int32_t id) {
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::lock_guard<std::mutex> lk(e->lock);
    uint32_t count = e->queuedCount.load();
    if (count == 0) {
        JOB_TRACE(NVLOG_ERROR, "aiG");
        return ENvOk;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job && job->id == id) {
            CancelLocked(job);
            CompactLocked(e);
            return ENvOk;
        }
    }
    JOB_TRACE(NVLOG_ERROR, "aiH");
    return ENvOk;
}

// Acts only if the most recently submitted job is still in the window and in the given state;
// otherwise *id stays -1 and older jobs are left alone. For a running job *id is set although the
// handler may still be at work.
NvStatus NvJobsExecutorCancelLastQueued(SNvJobsExecutor* executor, uint8_t state, int32_t* id) {
    if (id) *id = -1;
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::lock_guard<std::mutex> lk(e->lock);
    const int32_t last = static_cast<int32_t>(e->sequence);
    uint32_t count = e->queuedCount.load();
    for (uint32_t i = 0; i < count; ++i) {
        SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job && job->id == last && job->state.load() == state) {
            JOB_TRACE(NVLOG_DEBUG1, "aiu,%d,%d,%d", e->head, e->tail, count);
            CancelLocked(job);
            CompactLocked(e);
            JOB_TRACE(NVLOG_DEBUG1, "ait,%d,%d,%d,%d", e->head, e->tail, e->queuedCount.load(),
                      last);
            if (id) *id = last;
            return ENvOk;
        }
    }
    return ENvOk;
}

// Stores a new mode only once the executor has no active job left. Setting the current mode again
// disturbs nothing. *changed is set before the wait begins.
NvStatus NvJobsExecutorSetMode(SNvJobsExecutor* executor, uint32_t mode, bool* changed) {
    if (changed) *changed = false;
    if (executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = executor;
    std::unique_lock<std::mutex> lk(e->lock);
    if (mode == e->mode) return ENvOk;
    if (changed) *changed = true;
    JOB_TRACE(NVLOG_DEBUG1, "ain,%d,%d,%d", e->mode, mode, e->queuedCount.load());
    if (e->queuedCount.load() > 0) {
        uint32_t count = e->queuedCount.load();
        // Queued jobs are cancelled first; only what is still live after
        // that (the running job) is asked to stop.
        for (uint32_t i = 0; i < count; ++i) {
            SNvJob* job = e->queue[WindowSlot(e, i)];
            if (job && job->state.load() == ENvJobQueued) CancelLocked(job);
        }
        // Walks the same count as the first loop, which works because the window is compacted only
        // afterwards.
        for (uint32_t i = 0; i < count; ++i) {
            SNvJob* job = e->queue[WindowSlot(e, i)];
            if (job && job->state.load() != ENvJobFree) job->abortRequest.store(1);
        }
        CompactLocked(e);
        // The lock is given up while waiting, so a job submitted meanwhile has to finish as well
        // before the mode changes.
        WaitLocked(e, lk, [&] { return CountLocked(e, kNvJobTypeNone) == 0; });
    }
    e->mode = mode;
    return ENvOk;
}

// Ends the worker, frees the queued jobs' states, lets the waiters out, then releases pad and
// block. The job records belong to their submitters and are not freed.
NvStatus NvJobsExecutorDestroy(SNvJobsExecutor** executor) {
    if (executor == nullptr || *executor == nullptr) return ENvNullPointer;
    SNvJobsExecutor* e = *executor;
    if (!e->external && e->worker) {
        NvStatus st = NvThreadDestroy(&e->worker);
        // A worker that would not end still uses the executor: keep it all.
        if (st != ENvOk) return st;
    }
    std::unique_lock<std::mutex> lk(e->lock);
    uint32_t count = e->queuedCount.load();
    for (uint32_t i = 0; i < count && i < e->capacity; ++i) {
        SNvJob* job = e->queue[WindowSlot(e, i)];
        if (job) job->state.store(ENvJobFree);
    }
    // With the count at 0 the waiters' predicates hold, and the notification in CompactLocked lets
    // them leave.
    e->queuedCount.store(0);
    e->headRunning = false;
    CompactLocked(e);
    if (e->waiters > 0) {
        JOB_TRACE(NVLOG_WARNING, "aiA,%d", e->waiters);
        NvOsClockCurrent().WaitUntil(lk, e->done, kNvOsNoDeadline, [e] { return e->waiters == 0; });
    }
    // Destroying a mutex that is still locked is undefined, so it is released before the
    // destructor runs.
    lk.unlock();
    if (e->workPad) {
        void* pad = e->workPad;
        NvMemoryFree(&pad, __FILE__, __LINE__);
        e->workPad = nullptr;
        e->workPadHeld = 0;
    }
    e->~SNvJobsExecutor();
    void* block = e;
    NvStatus st = NvMemoryFree(&block, __FILE__, __LINE__);
    *executor = nullptr;
    return st;
}
