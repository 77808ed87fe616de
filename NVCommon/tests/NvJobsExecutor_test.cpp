/*
 * Drives the jobs executor in two ways. With an external executor the test thread runs queued jobs
 * one at a time, which makes queue order, ids, cancelling, throttling and waiting predictable.
 * With a real worker, several submitters compete and the worker's priorities are observed. Jobs
 * pass from Submit through the queue to RecordingHandler, which notes them in a shared Recorder
 * that the tests compare with the expected runs. Tests needing a blocked caller or a running job
 * first wait until that state is visible, then act.
 */
#include "NvJobsExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NvThread.h"
#include "support/NvLogSinkCapture.h"

namespace {

// The header must stay the first member: the executor only knows SNvJob pointers, and the handler
// casts them back to TestJob to reach the payload.
struct TestJob {
    SNvJob header;
    int payload = 0;
};

// Context of every test handler: what ran, in order, and switches that make
// a handler block until the test (or an abort request) lets it go.
struct Recorder {
    // Guards the vectors. The switches and counters are atomics because a blocked handler polls
    // them without holding this lock, which lets a test change or read them meanwhile.
    std::mutex m;
    std::vector<int> ran;  // payloads in run order
    std::vector<uint32_t> padSizes;
    std::vector<uint8_t*> pads;
    std::atomic<bool> blockUntilReleased{false};
    std::atomic<bool> release{false};
    std::atomic<int> inHandler{0};
    std::atomic<int> sawAbort{0};
    // Worker priority and cap as seen inside the handler (threaded executors).
    std::vector<uint32_t> priorities;
    std::vector<uint32_t> caps;
    // Set only by the threaded tests. While it is null the handler skips the priority and cap
    // records.
    SNvJobsExecutor* executor = nullptr;

