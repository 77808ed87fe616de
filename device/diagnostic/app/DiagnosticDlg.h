// The diagnostics' main dialog (template 102): a command bar with "OK", the
// tab control 1001 and its seven pages, each placed over the tab control
// when its tab is chosen; every key press shows its code on the Common page.
#pragma once

#include <QDialog>
#include <QTabBar>

#include <array>
#include <functional>
#include <memory>

#include "DeviceWindowMessages.h"
#include "DiagPages.h"
#include "DiagnosticDevices.h"
#include "HardwarePages.h"
#include "KeyCodeFilter.h"
#include "NandFwugPage.h"
#include "NandTestPageWidget.h"
#include "UiBridge.h"

// The tab control: a row of tabs over a framed client area.
class DiagnosticTabControl : public QWidget {
public:
    explicit DiagnosticTabControl(QWidget* parent);
    QTabBar* Tabs() const { return tabs_; }
    // The client area below the tabs, in this widget's coordinates.
    QRect ClientRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTabBar* tabs_;
};

class CDiagnosticDlg : public QDialog {
public:
    enum Tab { kCommon, kClock, kGraphic, kSerialSpi, kNand, kAlarm, kFwug, kTabCount };

    // hdmiRestart: the registered message broadcast after a resume.
    // devices: the hardware pages' device (an inactive one of the dialog's own
    // when null).
    CDiagnosticDlg(UiBridge& bridge, uint32_t hdmiRestart, StressSources sources = {},
                   std::function<uint64_t()> nowMicros = {}, DiagnosticDevices* devices = nullptr);
    ~CDiagnosticDlg() override;

    DiagnosticTabControl* TabControl() const { return tab_; }
    QWidget* Page(int tab) const { return pages_[size_t(tab)]; }
    CCommonDlg* Common() const { return common_; }
    CShmooTestDlg* Clock() const { return clock_; }
    CGraphicDlg* Graphic() const { return graphic_; }
    CCommunicationDlg* Communication() const { return communication_; }
    CAlarmTestDlg* Alarm() const { return alarm_; }
    CNandFWUG* Fwug() const { return fwug_; }
    CVESKA_ViewerDlg* Nand() const { return nand_; }

    // A power-off request from another program (WM_APP+1 or +2): the
    // suspend, then the broadcast of the resume.
    void OnPowerOffRequest();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void HideAllPages();
    void PlaceSelectedPage();
    void OnKeyDown(uint32_t virtualKey);

    DiagnosticTabControl* tab_;
    std::array<QWidget*, kTabCount> pages_{};
    std::unique_ptr<DiagnosticDevices> ownDevices_;
    CCommonDlg* common_;
    CShmooTestDlg* clock_;
    CGraphicDlg* graphic_;
    CCommunicationDlg* communication_;
    CAlarmTestDlg* alarm_;
    CNandFWUG* fwug_;
    CVESKA_ViewerDlg* nand_;
    std::unique_ptr<nvui::KeyCodeFilter> keys_;
    uint32_t hdmiRestart_;
    // Where other programs' messages arrive; made last, gone first.
    std::unique_ptr<DeviceWindow> window_;
};
