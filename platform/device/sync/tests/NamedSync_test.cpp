// Named semaphores and events shared by processes of one device root.
#include "NamedSync.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "NvOsClock.h"
#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace fs = std::filesystem;

namespace {

class NamedSyncTest : public ::testing::Test {
protected:
    ScratchDeviceRoot scratch_;
    const fs::path& root_ = scratch_.path();
};

TEST_F(NamedSyncTest, SemaphoreCountsUpToItsMaximum) {
    auto a = NamedSemaphore::CreateOrOpen("Sem", 0, 1);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->existed());
    auto b = NamedSemaphore::CreateOrOpen("Sem", 1, 1);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->existed());
    EXPECT_EQ(b->Count(), 0) << "opening keeps the count";
    EXPECT_EQ(a->Wait(0), NamedWait::Timeout);
    int32_t previous = -1;
    EXPECT_TRUE(b->Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(b->Release(1)) << "past the maximum";
    EXPECT_EQ(a->Count(), 1);
    EXPECT_EQ(a->Wait(0), NamedWait::Signaled);
    EXPECT_EQ(a->Count(), 0);
    EXPECT_FALSE(NamedSemaphore::CreateOrOpen("Bad", 2, 1));
    EXPECT_FALSE(NamedSemaphore::CreateOrOpen("", 0, 1));
}

TEST_F(NamedSyncTest, ObjectGoesAwayWithItsLastHandle) {
    NamedSemaphore::CreateOrOpen("Gone", 1, 1).reset();
    auto again = NamedSemaphore::CreateOrOpen("Gone", 0, 1);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->existed());
    EXPECT_EQ(again->Count(), 0);
}

TEST_F(NamedSyncTest, NamesArePerDeviceRoot) {
    auto here = NamedSemaphore::CreateOrOpen("Same", 1, 1);
    const fs::path other = root_ / "other";
    fs::create_directories(other);
    NvOsDeviceRootSet(other.c_str());
    auto there = NamedSemaphore::CreateOrOpen("Same", 0, 1);
    ASSERT_TRUE(here && there);
    EXPECT_FALSE(there->existed());
    NvOsDeviceRootSet((root_.string() + "/other/../").c_str());
    auto spelledOtherwise = NamedSemaphore::CreateOrOpen("Same", 0, 1);
    ASSERT_TRUE(spelledOtherwise);
    EXPECT_TRUE(spelledOtherwise->existed()) << "the same folder however it is written";
}

TEST_F(NamedSyncTest, AutoResetEventWakesOneWaitManualResetStaysSet) {
    auto e = NamedEvent::CreateOrOpen("Auto", false, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Wait(0), NamedWait::Timeout);
    e->Set();
    EXPECT_EQ(e->Wait(0), NamedWait::Signaled);
    EXPECT_EQ(e->Wait(0), NamedWait::Timeout);
    auto m = NamedEvent::CreateOrOpen("Manual", true, true);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Wait(0), NamedWait::Signaled);
    EXPECT_EQ(m->Wait(0), NamedWait::Signaled);
    m->Reset();
    EXPECT_EQ(m->Wait(0), NamedWait::Timeout);
}

TEST_F(NamedSyncTest, TimedWaitEndsAtItsDeadlineInVirtualTime) {
    CountingClock clock;
    auto e = NamedEvent::CreateOrOpen("Timed", false, false);
    auto result = std::async(std::launch::async, [&] { return e->Wait(2000, &clock); });
    while (clock.reads == 0) std::this_thread::yield();
    clock.AdvanceMillis(1999);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.AdvanceMillis(1);
    EXPECT_EQ(result.get(), NamedWait::Timeout);
}

TEST_F(NamedSyncTest, OpenExistingFindsOnlyALiveEvent) {
    EXPECT_FALSE(NamedEvent::OpenExisting("SYSTEM/GweApiSetReady")) << "nobody made it";
    EXPECT_FALSE(NamedEvent::CreateOrOpen("Probe", false, false) ==
                 nullptr);  // made and gone again
    EXPECT_FALSE(NamedEvent::OpenExisting("Probe")) << "its last handle closed";
    auto made = NamedEvent::CreateOrOpen("SYSTEM/GweApiSetReady", true, false);
    ASSERT_TRUE(made);
    auto opened = NamedEvent::OpenExisting("SYSTEM/GweApiSetReady");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->existed());
    EXPECT_EQ(opened->Wait(0), NamedWait::Timeout);
    made->Set();
    EXPECT_EQ(opened->Wait(0), NamedWait::Signaled);
    EXPECT_EQ(opened->Wait(0), NamedWait::Signaled) << "the creator's manual reset holds";
    EXPECT_FALSE(NamedSemaphore::CreateOrOpen("SYSTEM/GweApiSetReady", 0, 1)->existed())
        << "a semaphore of the same name is another object";
    made.reset();
    opened.reset();
    EXPECT_FALSE(NamedEvent::OpenExisting("SYSTEM/GweApiSetReady"));
    EXPECT_FALSE(NamedEvent::OpenExisting(""));
}

TEST_F(NamedSyncTest, AnotherProcessWakesTheWait) {
    auto e = NamedEvent::CreateOrOpen("Cross", false, false);
    auto s = NamedSemaphore::CreateOrOpen("CrossSem", 0, 1);
    ASSERT_TRUE(e && s);
    const pid_t child = fork();
    if (child == 0) {
        auto ce = NamedEvent::CreateOrOpen("Cross", false, false);
        auto cs = NamedSemaphore::CreateOrOpen("CrossSem", 0, 1);
        const bool ok = ce && cs && ce->existed() && cs->Release(1) && ce->Set();
        _exit(ok ? 0 : 1);
    }
    EXPECT_EQ(e->Wait(kNamedSyncInfinite), NamedWait::Signaled);
    EXPECT_EQ(s->Wait(kNamedSyncInfinite), NamedWait::Signaled);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
