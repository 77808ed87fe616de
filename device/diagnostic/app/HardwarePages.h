// The hardware pages of the diagnostics: Clock (template 130), Graphic
// (131), Serial/SPI (132) and Alarm/ETC (134). Each draws its controls and
// hands their clicks to its controller, which decides everything.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <memory>

#include "AlarmPageController.h"
#include "ClockPageController.h"
#include "CommunicationController.h"
#include "DiagPages.h"
#include "GraphicPageController.h"
#include "UiBridge.h"

// The clock page: its buttons read the current row of a list at the click and pass it on as a
// number.
class CShmooTestDlg : public DiagnosticPage {
public:
    explicit CShmooTestDlg(QWidget* owner);
    ClockPageController& Controller() { return controller_; }

private:
    // Creates a list filled with the entries of one ClockList and selects its first row. The
    // rectangle is in dialog units, given as left, top, width and height.
    QListWidget* List(ClockList list, int id, int left, int top, int width, int height);

    ClockPageController controller_;
};

class CGraphicDlg : public DiagnosticPage {
public:
    explicit CGraphicDlg(QWidget* owner);
    GraphicPageController& Controller() { return *controller_; }

private:
    QComboBox* type_;
    // Holds a callback that captures the page, so it must not outlive it.
    std::unique_ptr<GraphicPageController> controller_;
};

// Both the owner of its controller and the view that controller reports to.
class CCommunicationDlg : public DiagnosticPage, public CommunicationView {
public:
    CCommunicationDlg(QWidget* owner, UiBridge& bridge);
    ~CCommunicationDlg() override;
    CommunicationController& Controller() { return *controller_; }

    // CommunicationView
    void SetStatus(const std::string& text) override;
    void InsertReceived(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

private:
    QComboBox* port_;
    QComboBox* rate_;
    QLineEdit* log_;
    QPlainTextEdit* data_;
    // Reset explicitly in the destructor, while the widgets above still exist.
    std::unique_ptr<CommunicationController> controller_;
};

class CAlarmTestDlg : public DiagnosticPage {
public:
    // The display is handed on to the controller and must outlive the page.
    CAlarmTestDlg(QWidget* owner, DeviceDisplay& display);
    AlarmPageController& Controller() { return controller_; }

private:
    AlarmPageController controller_;
    QListWidget* modes_;
};
