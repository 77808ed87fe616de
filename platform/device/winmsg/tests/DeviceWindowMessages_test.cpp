// Registered messages, posts and broadcasts between the windows of one
// device root.
#include "DeviceWindowMessages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <filesystem>
#include <thread>
#include <vector>

#include "NvOsSystemServices.h"
#include "support/DeviceTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A window on the test's own thread: what arrived, and on which thread.
struct TestWindow {
    // The handler keeps this pointer, so a TestWindow has to stay at its address for as long as
    // its window exists.
    explicit TestWindow(const std::string& caption) {
        window = DeviceWindow::Create(
            caption,
            [this](const DeviceMessage& m) {
                received.push_back(m);
                threads.push_back(std::this_thread::get_id());
            },
            queue.dispatcher());
    }
    // Runs the queue until n messages arrived or five seconds passed.
    void WaitFor(size_t n) {
        // Each Run waits at most 20 ms, so the deadline is looked at often. Running out of time is
        // not reported here; callers check received afterwards.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (received.size() < n && std::chrono::steady_clock::now() < end) queue.Run(20);
    }
    DeviceMessageQueue queue;
    std::vector<DeviceMessage> received;
    std::vector<std::thread::id> threads;
    // Declared last, so it is destroyed first: the queue and the two vectors that its handler uses
    // are still there when the window goes.
    std::unique_ptr<DeviceWindow> window;
};

// The checks use this inside EXPECT_TRUE. EXPECT_EQ would compare within googletest's own
// templates, where an operator from this unnamed namespace is not found for a global type.
bool operator==(const DeviceMessage& a, const DeviceMessage& b) {
    return a.msg == b.msg && a.wparam == b.wparam && a.lparam == b.lparam;
}

class DeviceWindowMessagesTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test works on the scratch object of
    // another. The expected ids, counted from 0xC000, need a root where no name is registered yet.
    ScratchDeviceRoot scratch_;
};

