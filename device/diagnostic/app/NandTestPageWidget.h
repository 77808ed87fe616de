// "NAND" (template 133): the storage tests' page. Start, Stop and the
// medium buttons go to the controller; the stress worker reaches the
// controls only through the UI bridge, and the logs are read on a timer.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "DiagPages.h"
#include "NandTestPage.h"
#include "UiBridge.h"

// An up-down control as the device's beside an edit: two arrow buttons, one
// above the other, each as wide as the control and half its height, that
// step a position within a range (a spin box's own text field would leave
// them no room).
class UpDownControl : public QWidget {
public:
    UpDownControl(QWidget* parent, int minimum, int maximum);
    int Value() const { return value_; }
    // Clamped to the range; calls onChange when the position moves.
    void SetValue(int value);
    QToolButton* Up() { return up_; }
    QToolButton* Down() { return down_; }
    std::function<void(int)> onChange;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int minimum_, maximum_, value_;
    QToolButton* up_;
    QToolButton* down_;
};

class CVESKA_ViewerDlg : public DiagnosticPage, public NandPageView {
public:
    // sources and nowMicros: the tests' random numbers and clocks (defaults: the real ones).
    CVESKA_ViewerDlg(QWidget* owner, UiBridge& bridge, StressSources sources = {},
                     std::function<uint64_t()> nowMicros = {});
    // Stops a running stress test and serves its calls until it has ended.
    ~CVESKA_ViewerDlg() override;

    NandTestPage& Controller() { return *controller_; }
    // Brings the logs up to date now (the timer does it every 50 ms).
    void RefreshLogs();

    // NandPageView
    void SetProgress(int position) override;
    void EnableStart(bool enable) override;
    void Redraw() override;
    void ShowError(const std::string& text) override;

private:
    void OnStart();
    void OnBenchmark(const char* medium);
    // Runs fn on the UI thread, waiting for it when called from the worker.
    void OnUi(const std::function<void()>& fn);

    UiBridge& bridge_;
    QPushButton* start_;
    QComboBox* mode_;
    QLineEdit* turns_;
    UpDownControl* spin_;
    QComboBox* testSize_;
    QComboBox* buffer_;
    QProgressBar* progress_;
    QPlainTextEdit* logs_[2];
    uint64_t shown_[2] = {~0ull, ~0ull};
    QTimer logTimer_;
    std::unique_ptr<NandTestPage> controller_;
};
