// A virtual clock on which sleeps end at once (time jumps to their
// deadline) and timed waits wait a moment of real time for their condition
// before time jumps past them: code that yields with 1-ms sleeps and polls
// with 1-ms waits runs at full speed, and another thread still gets to act.
#pragma once

#include <chrono>

#include "NvOsClock.h"

class NvSkipClock : public NvOsVirtualClock {
public:
    void SleepUntil(uint64_t deadline_ns) override {
        const uint64_t now = MonotonicNanos();
        if (deadline_ns > now) Advance(deadline_ns - now);
    }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadline_ns, const std::function<bool()>& pred) override {
        if (deadline_ns == kNvOsNoDeadline) {
            cv.wait(lock, pred);
            return true;
        }
        if (cv.wait_for(lock, std::chrono::microseconds(200), pred)) return true;
        SleepUntil(deadline_ns);
        return pred();
    }
};

// Installs the clock for a scope.
class NvSkipClockScope {
public:
    NvSkipClockScope() { NvOsClockInstall(&clock_); }
    ~NvSkipClockScope() { NvOsClockInstall(nullptr); }
    NvSkipClock& clock() { return clock_; }

private:
    NvSkipClock clock_;
};
