/*
 * Exercises the hand-over of work to a UI thread. A SyncCall is queued through a bridge, its
 * sender blocks in Wait, and it ends either Done, when Wait gives true, or Abandoned, when Wait
 * gives false. HeadlessDispatcher runs the queue on a thread of its own, while DroppingBridge only
 * keeps the entry, so a test can run or drop it by hand. Promises hold the UI thread at known
 * points, so the tests need no sleeps.
 */
#include "UiBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(HeadlessDispatcher, InvokeFromManyThreadsRunsEachCallOnceOnTheUiThread) {
    HeadlessDispatcher ui;
    constexpr int kThreads = 8, kCalls = 200;
    int count = 0;  // touched only on the UI thread
    std::atomic<int> offThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                ASSERT_TRUE(ui.Invoke([&] {
                    if (!ui.OnUiThread()) ++offThread;
                    ++count;
                }));
        });
    for (auto& w : workers) w.join();
    int seen = 0;
    // Reading through Invoke keeps count on the UI thread to the last, so it needs no lock.
    ui.Invoke([&] { seen = count; });
    EXPECT_EQ(seen, kThreads * kCalls);
    EXPECT_EQ(offThread, 0);
}

TEST(HeadlessDispatcher, InvokeOnTheUiThreadRunsAtOnce) {
    HeadlessDispatcher ui;
    std::vector<int> order;
    ui.Invoke([&] {
        order.push_back(1);
        // Waiting here for a queued call would wait for ourselves.
        EXPECT_TRUE(ui.Invoke([&] { order.push_back(2); }));
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HeadlessDispatcher, TasksAndCallsRunInTheOrderQueued) {
    HeadlessDispatcher ui;
    std::promise<void> release, holding;
    std::shared_future<void> gate = release.get_future().share();
    ui.PostTask([gate, &holding] {  // holds the UI thread while the queue fills
        holding.set_value();
        gate.wait();
    });
    // Until the holding task has started it could still be in the queue itself, and Queued would
    // not be sure to give 3.
    holding.get_future().wait();
    std::vector<int> order;
    auto call = std::make_shared<SyncCall>([&] { order.push_back(2); });
    ui.PostTask([&] { order.push_back(1); });
    ui.Post(call);
    ui.PostTask([&] { order.push_back(3); });
    EXPECT_EQ(ui.Queued(), 3u);
    release.set_value();
    EXPECT_TRUE(call->Wait());
    // Wait returns once the second entry ran. This empty call is queued behind the third, so order
    // is complete when it returns.
    ui.Invoke([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(HeadlessDispatcher, CallsStillQueuedRunBeforeItEnds) {
    auto call = std::make_shared<SyncCall>([] {});
    {
        HeadlessDispatcher ui;
        std::promise<void> release;
        // A shared future can be copied, which std::function asks of its captures; a plain future
        // could not be stored here.
        ui.PostTask([f = release.get_future().share()] { f.wait(); });
        ui.Post(call);
        release.set_value();
    }
    EXPECT_EQ(call->Peek(), SyncCall::State::Done);
}

TEST(SyncCall, AbandonedBeforeItRanReleasesTheSenderAndNeverRuns) {
    HeadlessDispatcher ui;
    std::promise<void> release;
    ui.PostTask([f = release.get_future().share()] { f.wait(); });
    bool ran = false;
    auto call = std::make_shared<SyncCall>([&] { ran = true; });
    ui.Post(call);
    auto sender = std::async(std::launch::async, [call] { return call->Wait(); });
    // Abandon returns the state it found: Queued here, and Abandoned when called again below.
    EXPECT_EQ(call->Abandon(), SyncCall::State::Queued);
    EXPECT_FALSE(sender.get());
    release.set_value();
    // Goes through the queue behind the abandoned entry, so ran is checked only after the UI
    // thread has passed it.
    ui.Invoke([] {});
    EXPECT_FALSE(ran);
    EXPECT_EQ(call->Abandon(), SyncCall::State::Abandoned);
}

TEST(SyncCall, AbandonWhileRunningLetsTheBodyFinish) {
    HeadlessDispatcher ui;
    std::promise<void> inside, leave;
    auto call = std::make_shared<SyncCall>([&, f = leave.get_future().share()] {
        inside.set_value();
        f.wait();
    });
    ui.Post(call);
    // Without this wait Abandon could find the call still queued and cancel it.
    inside.get_future().wait();
    EXPECT_EQ(call->Abandon(), SyncCall::State::Running);
    leave.set_value();
    EXPECT_TRUE(call->Wait());
}

// A bridge that loses what it was given, as a queue that is torn down does.
class DroppingBridge : public UiBridge {
public:
    bool HasMainWindow() const override { return true; }
    void Post(std::shared_ptr<SyncCall> call) override { kept = QueueEntry(std::move(call)); }
    void PostTask(std::function<void()>) override {}
    bool OnUiThread() const override { return false; }
    // Stands for the queue: clearing it destroys the entry.
    std::function<void()> kept;
};

TEST(SyncCall, DroppedQueueEntryAbandonsItsCall) {
    DroppingBridge bridge;
    auto call = std::make_shared<SyncCall>([] {});
    bridge.Post(call);
    std::function<void()> copy = bridge.kept;  // a copy alone does not abandon
    bridge.kept = nullptr;
    EXPECT_EQ(call->Peek(), SyncCall::State::Queued);
    copy = nullptr;
    EXPECT_EQ(call->Peek(), SyncCall::State::Abandoned);
    EXPECT_FALSE(call->Wait());
}

TEST(SyncCall, QueueEntryThatRanLeavesTheCallDone) {
    DroppingBridge bridge;
    auto call = std::make_shared<SyncCall>([] {});
    bridge.Post(call);
    bridge.kept();
    // Dropping an entry that has run must not turn Done into Abandoned.
    bridge.kept = nullptr;
    EXPECT_EQ(call->Peek(), SyncCall::State::Done);
    EXPECT_TRUE(call->Wait());
}

}  // namespace
