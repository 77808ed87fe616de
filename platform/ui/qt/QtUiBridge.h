// The UiBridge of a Qt program: calls run on the GUI thread, the thread that
// created the bridge (make it in main, after the QApplication). Calls are
// served by every event loop of that thread, so a modal dialog or message
// box open there (QDialog::exec) keeps serving the workers' calls.
//
//   QApplication app(argc, argv);
//   nvui::QtUiBridge bridge;          // or nvui::GuiProgram, which makes both
//   ViewerCore core(bridge);
//   ... bridge.SetMainWindow(true) once the window that takes calls exists.
//
// The calls wait in the bridge's own queue (only a wake-up goes through
// Qt's event queue), so their hand-over is visible to ThreadSanitizer.
// Destroy it on the UI thread once no worker posts any more; calls still
// queued then are abandoned: their senders' SyncCall::Wait and Invoke
// return false.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "UiBridge.h"

class QObject;

namespace nvui {

class QtUiBridge : public UiBridge {
public:
    QtUiBridge();
    ~QtUiBridge() override;
    QtUiBridge(const QtUiBridge&) = delete;
    QtUiBridge& operator=(const QtUiBridge&) = delete;

    // False until SetMainWindow(true); read by workers, set by the UI thread.
    bool HasMainWindow() const override { return mainWindow_; }
    void SetMainWindow(bool exists) { mainWindow_ = exists; }
    void Post(std::shared_ptr<SyncCall> call) override;
    void PostTask(std::function<void()> task) override;
    bool OnUiThread() const override { return std::this_thread::get_id() == uiThread_; }

    // The most recently made bridge that still exists, or null. Message
    // boxes from workers reach the UI thread through it.
    static QtUiBridge* Current();

private:
    class Waker;
    void RunOne();

    std::atomic<bool> mainWindow_{false};
    const std::thread::id uiThread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::unique_ptr<QObject> waker_;
    QtUiBridge* previous_ = nullptr;
};

}  // namespace nvui
