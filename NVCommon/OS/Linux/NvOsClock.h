// The clock behind every tick, counter, calendar read, sleep and timed wait of
// the OS layer. The real clock reads Linux; a virtual clock lets tests run
// time-outs and schedules in virtual time: time stands still until the test
// advances it, and sleeps and timed waits end when it passes their deadline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
};

class NvOsRealClock : public NvOsClock {
public:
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

private:
    std::mutex mutex_;
    std::condition_variable changed_;  // time moved or the waiter count changed
    uint64_t monotonic_ns_;
    int64_t utc_offset_ns_;  // UTC minus monotonic
    uint32_t timed_waiters_ = 0;
    std::vector<std::condition_variable*> waits_;  // cvs of the timed waits in progress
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
