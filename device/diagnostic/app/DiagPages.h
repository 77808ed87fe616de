// The pages of the diagnostics' main dialog: each a widget of its template's
// id and size, shown over the tab control by the shell. This file holds the
// Common page (the key codes) and the pages whose controls come later.
#pragma once

#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "CommonPageController.h"
#include "Controls.h"
#include "UiBridge.h"

// A page: hidden until the shell shows it, of a fixed size in dialog units.
class DiagnosticPage : public QWidget {
public:
    DiagnosticPage(QWidget* owner, int templateId, const char* title, int widthDlu, int heightDlu);
};

// "Common" (template 129): recording, backlight, USB function client, CPU
// id, the remote control's radio buttons and the last key code.
class CCommonDlg : public DiagnosticPage, public CommonPageView {
public:
    CCommonDlg(QWidget* owner, UiBridge& bridge, WaveInDevice& wave);
    ~CCommonDlg() override;
    // The keyboard hook's reaction to a key press.
    void ShowKeyCode(const std::string& text);
    void FlashIrSignal();
    // Re-reads "Remocon Power" from the remote control's driver.
    void RefreshRemoconPower();
    CommonPageController& Controller() { return *controller_; }

    // CommonPageView
    void SetText(int control, const std::string& text) override;
    void SetSlider(int position) override;
    void Enable(int control, bool enable) override;
    void SetCheck(int control, bool checked) override;
    void ShowMessage(const std::string& text, bool beep) override;
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override;

private:
    QRadioButton* remoconPower_;
    QRadioButton* irSignal_;
    QLabel* keyCode_;
    QSlider* slider_;
    QTimer* recordTimer_;
    std::unique_ptr<CommonPageController> controller_;
};