    // Returns a copy made under the lock, so the caller can compare it while handlers go on
    // appending.
    std::vector<int> Ran() {
        std::lock_guard<std::mutex> lk(m);
        return ran;
    }
};

// Announces itself, blocks if told to, then records the run. An aborted job is recorded too, so
// its payload still shows up in Ran(). Without blockUntilReleased the handler pays no attention to
// an abort request.
NvStatus RecordingHandler(void* context, SNvJob* job, uint8_t* pad, uint32_t padSize) {
    Recorder* r = static_cast<Recorder*>(context);
    // Raised before the blocking loop, so a test that sees a non-zero value knows that the job is
    // running and not merely queued.
    r->inHandler.fetch_add(1);
    if (r->blockUntilReleased.load()) {
        while (!r->release.load() && job->abortRequest.load() == 0) std::this_thread::yield();
        if (job->abortRequest.load()) r->sawAbort.fetch_add(1);
    }
    // Taken only after the blocking loop, so a blocked handler does not keep a test from reading
    // the records.
    std::lock_guard<std::mutex> lk(r->m);
    r->ran.push_back(reinterpret_cast<TestJob*>(job)->payload);
    r->padSizes.push_back(padSize);
    r->pads.push_back(pad);
    // External executors have no worker, so there is no thread whose priority could be noted.
    if (r->executor && r->executor->worker) {
        r->priorities.push_back(r->executor->worker->priority.load());
        r->caps.push_back(r->executor->worker->priorityCap.load());
    }
    r->inHandler.fetch_sub(1);
    return ENvOk;
}

struct CallbackLog {
    std::vector<std::vector<uint32_t>> starts;  // {priority, v1, v2}
    std::vector<std::vector<uint32_t>> ends;    // {v1, v2}
    std::vector<void*> contexts;
};
// The callbacks receive the context registered with the type, which is the Recorder, so the log
// has to be reached through a global. It points to a local of the running test, and TearDown
// clears it before the next one.
CallbackLog* gCallbacks = nullptr;

void StartCallback(void* context, SNvThread*, uint32_t priority, uint32_t v1, uint32_t v2) {
    if (gCallbacks) {
        gCallbacks->starts.push_back({priority, v1, v2});
        gCallbacks->contexts.push_back(context);
    }
}
void EndCallback(void*, SNvThread*, uint32_t v1, uint32_t v2) {
    if (gCallbacks) gCallbacks->ends.push_back({v1, v2});
}

// An external executor (no worker thread): jobs run only when the test calls
// RunOne, so order, counts and cancellations are deterministic.
class ExternalExecutor : public ::testing::Test {
protected:
    // Type t gets a pad of 64 * (t + 1) bytes, cap 8 and the callback words 10 + t and 20 + t;
    // type 2 thus has 192, 12 and 22. May be called again in the same test once the previous
    // executor has been destroyed.
    void Make(uint32_t capacity, uint32_t types = 3) {
        ASSERT_EQ(NvJobsExecutorCreate(&e_, capacity, StartCallback, EndCallback), ENvOk);
        for (uint8_t t = 0; t < types; ++t)
            ASSERT_EQ(NvJobsExecutorRegister(e_, t, RecordingHandler, &rec_, 64u * (t + 1), 8,
                                             10u + t, 20u + t),
                      ENvOk);
        // The 1 as third argument selects an external executor, while the threaded tests pass 0
        // and get a worker.
        ASSERT_EQ(NvJobsExecutorStart(e_, 0, 1, "TEST", 4, 8), ENvOk);
        jobs_.clear();
        // Each job is allocated separately so that its address stays fixed while the executor
        // refers to it.
        for (int i = 0; i < 40; ++i) jobs_.push_back(std::make_unique<TestJob>());
    }
    void TearDown() override {
        // Tests that destroy the executor themselves leave null here.
        if (e_) {
            EXPECT_EQ(NvJobsExecutorDestroy(&e_), ENvOk);
        }
        gCallbacks = nullptr;
    }
    TestJob& Job(int i) { return *jobs_[i]; }
    // Fills the header anew for each submission, since an earlier run leaves a job in the free
    // state and an abort request may still be set. The payload equals the index, so Ran() lists
    // job indexes directly.
    NvStatus Submit(int i, uint8_t type = 0, uint32_t priority = 4) {
        TestJob& j = Job(i);
        j.payload = i;
        j.header.type = type;
        j.header.priority = priority;
        j.header.abortRequest = 0;
        j.header.state = ENvJobQueued;
        return NvJobsExecutorSubmit(e_, &j.header);
    }
    uint32_t Queued() {
        uint32_t n = 0;
        EXPECT_EQ(NvJobsExecutorGetQueued(e_, &n), ENvOk);
        return n;
    }
    uint32_t Active() {
        uint32_t n = 0;
        EXPECT_EQ(NvJobsExecutorCountActive(e_, &n), ENvOk);
        return n;
    }
    // Goes on until RunOne reports that nothing ran. The flag starts true to enter the loop.
    void RunAll() {
        bool ran = true;
        while (ran) ASSERT_EQ(NvJobsExecutorRunOne(e_, &ran), ENvOk);
    }
    // Waits (in real time, without a limit) until n callers block in a wait.
    void WaitForWaiters(uint32_t n) {
        for (;;) {
            {
                // The waiter count belongs to the executor's lock. The block ends before the
                // yield, so the lock is free for the caller that is about to wait.
                std::lock_guard<std::mutex> lk(e_->lock);
                if (e_->waiters >= n) return;
            }
            std::this_thread::yield();
        }
    }

    SNvJobsExecutor* e_ = nullptr;
    Recorder rec_;
    // The queue works on these objects directly, so they must outlive the executor. TearDown
    // destroys it before the fixture's members go.
    std::vector<std::unique_ptr<TestJob>> jobs_;
};

}  // namespace

TEST_F(ExternalExecutor, RunsJobsInSubmissionOrderWithIncreasingIds) {
    Make(18);
    CallbackLog log;
    gCallbacks = &log;
    // Priorities rise from 0 to 4 while the run order below stays that of submission, so priority
    // does not reorder the queue.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Submit(i, static_cast<uint8_t>(i % 3), i), ENvOk);
    EXPECT_EQ(Queued(), 5u);
    EXPECT_FALSE(NvJobsExecutorIsIdle(e_));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Job(i).header.id, i + 1);
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(NvJobsExecutorIsIdle(e_));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Job(i).header.state.load(), ENvJobFree);

    // The pad is the largest registered (type 2: 192 bytes) for every type.
    for (uint32_t size : rec_.padSizes) EXPECT_EQ(size, 192u);
    ASSERT_NE(rec_.pads[0], nullptr);
    for (uint8_t* pad : rec_.pads) EXPECT_EQ(pad, rec_.pads[0]);

    // Callbacks carry the type's context and words and the job's priority.
    ASSERT_EQ(log.starts.size(), 5u);
    EXPECT_EQ(log.starts[1], (std::vector<uint32_t>{1, 11, 21}));
    EXPECT_EQ(log.starts[2], (std::vector<uint32_t>{2, 12, 22}));
    EXPECT_EQ(log.ends[2], (std::vector<uint32_t>{12, 22}));
    EXPECT_EQ(log.contexts[0], &rec_);

    // Ids go on across the executor's life.
    ASSERT_EQ(Submit(5), ENvOk);
    EXPECT_EQ(Job(5).header.id, 6);
}

