// Helpers for tests of real widgets (nv_add_gui_tests): the test thread is
// the UI thread, and nothing runs there unless the test lets events run.
//
//   // Let a worker's calls run until it is done:
//   ASSERT_TRUE(nvui::guitest::ProcessEventsUntil([&] { return done.load(); }));
//
//   // Answer a dialog that the code under test opens and runs modally:
//   nvui::guitest::WhenModal<QDialog>([](QDialog* d) { d->accept(); });
//   frame.OpenComPortDialog();   // returns once the dialog was accepted
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

namespace nvui::guitest {

// Runs the UI thread's events until done() holds or limit passes; done().
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Once a modal widget of type T is active (looked for every 10 ms), calls
// act with it. When none shows within limit, the test fails and whatever
// modal widget is active is closed, so that the test does not hang.
template <typename T>
void WhenModal(std::function<void(T*)> act,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto* timer = new QTimer(qApp);
    const auto end = std::chrono::steady_clock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act), end] {
        QWidget* modal = QApplication::activeModalWidget();
        if (T* wanted = qobject_cast<T*>(modal)) {
            timer->stop();
            timer->deleteLater();
            act(wanted);
        } else if (std::chrono::steady_clock::now() >= end) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " showed";
            if (modal) modal->close();
        }
    });
    timer->start(10);
}

}  // namespace nvui::guitest
