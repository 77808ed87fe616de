// A reader thread's synchronous message to the user-interface thread: the
// reader queues a call and waits until the UI thread has run it. Closing the
// port abandons a call that has not started, so that the reader never waits
// for a UI thread that is itself waiting for the reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SyncCall {
public:
    enum class State { Queued, Running, Done, Abandoned };
    explicit SyncCall(std::function<void()> body) : body_(std::move(body)) {}

    // UI thread: runs the body unless the call was abandoned.
    void Run();
    // Sender: waits until the body ran or the call was abandoned; true when it ran.
    bool Wait();
    // Abandons a queued call; returns the state it found (Running: the UI
    // thread is inside the body now).
    State Abandon();
    State Peek();

private:
    std::function<void()> body_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Queued;
};

class UiBridge {
public:
    virtual ~UiBridge() = default;
    // False until the application's main window exists.
    virtual bool HasMainWindow() const = 0;
    // Queues the call for the UI thread, which runs it with SyncCall::Run.
    virtual void Post(std::shared_ptr<SyncCall> call) = 0;
};

// A UI thread without a window: runs posted calls in order on its own
// thread; tests and tools act "on the UI thread" through Invoke.
class HeadlessDispatcher : public UiBridge {
public:
    HeadlessDispatcher();
    ~HeadlessDispatcher() override;
    bool HasMainWindow() const override { return mainWindow_; }
    void SetMainWindow(bool exists) { mainWindow_ = exists; }
    void Post(std::shared_ptr<SyncCall> call) override;
    // Runs fn on the UI thread and waits for it.
    void Invoke(const std::function<void()>& fn);
    bool OnUiThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Calls queued and not yet taken by the UI thread.
    size_t Queued();

private:
    void Loop();
    std::atomic<bool> mainWindow_{true};
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
