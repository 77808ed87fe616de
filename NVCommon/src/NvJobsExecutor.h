// Job executors: long computations run one at a time on a worker thread of
// their own (or, in external mode, on whichever thread calls
// NvJobsExecutorRunOne), so that the submitting flow can go on capturing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "NvStatus.h"

struct SNvThread;

constexpr uint32_t kNvJobTypeCount = 18;  // registered types 0..17
constexpr uint8_t kNvJobTypeNone = 18;    // "no type" in WaitType and Throttle
constexpr uint32_t kNvJobHandlerSlots = 19;

enum ENvJobState : uint8_t {
    ENvJobFree = 0,       // free, finished or cancelled
    ENvJobPreparing = 1,  // being filled by the submitter; never submitted so
    ENvJobQueued = 2,     // set by the submitter before NvJobsExecutorSubmit
    ENvJobRunning = 3,
};

// Header at the start of every job record; the job's inputs and outputs
// follow it in the same record, owned by the submitter.
struct SNvJob {
    int32_t id = 0;                          // set by the executor on submission (sequence number)
    uint8_t type = 0;                        // handler slot 0..17
    uint32_t priority = 0;                   // thread priority 0..8 the handler runs at
    std::atomic<uint8_t> state{ENvJobFree};  // ENvJobState; submitter, executor
    std::atomic<int32_t> abortRequest{0};    // 1: the running handler should give up
};

typedef NvStatus (*PFNvJobHandler)(void* context, SNvJob* job, uint8_t* workPad,
                                   uint32_t workPadSize);
typedef void (*PFNvJobStartCallback)(void* context, SNvThread* worker, uint32_t jobPriority,
                                     uint32_t value1, uint32_t value2);
typedef void (*PFNvJobEndCallback)(void* context, SNvThread* worker, uint32_t value1,
                                   uint32_t value2);

struct SNvJobsExecutor {
    std::atomic<uint32_t> queuedCount{0};  // jobs in the window, the running one included
    uint32_t capacity = 0;                 // N
    PFNvJobHandler handlers[kNvJobHandlerSlots] = {};
    void* contexts[kNvJobHandlerSlots] = {};
    SNvJob** queue = nullptr;  // N slots at the end of the block
    SNvThread* worker = nullptr;
    uint32_t head = 0;  // circular window [head, head + queuedCount)
    uint32_t tail = 0;
    uint32_t sequence = 0;  // last id given
    std::mutex lock;        // "JobExecutor": the queue, the sequence and the running mark
    // Signalled whenever the queue shrinks or a job ends; waits re-check
    // their predicate under the lock, so no wake-up is lost.
    std::condition_variable done;
    uint32_t waiters = 0;  // callers blocked in a wait; under the lock
    uint8_t* workPad = nullptr;
    uint32_t workPadSize = 0;       // largest registered; under the lock
    uint32_t workPadHeld = 0;       // what workPad holds; the worker grows it between jobs
    char padOwner[16] = "JobExec";  // the pad's allocation owner: the thread name
    uint32_t external = 0;          // no worker thread
    uint32_t mode = 0;
    PFNvJobStartCallback startCallback = nullptr;
    PFNvJobEndCallback endCallback = nullptr;
    uint32_t value1[kNvJobHandlerSlots] = {};
    uint32_t value2[kNvJobHandlerSlots] = {};
    uint32_t priorityCaps[kNvJobHandlerSlots] = {};
    uint32_t threadPriority = 0;
    uint32_t threadPriorityCap = 0;
    bool headRunning = false;  // the head job is in its handler; under the lock
};

NvStatus NvJobsExecutorCreate(SNvJobsExecutor** executor, uint32_t capacity,
                              PFNvJobStartCallback startCallback, PFNvJobEndCallback endCallback);
NvStatus NvJobsExecutorRegister(SNvJobsExecutor* executor, uint8_t type, PFNvJobHandler handler,
                                void* context, uint32_t workPadSize, uint32_t priorityCap,
                                uint32_t value1, uint32_t value2);
// external != 0: no worker thread; jobs run when someone calls NvJobsExecutorRunOne.
NvStatus NvJobsExecutorStart(SNvJobsExecutor* executor, uintptr_t userValue, uint32_t external,
                             const char* threadName, uint32_t threadPriority,
                             uint32_t threadPriorityCap);
NvStatus NvJobsExecutorSubmit(SNvJobsExecutor* executor, SNvJob* job);
NvStatus NvJobsExecutorGetQueued(SNvJobsExecutor* executor, uint32_t* count);
bool NvJobsExecutorIsIdle(SNvJobsExecutor* executor);
NvStatus NvJobsExecutorCountActive(SNvJobsExecutor* executor, uint32_t* count);
NvStatus NvJobsExecutorCountType(SNvJobsExecutor* executor, uint8_t type, uint32_t* count);
NvStatus NvJobsExecutorAbortType(SNvJobsExecutor* executor, uint8_t type);
NvStatus NvJobsExecutorWaitType(SNvJobsExecutor* executor, uint8_t waitType, uint8_t abortType);
NvStatus NvJobsExecutorWaitAll(SNvJobsExecutor* executor);
NvStatus NvJobsExecutorThrottle(SNvJobsExecutor* executor, uint8_t abortType);
NvStatus NvJobsExecutorCancelQueued(SNvJobsExecutor* executor, uint8_t state);
NvStatus NvJobsExecutorCancelJob(SNvJobsExecutor* executor, int32_t id);
NvStatus NvJobsExecutorCancelLastQueued(SNvJobsExecutor* executor, uint8_t state, int32_t* id);
NvStatus NvJobsExecutorSetMode(SNvJobsExecutor* executor, uint32_t mode, bool* changed);
NvStatus NvJobsExecutorDestroy(SNvJobsExecutor** executor);

// Runs (or drops, when cancelled) the head job on the calling thread. The
// worker's loop; in external mode the owner calls it. *ran (may be null)
// tells whether a job left the queue.
NvStatus NvJobsExecutorRunOne(SNvJobsExecutor* executor, bool* ran = nullptr);
// The worker thread's main function.
NvStatus NvJobsExecutorThread(SNvThread* thread);
