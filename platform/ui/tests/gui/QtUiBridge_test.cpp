/*
 * Checks how worker threads hand work to the GUI thread through the current bridge. Invoke comes
 * back once the function has run there, while Post and PostTask queue the work and return. Queued
 * work needs the GUI thread to serve events, so a test whose worker waits for an answer runs an
 * event loop, a dialog or a message box before it joins; joining first would leave both threads
 * waiting.
 */
#include "QtUiBridge.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "MessageBox.h"

namespace {

using nvui::QtUiBridge;
using nvui::guitest::ProcessEventsUntil;

QtUiBridge& Ui() {
    return *QtUiBridge::Current();
}

bool OnGuiThread() {
    return QThread::currentThread() == qApp->thread();
}

TEST(QtUiBridge, CallsFromManyThreadsEachRunOnceOnTheGuiThread) {
    constexpr int kThreads = 8, kCalls = 100;
    int count = 0;  // GUI thread only
    // offThread counts two failures: a function run off the GUI thread and an Invoke that returned
    // false, the latter added by the workers themselves, hence atomic.
    std::atomic<int> offThread{0}, finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
                if (!Ui().Invoke([&] {
                        if (!OnGuiThread() || !Ui().OnUiThread()) ++offThread;
                        ++count;
                    }))
                    ++offThread;
            ++finished;
        });
    EXPECT_TRUE(ProcessEventsUntil([&] { return finished == kThreads; }));
    for (auto& w : workers) w.join();
    EXPECT_EQ(count, kThreads * kCalls);
    EXPECT_EQ(offThread, 0);
}

TEST(QtUiBridge, InvokeOnTheGuiThreadRunsAtOnce) {
    bool ran = false;
    EXPECT_TRUE(Ui().Invoke([&] { ran = true; }));  // no event loop runs here
    EXPECT_TRUE(ran);
}

TEST(QtUiBridge, ModalDialogServesCallsAndTasks) {
    QDialog dialog;
    bool ranInsideModal = false;
    std::vector<int> order;
    std::thread worker([&] {
        Ui().PostTask([&] { order.push_back(1); });
        Ui().Invoke([&] {
            order.push_back(2);
            ranInsideModal = QApplication::activeModalWidget() == &dialog;
        });
        // Posted only after Invoke has returned, so the dialog cannot close before the modal check
        // has run.
        Ui().PostTask([&] {
            order.push_back(3);
            dialog.accept();
        });
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);  // ends only by the worker's task
    worker.join();
    EXPECT_TRUE(ranInsideModal);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtUiBridge, MessageBoxOpenOnTheGuiThreadServesAWorkersCall) {
    std::thread worker([&] {
        Ui().Invoke([] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::No)->click();
        });
    });
    EXPECT_EQ(nvui::MessageBox(nullptr, "Keep waiting?", "bridge", nvui::kMbYesNo), nvui::kIdNo);
    worker.join();
}

TEST(QtUiBridge, CallThatOpensAModalLoopDoesNotHoldBackTheOnesBehindIt) {
    std::vector<int> order;
    std::atomic<bool> done{false}, posted{false};
    std::thread worker([&] {
        auto inner = std::make_shared<SyncCall>([&] { order.push_back(2); });
        Ui().PostTask([&, inner] {
            order.push_back(1);
            QEventLoop loop;  // as a dialog's exec would
            // inner is already queued, so this quit lands behind it; inner has run by the time the
            // loop ends, unless the bridge holds it back, which gives -3.
            Ui().PostTask([&] { loop.quit(); });
            loop.exec();
            order.push_back(inner->Peek() == SyncCall::State::Done ? 3 : -3);
        });
        Ui().Post(inner);
        posted = true;
        inner->Wait();
        done = true;
    });
    while (!posted) std::this_thread::yield();  // both queued before the UI thread takes the first
    // done can be set while the nested loop still runs, before the 3 is added, so both conditions
    // are needed.
    EXPECT_TRUE(ProcessEventsUntil([&] { return done && order.size() == 3; }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtUiBridge, DestroyedBridgeAbandonsWhatItQueued) {
    QtUiBridge* outer = QtUiBridge::Current();
    auto call = std::make_shared<SyncCall>([] { ADD_FAILURE() << "ran after its bridge went"; });
    bool taskRan = false;
    {
        QtUiBridge local;
        EXPECT_EQ(QtUiBridge::Current(), &local);
        // Joining at once is fine here: neither call waits for its work, and the GUI thread serves
        // no events meanwhile, so the call stays Queued.
        std::thread([&] {
            local.Post(call);
            local.PostTask([&] { taskRan = true; });
        }).join();
        EXPECT_EQ(call->Peek(), SyncCall::State::Queued);
    }
    EXPECT_EQ(call->Peek(), SyncCall::State::Abandoned);
    EXPECT_FALSE(call->Wait());
    // Gives any event the bridge left behind its chance to run before taskRan is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(taskRan);
    EXPECT_EQ(QtUiBridge::Current(), outer);
}

TEST(QtUiBridge, MainWindowFlagStartsFalse) {
    QtUiBridge local;
    EXPECT_FALSE(local.HasMainWindow());
    local.SetMainWindow(true);
    EXPECT_TRUE(local.HasMainWindow());
}

}  // namespace
