/*
 * Exercises the NvLock functions on real threads and checks their exact status codes. The first
 * three tests follow the handle itself: nested acquires by one owner, refused arguments and stale
 * handles, and a lock whose owner thread ended. The last two set threads against each other, one
 * to protect a plain counter and one to time out a destroy on a virtual clock. NvOsMutexWait is
 * called with the NvLock value directly, so another thread can probe the lock with a zero timeout
 * instead of blocking.
 */
#include "NvLock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "NvLogCapture.h"
#include "NvOsClock.h"
#include "NvOsThreadServices.h"

TEST(NvLock, ReentrantForItsOwner) {
    NvLock lock = 0;
    ASSERT_EQ(NvLockCreate(&lock, "Test"), 0);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(NvLockAcquire(lock), 0);
    EXPECT_EQ(NvLockAcquire(lock), 0);
    EXPECT_EQ(NvLockRelease(lock), 0);
    // Still held once: another thread cannot take it.
    std::thread([&] { EXPECT_EQ(NvOsMutexWait(lock, 0), ENvOsWaitTimeout); }).join();
    EXPECT_EQ(NvLockRelease(lock), 0);
    std::thread([&] {
        EXPECT_EQ(NvOsMutexWait(lock, 0), ENvOsWaitSignalled);
        // The probe above took the lock for this thread, so it must give it back before it ends,
        // or the lock would be left abandoned.
        EXPECT_EQ(NvOsMutexRelease(lock), 0);
    }).join();
    EXPECT_EQ(NvLockRelease(lock), -53);  // no longer held by this thread
    EXPECT_EQ(NvLockDestroy(&lock), 0);
    EXPECT_EQ(lock, 0u);
}

TEST(NvLock, ArgumentsAndHandles) {
    EXPECT_EQ(NvLockCreate(nullptr, "x"), -1);
    EXPECT_EQ(NvLockDestroy(nullptr), -1);
    NvLock none = 0;
    EXPECT_EQ(NvLockDestroy(&none), -11);
    EXPECT_EQ(NvLockAcquire(0), -35);  // invalid handle
    NvLock lock;
    ASSERT_EQ(NvLockCreate(&lock, "Test"), 0);
    // Destroy sets the variable to 0, so a copy is needed to try the old handle value afterwards.
    NvLock stale = lock;
    ASSERT_EQ(NvLockDestroy(&lock), 0);
    EXPECT_EQ(NvLockAcquire(stale), -35);
    EXPECT_EQ(NvLockRelease(stale), -35);
}

TEST(NvLock, AbandonedLockIsReportedOnceToTheNextOwner) {
    NvLock lock;
    ASSERT_EQ(NvLockCreate(&lock, "Test"), 0);
    std::thread([&] { ASSERT_EQ(NvLockAcquire(lock), 0); }).join();  // ends holding it
    NvLogCapture capture;
    EXPECT_EQ(NvLockAcquire(lock), -6);
    ASSERT_EQ(capture.Traces().size(), 1u);
    EXPECT_EQ(
        capture.Traces()[0], "ach," + [&] {
            char hex[16];
            snprintf(hex, sizeof hex, "%X", lock);
            return std::string(hex);
        }());
    // The caller holds it now, and the next acquire is an ordinary one.
    EXPECT_EQ(NvLockRelease(lock), 0);
    EXPECT_EQ(NvLockAcquire(lock), 0);
    EXPECT_EQ(NvLockRelease(lock), 0);
    EXPECT_EQ(NvLockDestroy(&lock), 0);
}

TEST(NvLock, MutualExclusionUnderContention) {
    NvLock lock;
    ASSERT_EQ(NvLockCreate(&lock, "Counter"), 0);
    int counter = 0;  // guarded by the lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_EQ(NvLockAcquire(lock), 0);
                ASSERT_EQ(NvLockAcquire(lock), 0);
                ++counter;
                ASSERT_EQ(NvLockRelease(lock), 0);
                ASSERT_EQ(NvLockRelease(lock), 0);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(NvLockDestroy(&lock), 0);
}

TEST(NvLock, DestroyWaitsFourSecondsForAnotherHolder) {
    NvOsVirtualClock clock;
    NvOsClockInstall(&clock);
    NvLock lock;
    ASSERT_EQ(NvLockCreate(&lock, "Held"), 0);
    std::promise<void> taken, done;
    std::thread holder([&] {
        ASSERT_EQ(NvLockAcquire(lock), 0);
        taken.set_value();
        done.get_future().wait();
        ASSERT_EQ(NvLockRelease(lock), 0);
    });
    taken.get_future().wait();
    auto destroy = std::async(std::launch::async, [&] { return NvLockDestroy(&lock); });
    // The destroying thread must be in its timed wait before the clock moves; otherwise its four
    // seconds could start from a later time and the 3999 + 1 steps would not end them.
    clock.WaitForTimedWaiters(1);
    clock.AdvanceMillis(3999);
    EXPECT_EQ(destroy.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock.AdvanceMillis(1);
    // The release of a lock it does not own fails; the handle stays.
    EXPECT_EQ(destroy.get(), -53);
    EXPECT_NE(lock, 0u);
    // Lets the holder release and end; the join below would otherwise wait forever.
    done.set_value();
    holder.join();
    EXPECT_EQ(NvLockDestroy(&lock), 0);
    NvOsClockInstall(nullptr);
}
