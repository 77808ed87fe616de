// The clock behind every tick, counter, calendar read, sleep and timed wait of
// the OS layer. The real clock reads Linux; a virtual clock lets tests run
// time-outs and schedules in virtual time: time stands still until the test
// advances it, and sleeps and timed waits end when it passes their deadline.
// The replay clock runs a recording's time at a multiple of real time; the
// lockstep clock (NvOsLockstepClock.h) moves by itself, only when every
// engine thread waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

constexpr uint64_t kNvOsNoDeadline = UINT64_MAX;

class NvOsClock {
public:
    virtual ~NvOsClock() = default;
    // Monotonic time in nanoseconds from an arbitrary origin.
    virtual uint64_t MonotonicNanos() = 0;
    // The platform's UTC clock in nanoseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t UtcNanos() = 0;
    // Sleeps until the monotonic time reaches the deadline.
    virtual void SleepUntil(uint64_t deadline_ns) = 0;
    // With the caller's lock held: waits on cv until pred() holds or the
    // monotonic deadline passes (kNvOsNoDeadline: no limit). Returns pred().
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadline_ns, const std::function<bool()>& pred) = 0;
    // The same for a wait that only a Notify with one of the keys can end (a
    // wait on several events: the events). Clocks that wake every waiter of
    // cv alike ignore the keys.
    virtual bool WaitUntilAny(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              uint64_t deadline_ns, const std::function<bool()>& pred,
                              const void* const* keys, uint32_t key_count) {
        (void)keys;
        (void)key_count;
        return WaitUntil(lock, cv, deadline_ns, pred);
    }
    // Wakes the waits on cv (those with key among their keys, or all for a
    // null key) to look at their predicates again. Whoever changes what a
    // predicate reads does so under the waits' lock and then calls Notify,
    // never cv.notify_all() directly: a clock that runs threads in turn must
    // count the woken ones as running at once.
    virtual void Notify(std::condition_variable& cv, const void* key = nullptr) {
        (void)key;
        cv.notify_all();
    }
    // Lets other threads run (a sleep shorter than the clock's step).
    virtual void Yield();

    // Threads that the layer starts for the engine. The creator admits the
    // new thread before it resumes it (the clock may then count it as
    // running); the thread enters first thing and leaves last thing, on the
    // clock it was admitted by.
    virtual void* ThreadAdmit(const char* name) {
        (void)name;
        return nullptr;
    }
    virtual void ThreadEnter(void* admitted) { (void)admitted; }
    virtual void ThreadLeave() {}
    // Whether the calling thread is one of those the clock runs in turn (a
    // wait of such a thread on one that is not must not give up its turn).
    virtual bool Participates() { return false; }
    // True for a clock whose time moves only when the engine waits: engine
    // work then takes no time, and whatever waits for an outside reader
    // holds time rather than drop what it has.
    virtual bool Lockstep() const { return false; }
    // True for the clock whose UTC is the system's: only for it is a setting
    // of the system clock a change of the engine's time. A recording's,
    // virtual or lockstep time stays as it is whatever the machine's clock
    // does.
    virtual bool SystemUtc() const { return false; }
};

class NvOsRealClock : public NvOsClock {
public:
    bool SystemUtc() const override { return true; }
    uint64_t MonotonicNanos() override;
    int64_t UtcNanos() override;
    void SleepUntil(uint64_t deadline_ns) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline_ns, const std::function<bool()>& pred) override;
};

class NvOsVirtualClock : public NvOsClock {
public:
    // UTC starts at utc_ns; the monotonic time at monotonic_ns.
    explicit NvOsVirtualClock(int64_t utc_ns = 1262304000LL * 1000000000LL,
                              uint64_t monotonic_ns = 0);
    uint64_t MonotonicNanos() override;
    int64_t UtcNanos() override;
    void SleepUntil(uint64_t deadline_ns) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline_ns, const std::function<bool()>& pred) override;

    // Moves time on and wakes every sleep and timed wait whose deadline passed.
    void Advance(uint64_t ns);
    void AdvanceMicros(uint64_t us) { Advance(us * 1000); }
    void AdvanceMillis(uint64_t ms) { Advance(ms * 1000000); }
    // Threads now blocked in a sleep or a timed wait on this clock.
    uint32_t TimedWaiters();
    // Blocks (in real time) until at least n threads sleep or wait with a deadline.
    void WaitForTimedWaiters(uint32_t n);
    // The earliest deadline of the sleeps and timed waits in progress
    // (kNvOsNoDeadline when none).
    uint64_t NextDeadline();
    // NextDeadline once every timed wait has looked at its condition again:
    // a wait whose condition came true unseen (a pipe drained, a flag set
    // without a notify) has left by then and holds no deadline. A driver that
    // moves time to the next deadline reads it here, or it could end a wait
    // that was already over.
    uint64_t SettledNextDeadline();

private:
    std::mutex mutex_;
    std::condition_variable changed_;  // time moved or the waiter count changed
    uint64_t monotonic_ns_;
    int64_t utc_offset_ns_;  // UTC minus monotonic
    uint32_t timed_waiters_ = 0;
    struct Wait {
        std::condition_variable* cv;
        uint64_t looked;  // the last look asked for that this wait has made
    };
    std::vector<Wait*> waits_;           // the timed waits in progress
    uint64_t look_asked_ = 0;            // looks asked for by SettledNextDeadline
    std::multiset<uint64_t> deadlines_;  // of the sleeps and timed waits in progress
};

// A recording's clock for a host that plays one: UTC starts at utc_ns, and
// time runs `speed` times as fast as the real clock (1: real time; more: the
// recording plays back faster than real time). Sleeps and timed waits last
// their time divided by the speed.
class NvOsReplayClock : public NvOsClock {
public:
    NvOsReplayClock(int64_t utc_ns, double speed);
    uint64_t MonotonicNanos() override;
    int64_t UtcNanos() override;
    void SleepUntil(uint64_t deadline_ns) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline_ns, const std::function<bool()>& pred) override;

private:
    uint64_t RealDeadline(uint64_t deadline_ns) const;
    NvOsRealClock real_;
    const uint64_t real_start_ns_;
    const int64_t utc_start_ns_;
    const double speed_;
};

// The clock in use (the real one unless a test installed another).
NvOsClock& NvOsClockCurrent();
// Installs a clock for the whole process; null goes back to the real clock.
// Install before threads that use the layer run, and uninstall after they end.
void NvOsClockInstall(NvOsClock* clock);
