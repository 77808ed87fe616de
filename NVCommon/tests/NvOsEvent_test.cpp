#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "NvOsClock.h"
#include "NvOsThreadServices.h"

namespace {

// Runs each test in virtual time, so time-outs need no real waiting.
class NvOsEventTest : public ::testing::Test {
protected:
    void SetUp() override { NvOsClockInstall(&clock_); }
    void TearDown() override { NvOsClockInstall(nullptr); }
    NvOsVirtualClock clock_;
};

}  // namespace

TEST_F(NvOsEventTest, AutoResetSetWakesExactlyOneWaiter) {
    NvOsHandle event = 0;
    ASSERT_EQ(NvOsEventCreate(&event, "Test"), 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (NvOsEventWait(event, 1000000) == 0) ++woken;  // 1 s virtual
        });
    }
    clock_.WaitForTimedWaiters(3);
    ASSERT_EQ(NvOsEventSet(event), 0);
    // Only one wait consumes the set; the others run into their time-out.
    while (woken.load() == 0) std::this_thread::yield();
    clock_.AdvanceMillis(1000);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(NvOsEventWait(event, 0), -15);  // the set was consumed
    EXPECT_EQ(NvOsEventClose(&event), 0);
    EXPECT_EQ(event, 0u);
}

TEST_F(NvOsEventTest, SetBeforeWaitIsKeptForOneWait) {
    NvOsHandle event;
    ASSERT_EQ(NvOsEventCreate(&event, "Test"), 0);
    ASSERT_EQ(NvOsEventSet(event), 0);
    ASSERT_EQ(NvOsEventSet(event), 0);  // a second set does not count twice
    EXPECT_EQ(NvOsEventWait(event, 0), 0);
    EXPECT_EQ(NvOsEventWait(event, 0), -15);
    ASSERT_EQ(NvOsEventSet(event), 0);
    ASSERT_EQ(NvOsEventReset(event), 0);
    EXPECT_EQ(NvOsEventWait(event, 0), -15);
    NvOsEventClose(&event);
}

TEST_F(NvOsEventTest, TimeOutsInMicrosecondsTakeWholeMilliseconds) {
    NvOsHandle event;
    ASSERT_EQ(NvOsEventCreate(&event, "Test"), 0);
    // 500 us is 0 ms: the wait only looks and returns at once, without time passing.
    EXPECT_EQ(NvOsEventWait(event, 500), -15);
    EXPECT_EQ(clock_.MonotonicNanos(), 0u);

    auto wait = std::async(std::launch::async, [&] { return NvOsEventWait(event, 2999); });
    clock_.WaitForTimedWaiters(1);
    clock_.AdvanceMicros(1999);
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock_.AdvanceMicros(1);  // 2 ms: the deadline of 2999 us
    EXPECT_EQ(wait.get(), -15);
    NvOsEventClose(&event);
}

TEST_F(NvOsEventTest, InfiniteWaitIgnoresTime) {
    NvOsHandle event;
    ASSERT_EQ(NvOsEventCreate(&event, "Test"), 0);
    auto wait = std::async(std::launch::async, [&] { return NvOsEventWait(event, kNvOsInfinite); });
    clock_.AdvanceMillis(100000000);
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    NvOsEventSet(event);
    EXPECT_EQ(wait.get(), 0);
    NvOsEventClose(&event);
}

TEST_F(NvOsEventTest, WaitOnSeveralReturnsTheIndexThatFired) {
    NvOsHandle events[3];
    for (NvOsHandle& e : events) ASSERT_EQ(NvOsEventCreate(&e, "Multi"), 0);
    for (uint32_t fire : {2u, 0u, 1u}) {
        SCOPED_TRACE(fire);
        uint32_t index = 99;
        auto wait = std::async(std::launch::async,
                               [&] { return NvOsEventWaitAny(events, 3, kNvOsInfinite, &index); });
        EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
        NvOsEventSet(events[fire]);
        EXPECT_EQ(wait.get(), 0);
        EXPECT_EQ(index, fire);
    }
    // Several set: the first in array order fires and only it is consumed.
    NvOsEventSet(events[2]);
    NvOsEventSet(events[1]);
    uint32_t index = 99;
    EXPECT_EQ(NvOsEventWaitAny(events, 3, 0, &index), 0);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(NvOsEventWaitAny(events, 3, 0, &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(NvOsEventWaitAny(events, 3, 0, &index), -15);
    EXPECT_EQ(NvOsEventWaitAny(nullptr, 3, 0, &index), -1);
    EXPECT_EQ(NvOsEventWaitAny(events, 0, 0, &index), -1);
    for (NvOsHandle& e : events) NvOsEventClose(&e);
}

TEST_F(NvOsEventTest, ManualResetReleasesEveryWaiterUntilReset) {
    NvOsHandle event;
    ASSERT_EQ(NvOsEventCreateEx(&event, "Manual", true, false), 0);
    std::vector<std::future<NvStatus>> waits;
    for (int i = 0; i < 3; ++i) {
        waits.push_back(
            std::async(std::launch::async, [&] { return NvOsEventWait(event, kNvOsInfinite); }));
    }
    NvOsEventSet(event);
    for (auto& w : waits) EXPECT_EQ(w.get(), 0);
    EXPECT_EQ(NvOsEventWait(event, 0), 0);  // still set
    NvOsEventReset(event);
    EXPECT_EQ(NvOsEventWait(event, 0), -15);
    NvOsEventClose(&event);
    NvOsHandle initially;
    ASSERT_EQ(NvOsEventCreateEx(&initially, "Auto", false, true), 0);
    EXPECT_EQ(NvOsEventWait(initially, 0), 0);
    EXPECT_EQ(NvOsEventWait(initially, 0), -15);
    NvOsEventClose(&initially);
}

TEST_F(NvOsEventTest, HandlesAndArguments) {
    EXPECT_EQ(NvOsEventCreate(nullptr, "x"), -1);
    NvOsHandle none = 0;
    EXPECT_EQ(NvOsEventClose(&none), -11);
    EXPECT_EQ(NvOsEventClose(nullptr), -1);
    EXPECT_EQ(NvOsEventWait(0, 0), -35);
    EXPECT_EQ(NvOsEventSet(0), -35);
    NvOsHandle mutex;
    ASSERT_EQ(NvOsMutexCreate(&mutex), 0);
    EXPECT_EQ(NvOsEventSet(mutex), -35);  // a handle of another kind
    NvOsMutexClose(&mutex);
}