// A handler writes its whole pad: a type registered after the start that
// asks for more than the pad holds gets a grown pad before its first job
// (AddressSanitizer sees a handler told a size its pad does not have).
NvStatus FillingHandler(void* context, SNvJob* job, uint8_t* pad, uint32_t padSize) {
    std::memset(pad, 0xA5, padSize);
    return RecordingHandler(context, job, pad, padSize);
}

TEST_F(ExternalExecutor, ATypeRegisteredAfterTheStartGetsAPadOfItsSize) {
    Make(4);  // types 0..2: the largest pad is 192 bytes
    ASSERT_EQ(NvJobsExecutorRegister(e_, 3, FillingHandler, &rec_, 4096, 8, 0, 0), ENvOk);
    // A smaller request must not shrink the pad. The largest registration decides, so even type 0,
    // registered with 64 bytes, is told 4096.
    ASSERT_EQ(NvJobsExecutorRegister(e_, 4, FillingHandler, &rec_, 100, 8, 0, 0), ENvOk);
    const struct {
        uint8_t type;
        uint32_t padSize;
    } runs[] = {{0, 4096}, {3, 4096}, {4, 4096}, {2, 4096}};
    for (size_t i = 0; i < std::size(runs); ++i)
        ASSERT_EQ(Submit(static_cast<int>(i), runs[i].type), ENvOk);
    RunAll();
    ASSERT_EQ(rec_.padSizes.size(), std::size(runs));
    for (size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec_.padSizes[i], runs[i].padSize);
        EXPECT_EQ(rec_.pads[i], rec_.pads[0]) << "grown once, before the first job";
    }
}

TEST_F(ExternalExecutor, FullQueueRefusesAndKeepsTheQueue) {
    Make(4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Submit(i), ENvOk);
    EXPECT_EQ(Submit(4), ENvGeneralFailure);
    EXPECT_EQ(Queued(), 4u);
    // A slot frees up when the head runs; the wrapped tail then takes a job.
    bool ran = false;
    ASSERT_EQ(NvJobsExecutorRunOne(e_, &ran), ENvOk);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Submit(5), ENvOk);
    EXPECT_EQ(Submit(6), ENvGeneralFailure);
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(Job(5).header.id, 5) << "a refused submission takes no id";
}

TEST_F(ExternalExecutor, NullArgumentsAreRefused) {
    Make(4);
    int context = 0;
    EXPECT_EQ(NvJobsExecutorRegister(nullptr, 0, RecordingHandler, &context, 0, 0, 0, 0),
              ENvNullPointer);
    EXPECT_EQ(NvJobsExecutorRegister(e_, 0, RecordingHandler, nullptr, 0, 0, 0, 0), ENvNullPointer);
    EXPECT_EQ(NvJobsExecutorSubmit(nullptr, &Job(0).header), ENvNullPointer);
    EXPECT_EQ(NvJobsExecutorSubmit(e_, nullptr), ENvNullPointer);
    EXPECT_TRUE(NvJobsExecutorIsIdle(nullptr));
    // Starts at 7 to show that the output is set to -1 even when the call is refused; the flag
    // further down is preset for the same reason.
    int32_t id = 7;
    EXPECT_EQ(NvJobsExecutorCancelLastQueued(nullptr, ENvJobQueued, &id), ENvNullPointer);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(NvJobsExecutorWaitAll(nullptr), ENvNullPointer);
    EXPECT_EQ(NvJobsExecutorThrottle(nullptr, kNvJobTypeNone), ENvNullPointer);
    bool changed = true;
    EXPECT_EQ(NvJobsExecutorSetMode(nullptr, 1, &changed), ENvNullPointer);
    EXPECT_FALSE(changed);
}