// The exit status of a child that ended by itself. One killed by a signal gives -1, so a crash is
// not taken for the 0 of success.
int WaitChild(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ids are handed out in order of registration: the first name gets 0xC000, the second 0xC001, and
// the first name in lower case gets 0xC000 again. The id 0xC002 is still free before the fork, and
// the child takes it.
TEST_F(DeviceWindowMessagesTest, RegisteredIdsAreSharedByTheRootsProcesses) {
    const uint32_t restart = DeviceRegisterWindowMessage("KVN_HDMI_RESTART");
    EXPECT_EQ(restart, kDeviceFirstRegisteredMessage);
    EXPECT_EQ(DeviceRegisterWindowMessage("KvnHidConnect"), kDeviceFirstRegisteredMessage + 1);
    EXPECT_EQ(DeviceRegisterWindowMessage("kvn_hdmi_restart"), restart)
        << "names compare without case";
    EXPECT_EQ(DeviceRegisteredMessageName(restart), "KVN_HDMI_RESTART");
    for (const std::string& bad : {std::string(), std::string("two\nlines")}) {
        EXPECT_EQ(DeviceRegisterWindowMessage(bad), 0u);
    }
    EXPECT_EQ(DeviceRegisteredMessageName(0x8001), "");
    EXPECT_EQ(DeviceRegisteredMessageName(kDeviceFirstRegisteredMessage + 2), "")
        << "not registered yet";

    const pid_t child = fork();
    // The child makes no googletest checks, since their failures would stay in its own copy of the
    // test state. It reports through its exit status, and _exit leaves without running destructors
    // or exit handlers inherited from the parent.
    if (child == 0) {
        const bool same = DeviceRegisterWindowMessage("KVN_HDMI_RESTART") == restart;
        const bool next =
            DeviceRegisterWindowMessage("FromTheChild") == kDeviceFirstRegisteredMessage + 2;
        _exit(same && next ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(child), 0);
    // The parent never registered this name itself, so getting 0xC002 shows that it sees the
    // child's entry, again without regard to case.
    EXPECT_EQ(DeviceRegisterWindowMessage("FROMTHECHILD"), kDeviceFirstRegisteredMessage + 2);

    const fs::path other = scratch_.path() / "other";
    fs::create_directories(other);
    NvOsDeviceRootSet(other.c_str());
    EXPECT_EQ(DeviceRegisterWindowMessage("FromTheChild"), kDeviceFirstRegisteredMessage)
        << "another device root has its own table";
}

TEST_F(DeviceWindowMessagesTest, PostsReachTheWindowByCaptionOnItsThread) {
    TestWindow diag("Kestrolin Diagnostic Application");
    TestWindow other("powerprobe");
    ASSERT_TRUE(diag.window && other.window);
    EXPECT_TRUE(DeviceFindWindow("kestrolin diagnostic application"));
    EXPECT_TRUE(DevicePostMessage("Kestrolin Diagnostic Application", 0x8001, 1, 0xFFFFFFFFu));
    EXPECT_TRUE(DevicePostMessage("KESTROLIN DIAGNOSTIC APPLICATION", 0x8002, 0, 7));
    EXPECT_FALSE(DevicePostMessage("Nobody", 0x8001, 0, 0));
    diag.WaitFor(2);
    ASSERT_EQ(diag.received.size(), 2u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((diag.received[0] == DeviceMessage{0x8001, 1, 0xFFFFFFFFu}));
    EXPECT_TRUE((diag.received[1] == DeviceMessage{0x8002, 0, 7}));
    EXPECT_EQ(diag.threads[0], std::this_thread::get_id()) << "delivered through the dispatcher";
    // One short run gives a message that went to the wrong window the chance to show up before the
    // check that none did.
    other.queue.Run(20);
    EXPECT_TRUE(other.received.empty());

    ASSERT_TRUE(other.window->SetCaption("renamed"));
    EXPECT_EQ(other.window->caption(), "renamed");
    // A new caption replaces the old one for senders at once: the old name finds nothing, and the
    // same window answers to the new one.
    EXPECT_FALSE(DevicePostMessage("powerprobe", 1, 0, 0));
    EXPECT_TRUE(DevicePostMessage("renamed", 1, 0, 0));
    other.WaitFor(1);
    EXPECT_EQ(other.received.size(), 1u);

    diag.window.reset();
    EXPECT_FALSE(DeviceFindWindow("Kestrolin Diagnostic Application"));
    EXPECT_FALSE(DevicePostMessage("Kestrolin Diagnostic Application", 0x8001, 0, 0));
}

TEST_F(DeviceWindowMessagesTest, BroadcastsReachEveryWindowOfTheRoot) {
    TestWindow a("first"), b("second");
    ASSERT_TRUE(a.window && b.window);
    // The count is of windows reached, here both of this process; the waits below then check that
    // each got its copy exactly once.
    EXPECT_EQ(DeviceBroadcast(0xC000, 0, 0x00020001), 2);
    a.WaitFor(1);
    b.WaitFor(1);
    ASSERT_EQ(a.received.size(), 1u);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0].lparam, 0x00020001u);

    const fs::path other = scratch_.path() / "other";
    fs::create_directories(other);
    // Both windows still exist, but lookups now go by the new root, so neither a broadcast nor a
    // post by caption finds them.
    NvOsDeviceRootSet(other.c_str());
    EXPECT_EQ(DeviceBroadcast(0xC000, 1, 0), 0) << "another device root has no windows";
    EXPECT_FALSE(DevicePostMessage("first", 1, 0, 0));
}

TEST_F(DeviceWindowMessagesTest, NoHandlerCallAfterTheWindowIsGone) {
    // A dispatcher that only keeps the calls: one is waiting when the window goes.
    std::mutex mutex;
    std::vector<std::function<void()>> kept;
    int handled = 0;
    // The lambdas hold references to mutex, kept and handled, which are declared before the window
    // and so outlive it.
    auto window = DeviceWindow::Create(
        "going", [&](const DeviceMessage&) { ++handled; },
        [&](std::function<void()> call) {
            std::lock_guard<std::mutex> guard(mutex);
            kept.push_back(std::move(call));
        });
    ASSERT_TRUE(window);
    ASSERT_TRUE(DevicePostMessage("going", 5, 0, 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The guard lasts for one pass only, so the dispatcher can take the mutex between two looks.
    // If no call comes in five seconds the loop ends too, and the size check below fails.
    for (;;) {
        std::lock_guard<std::mutex> guard(mutex);
        if (!kept.empty() || std::chrono::steady_clock::now() > end) break;
    }
    // The mutex is free here, so a dispatcher call still under way can finish while the window is
    // destroyed.
    window.reset();
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(kept.size(), 1u);
    // The call was queued while the window lived and runs only now. It must find the window gone
    // and leave the handler alone, so handled stays 0.
    kept[0]();
    EXPECT_EQ(handled, 0);
}

TEST_F(DeviceWindowMessagesTest, WithoutADispatcherTheReceiverDeliversAndMayDestroyItsWindow) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<DeviceMessage> received;
    std::unique_ptr<DeviceWindow> window;
    // The handler destroys the window it was called from and then still uses its capture of done,
    // so the handler object has to survive until the call returns.
    window = DeviceWindow::Create("self", [&](const DeviceMessage& m) {
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back(m);
        window.reset();  // from its own handler
        done.notify_all();
    });
    ASSERT_TRUE(window);
    ASSERT_TRUE(DevicePostMessage("self", 9, 8, 7));
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a message handled before the wait begins. The handler holds the
    // mutex from the push to the end of the reset, so once received is not empty, window is
    // already null.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
    EXPECT_FALSE(window);
    EXPECT_FALSE(DeviceFindWindow("self"));
}

}  // namespace
