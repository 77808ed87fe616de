// A virtual clock for single-threaded tests of code that sleeps: every sleep
// ends at once by moving virtual time to its deadline. Installed for the
// object's lifetime.
#pragma once

#include "../../OS/Clock/NvOsClock.h"

class NvInstantClock : public NvOsVirtualClock {
public:
    NvInstantClock() { NvOsClockInstall(this); }
    ~NvInstantClock() override { NvOsClockInstall(nullptr); }
    NvInstantClock(const NvInstantClock&) = delete;
    NvInstantClock& operator=(const NvInstantClock&) = delete;

    void SleepUntil(uint64_t deadline_ns) override {
        const uint64_t now = MonotonicNanos();
        if (deadline_ns > now) Advance(deadline_ns - now);
    }
};