TEST_F(ExternalExecutor, CancellationsKeepTheOthersInOrder) {
    Make(18);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Submit(i), ENvOk);
    ASSERT_EQ(NvJobsExecutorCancelJob(e_, Job(1).header.id), ENvOk);
    EXPECT_EQ(Queued(), 2u);
    EXPECT_EQ(Job(1).header.state.load(), ENvJobFree);

    // The last submitted is cancelled only while it is still in the given state.
    ASSERT_EQ(Submit(3), ENvOk);
    int32_t id = 0;
    ASSERT_EQ(NvJobsExecutorCancelLastQueued(e_, ENvJobQueued, &id), ENvOk);
    EXPECT_EQ(id, Job(3).header.id);
    // Only the most recently submitted id is considered. Job 3 is already gone, and the call does
    // not fall back to job 2, so both remaining jobs stay queued.
    ASSERT_EQ(NvJobsExecutorCancelLastQueued(e_, ENvJobQueued, &id), ENvOk);
    EXPECT_EQ(id, -1) << "the last id is gone from the queue";
    EXPECT_EQ(Queued(), 2u);

    // An unknown id changes nothing.
    ASSERT_EQ(NvJobsExecutorCancelJob(e_, 999), ENvOk);
    EXPECT_EQ(Queued(), 2u);
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 2}));

    // Cancelling every queued job empties the queue, across the wrap of the ring.
    for (int i = 10; i < 25; ++i) ASSERT_EQ(Submit(i), ENvOk);
    // Of the jobs 10 to 24 the first ten run, which leaves 20 to 24. Adding 25 to 29 makes ten,
    // and cancelling 27 and 21 leaves eight, whose order must survive the closing of both gaps.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(NvJobsExecutorRunOne(e_), ENvOk);
    for (int i = 25; i < 30; ++i) ASSERT_EQ(Submit(i), ENvOk);
    ASSERT_EQ(NvJobsExecutorCancelJob(e_, Job(27).header.id), ENvOk);
    ASSERT_EQ(NvJobsExecutorCancelJob(e_, Job(21).header.id), ENvOk);
    EXPECT_EQ(Queued(), 8u);
    RunAll();
    std::vector<int> expect = {0,  2,  10, 11, 12, 13, 14, 15, 16, 17,
                               18, 19, 20, 22, 23, 24, 25, 26, 28, 29};
    EXPECT_EQ(rec_.Ran(), expect);
    for (int i = 30; i < 33; ++i) ASSERT_EQ(Submit(i), ENvOk);
    ASSERT_EQ(NvJobsExecutorCancelQueued(e_, ENvJobQueued), ENvOk);
    EXPECT_EQ(Queued(), 0u);
    // An emptied queue starts over at slot 0, wherever the ring stood before.
    EXPECT_EQ(e_->head, 0u);
    EXPECT_EQ(e_->tail, 0u);
    RunAll();
    EXPECT_EQ(rec_.Ran(), expect);
}

TEST_F(ExternalExecutor, CompactionThatLeavesTheQueueFullSaysSo) {
    Make(4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Submit(i), ENvOk);
    // Installed after the submissions, so that the records compared below come from the cancel
    // call alone.
    NvLogSinkCapture log;
    log.Install();
    // Nothing matches, so all four jobs are kept and the ring stays full. The count of 4 and the
    // later run of each job show that a full ring is not mistaken for an empty one.
    ASSERT_EQ(NvJobsExecutorCancelQueued(e_, ENvJobPreparing), ENvOk) << "no job is in that state";
    EXPECT_EQ(Queued(), 4u);
    std::vector<std::string> texts;
    for (const auto& r : log.records) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"aiS,0,0,4,4", "aiQ,0,0,4", "aiO,0,0,4,4"}));
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ExternalExecutor, CancellingTheRunningJobCountsItOnce) {
    Make(18);
    rec_.blockUntilReleased = true;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Submit(i), ENvOk);
    std::thread runner([this] { NvJobsExecutorRunOne(e_); });
    while (rec_.inHandler.load() == 0) std::this_thread::yield();
    // For a running job the cancel only raises the abort request, and the handler is released by
    // it because release is never set. The job leaves the queue once, taking the count from 3 to
    // 2; a second removal would leave 1 and lose job 1.
    ASSERT_EQ(NvJobsExecutorCancelJob(e_, Job(0).header.id), ENvOk);
    runner.join();
    EXPECT_EQ(rec_.sawAbort.load(), 1) << "the running job is asked to stop";
    EXPECT_EQ(Queued(), 2u) << "the running job left the queue once";
    // Must be switched off before the remaining jobs run on this thread, as nobody would be left
    // to release them.
    rec_.blockUntilReleased = false;
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 1, 2})) << "the next job is not skipped";
}

