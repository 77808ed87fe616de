// The host's waits on an engine whose clock runs faster than real time.
#include "NvGpsHostApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "NvFmContext.h"
#include "NvOsClock.h"

namespace {

// A recording played back at 64 times real time, counting the sleeps on it.
class CountingReplayClock : public NvOsReplayClock {
public:
    CountingReplayClock() : NvOsReplayClock(0, 64.0) {}
    void SleepUntil(uint64_t deadline_ns) override {
        ++sleeps;
        NvOsReplayClock::SleepUntil(deadline_ns);
    }
    std::atomic<uint32_t> sleeps{0};
};

// The engine starts once the wait has slept its 10 s of the engine's time in
// 10-ms steps: a fraction of a second of real time, less than a loaded
// machine's disk may need for what the host waits on; the wait lasts 10 s of
// real time too.
TEST(NvGpsHostWait, AClockFasterThanRealTimeDoesNotCutTheWaitShort) {
    CountingReplayClock clock;
    NvOsClockInstall(&clock);
    auto context = std::make_unique<SNvEngineContext>();
    context->engineState = 0;
    std::atomic<bool> returned{false};
    std::thread engine([&] {
        while (clock.sleeps <= 1000 && !returned) std::this_thread::yield();
        if (!returned) context->engineState |= ENvEngineStarted;
    });
    const int32_t status = NvGpsHostWaitStarted(context.get(), 10000);
    returned = true;
    engine.join();
    NvOsClockInstall(nullptr);
    EXPECT_EQ(status, ENvOk);
    EXPECT_GT(clock.sleeps.load(), 1000u);
}

}  // namespace
