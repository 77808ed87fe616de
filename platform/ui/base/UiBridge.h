// How a worker thread reaches the user-interface thread. Widgets belong to
// the UI thread alone: a worker either waits for a call to run there
// (Invoke, or Post of a SyncCall it can abandon) or hands over a task and
// goes on (PostTask). Nothing is ever waited for while a lock is held that
// the UI thread may take.
//
// Two bridges exist: HeadlessDispatcher (here, a UI thread without a window,
// for tests and tools) and nvui::QtUiBridge (platform/ui/qt, the GUI thread
// of a QApplication). Qt-free logic takes a UiBridge& and works with both.
//
//   // A reader thread that must not lose its buffer before the UI saw it:
//   auto call = std::make_shared<SyncCall>([&] { view.Show(text); });
//   bridge.Post(call);
//   if (!call->Wait()) return;   // abandoned: the port was closed meanwhile
//
//   bridge.Invoke([&] { label = view.Title(); });   // runs and waits
//   bridge.PostTask([this] { RefreshList(); });      // nobody waits
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One call that a sender waits for. Closing the port (or any owner going
// away) abandons a call that has not started, so that the sender never waits
// for a UI thread that is itself waiting for the sender.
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
    // A bridge that goes away, or drops the call for any reason, abandons it.
    virtual void Post(std::shared_ptr<SyncCall> call) = 0;
    // Queues task for the UI thread and returns at once; no one waits for it.
    // Tasks and calls run in the order they were queued.
    virtual void PostTask(std::function<void()> task) = 0;
    // True on the thread that runs the posted calls.
    virtual bool OnUiThread() const = 0;

    // Runs fn on the UI thread and waits for it; on the UI thread itself fn
    // runs at once (waiting there would wait for ourselves). False when the
    // call was abandoned instead of run.
    bool Invoke(const std::function<void()>& fn);

protected:
    // What a queue keeps for a posted call: running it runs the call; once
    // the last copy is gone without having run it, the call is abandoned.
    static std::function<void()> QueueEntry(std::shared_ptr<SyncCall> call);
};

// A UI thread without a window: runs posted calls in order on its own
// thread; tests and tools act "on the UI thread" through Invoke. Calls still
// queued when it is destroyed run before it ends.
class HeadlessDispatcher : public UiBridge {
public:
    HeadlessDispatcher();
    ~HeadlessDispatcher() override;
    bool HasMainWindow() const override { return mainWindow_; }
    void SetMainWindow(bool exists) { mainWindow_ = exists; }
    void Post(std::shared_ptr<SyncCall> call) override;
    void PostTask(std::function<void()> task) override;
    bool OnUiThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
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