TEST_F(ExternalExecutor, ThrottleBlocksAboveTwoThirds) {
    struct Case {
        uint32_t capacity;
        uint32_t limit;
    };
    // The limit is two thirds of the capacity, rounded down: 4 gives 2, 18 gives 12, 5 gives 3,
    // and 1 gives 0, so there a single queued job is already too many.
    const Case cases[] = {{4, 2}, {18, 12}, {3, 2}, {5, 3}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        Make(c.capacity);
        rec_.ran.clear();
        int next = 0;
        for (uint32_t i = 0; i < c.limit; ++i) ASSERT_EQ(Submit(next++), ENvOk);
        // Called on the test thread before anything else could run a job, so a wait at exactly the
        // limit would hang here.
        EXPECT_EQ(NvJobsExecutorThrottle(e_, kNvJobTypeNone), ENvOk) << "at the limit: no wait";
        ASSERT_EQ(Submit(next++, 1), ENvOk);
        std::atomic<bool> returned{false};
        std::thread t([&] {
            NvJobsExecutorThrottle(e_, 1);
            returned = true;
        });
        // Only once the thread is counted as a waiter does the check that it has not returned mean
        // anything.
        WaitForWaiters(1);
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(Job(next - 1).header.abortRequest.load(), 1) << "the given type is aborted";
        // With a limit of 0 the first job is itself the one of the aborted type, so there is no
        // other job to compare.
        if (c.limit > 0) {
            EXPECT_EQ(Job(0).header.abortRequest.load(), 0) << "other types are left alone";
        }
        // One finished job brings the queue from one above the limit back to it, and that alone
        // has to release the throttled thread.
        ASSERT_EQ(NvJobsExecutorRunOne(e_), ENvOk);
        t.join();
        EXPECT_TRUE(returned.load());
        RunAll();
        ASSERT_EQ(NvJobsExecutorDestroy(&e_), ENvOk);
    }
}

TEST_F(ExternalExecutor, WaitTypeWaitsOnlyForItsType) {
    Make(18);
    ASSERT_EQ(Submit(0, 0), ENvOk);
    ASSERT_EQ(Submit(1, 1), ENvOk);
    ASSERT_EQ(Submit(2, 0), ENvOk);

    // Type 18: the abort only, no wait.
    EXPECT_EQ(NvJobsExecutorWaitType(e_, kNvJobTypeNone, 1), ENvOk);
    EXPECT_EQ(Job(1).header.abortRequest.load(), 1);
    EXPECT_EQ(Job(0).header.abortRequest.load(), 0);
    EXPECT_EQ(NvJobsExecutorWaitType(e_, 2, kNvJobTypeNone), ENvOk) << "no type-2 jobs";
    uint32_t n = 0;
    ASSERT_EQ(NvJobsExecutorCountType(e_, 0, &n), ENvOk);
    EXPECT_EQ(n, 2u);

    std::atomic<bool> returned{false};
    std::thread t([&] {
        NvJobsExecutorWaitType(e_, 1, kNvJobTypeNone);
        returned = true;
    });
    WaitForWaiters(1);
    // The queue holds types 0, 1, 0 in this order. Finishing the first job changes the count but
    // not the awaited type, so the waiter has to stay; the second run releases it with one job
    // left.
    ASSERT_EQ(NvJobsExecutorRunOne(e_), ENvOk);  // type 0
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(NvJobsExecutorRunOne(e_), ENvOk);  // type 1
    t.join();
    EXPECT_EQ(Active(), 1u) << "the type-0 job after it is still queued";

    std::thread all([&] { NvJobsExecutorWaitAll(e_); });
    WaitForWaiters(1);
    ASSERT_EQ(NvJobsExecutorRunOne(e_), ENvOk);
    all.join();
    EXPECT_EQ(Active(), 0u);
}

TEST_F(ExternalExecutor, ModeSwitchCancelsOtherModesJobs) {
    Make(18);
    // Preset to true so that the false below must have been written by the call.
    bool changed = true;
    ASSERT_EQ(NvJobsExecutorSetMode(e_, 0, &changed), ENvOk);
    EXPECT_FALSE(changed) << "the stored mode starts at 0";

    ASSERT_EQ(NvJobsExecutorSetMode(e_, 1, &changed), ENvOk);
    EXPECT_TRUE(changed);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Submit(i), ENvOk);
    ASSERT_EQ(NvJobsExecutorSetMode(e_, 1, &changed), ENvOk);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Queued(), 3u) << "the same mode touches nothing";

    // A running job is asked to stop and the switch returns once it has.
    rec_.blockUntilReleased = true;
    std::thread runner([this] { NvJobsExecutorRunOne(e_); });
    while (rec_.inHandler.load() == 0) std::this_thread::yield();
    // The running job is freed only by the abort request, since release stays false. The call
    // therefore has to raise that request before waiting for the job to leave.
    ASSERT_EQ(NvJobsExecutorSetMode(e_, 2, &changed), ENvOk);
    runner.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(rec_.sawAbort.load(), 1);
    EXPECT_EQ(Queued(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Job(i).header.state.load(), ENvJobFree);
    // Starts at 1 because job 0 was running and did receive an abort request.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(Job(i).header.abortRequest.load(), 0)
            << "a queued job is cancelled, not asked to stop: job " << i;
    }
    rec_.blockUntilReleased = false;
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0})) << "jobs of the old mode never run";

    // Jobs of the new mode run normally.
    ASSERT_EQ(Submit(5), ENvOk);
    RunAll();
    EXPECT_EQ(rec_.Ran(), (std::vector<int>{0, 5}));
}

TEST_F(ExternalExecutor, DestroyReleasesBlockedWaiters) {
    Make(4);
    ASSERT_EQ(Submit(0), ENvOk);
    std::thread waiter([this] { NvJobsExecutorWaitAll(e_); });
    // By then the waiter has already read e_, so the destroy below can set the pointer to null
    // without affecting it.
    WaitForWaiters(1);
    EXPECT_EQ(NvJobsExecutorDestroy(&e_), ENvOk);
    waiter.join();
    EXPECT_EQ(e_, nullptr);
    EXPECT_EQ(Job(0).header.state.load(), ENvJobFree) << "a job that never ran is handed back";
}

// Threaded executors: a real worker, many submitters (run under TSan).
TEST(ThreadedExecutor, ManySubmittersEveryJobRunsOnce) {
    SNvJobsExecutor* e = nullptr;
    Recorder rec;
    ASSERT_EQ(NvJobsExecutorCreate(&e, 18, nullptr, nullptr), ENvOk);
    // Set before the start, so that the worker finds it in place at its first job.
    rec.executor = e;
    for (uint8_t t = 0; t < 4; ++t)
        ASSERT_EQ(NvJobsExecutorRegister(e, t, RecordingHandler, &rec, 256, 2 + t, 0, 0), ENvOk);
    ASSERT_EQ(NvJobsExecutorStart(e, 0, 0, "JOBE", 3, 6), ENvOk);
    ASSERT_NE(e->worker, nullptr);

    // 300 jobs pass through 18 slots, so submitters keep meeting the throttle limit.
    constexpr int kSubmitters = 6;
    constexpr int kPerSubmitter = 50;
    std::vector<std::unique_ptr<TestJob>> jobs;
    for (int i = 0; i < kSubmitters * kPerSubmitter; ++i)
        jobs.push_back(std::make_unique<TestJob>());
    std::vector<std::thread> threads;
    for (int s = 0; s < kSubmitters; ++s) {
        threads.emplace_back([&, s] {
            for (int k = 0; k < kPerSubmitter; ++k) {
                TestJob& j = *jobs[s * kPerSubmitter + k];
                j.payload = s * kPerSubmitter + k;
                j.header.type = static_cast<uint8_t>(k % 4);
                j.header.priority = static_cast<uint32_t>(k % 9);
                j.header.state = ENvJobQueued;
                NvStatus st;
                // Throttle and submit are separate steps, and other submitters may take the free
                // slots in between. A full queue is therefore not an error here but a reason to
                // wait and try again; any other status ends the loop.
                do {
                    NvJobsExecutorThrottle(e, kNvJobTypeNone);
                    st = NvJobsExecutorSubmit(e, &j.header);
                } while (st == ENvGeneralFailure);
                EXPECT_EQ(st, ENvOk);
                // Every tenth job its submitter also waits for that job's type, which mixes type
                // waiters with the throttled ones.
                if (k % 10 == 9) NvJobsExecutorWaitType(e, j.header.type, kNvJobTypeNone);
            }
            NvJobsExecutorWaitAll(e);
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(NvJobsExecutorWaitAll(e), ENvOk);
    EXPECT_TRUE(NvJobsExecutorIsIdle(e));

    std::vector<int> ran = rec.Ran();
    // Several submitters feed the queue, so the run order is not fixed. Once sorted, the payloads
    // must read 0 to 299, which rules out both lost and repeated jobs.
    std::sort(ran.begin(), ran.end());
    ASSERT_EQ(ran.size(), jobs.size());
    for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], static_cast<int>(i));
    // Each job ran at its own priority under its type's cap; the worker got its
    // own priority and cap back afterwards.
    for (size_t i = 0; i < rec.caps.size(); ++i) {
        // The types 0 to 3 were registered with the caps 2 to 5, so a value outside this range,
        // such as the worker's own 6, means that the type's cap was not applied.
        EXPECT_LE(rec.caps[i], 5u);
        EXPECT_GE(rec.caps[i], 2u);
    }
    // These are the last two arguments of the start call.
    EXPECT_EQ(e->worker->priority.load(), 3u);
    EXPECT_EQ(e->worker->priorityCap.load(), 6u);
    EXPECT_EQ(NvJobsExecutorDestroy(&e), ENvOk);
}

TEST(ThreadedExecutor, JobsRunAtTheirPriorityUnderTheTypeCap) {
    SNvJobsExecutor* e = nullptr;
    Recorder rec;
    ASSERT_EQ(NvJobsExecutorCreate(&e, 4, nullptr, nullptr), ENvOk);
    rec.executor = e;
    ASSERT_EQ(NvJobsExecutorRegister(e, 0, RecordingHandler, &rec, 0, 2, 0, 0), ENvOk);
    // Type numbers need not be contiguous: 0 and 5 are in use and those between stay unregistered.
    ASSERT_EQ(NvJobsExecutorRegister(e, 5, RecordingHandler, &rec, 0, 7, 0, 0), ENvOk);
    ASSERT_EQ(NvJobsExecutorStart(e, 0, 0, "JENF", 4, 8), ENvOk);
    TestJob a, b;
    a.header.type = 0;
    // Deliberately above the type's cap of 2. The worker is expected to show 6 and 2 side by side,
    // so the cap is kept separately and does not lower the stored priority.
    a.header.priority = 6;
    a.header.state = ENvJobQueued;
    b.header.type = 5;
    b.header.priority = 1;
    b.header.state = ENvJobQueued;
    ASSERT_EQ(NvJobsExecutorSubmit(e, &a.header), ENvOk);
    ASSERT_EQ(NvJobsExecutorSubmit(e, &b.header), ENvOk);
    ASSERT_EQ(NvJobsExecutorWaitAll(e), ENvOk);
    {
        std::lock_guard<std::mutex> lk(rec.m);
        EXPECT_EQ(rec.priorities, (std::vector<uint32_t>{6, 1}));
        EXPECT_EQ(rec.caps, (std::vector<uint32_t>{2, 7}));
        // No registered type asks for a pad, so the handler is told a size of 0 and must not write
        // to it.
        EXPECT_EQ(rec.padSizes, (std::vector<uint32_t>{0, 0}));
    }
    EXPECT_EQ(e->worker->priority.load(), 4u);
    EXPECT_EQ(e->worker->priorityCap.load(), 8u);
    // The jobs are locals of this test, so the executor has to be gone before they are.
    EXPECT_EQ(NvJobsExecutorDestroy(&e), ENvOk);
}
