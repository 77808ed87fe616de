// The pages of the diagnostics' main dialog: each a widget of its template's
// id and size, shown over the tab control by the shell. This file holds the
// Common page (the key codes) and the pages whose controls come later.
#pragma once

#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include "Controls.h"

// Places a control of a page at a rectangle in the page's dialog units and
// gives it its id.
template <typename T>
T* PlaceControl(QWidget* page, T* control, int id, int left, int top, int width, int height)
{
    control->setParent(page);
    if (id >= 0)
        nvui::SetControlId(control, id);
    control->setGeometry(nvui::MapDialogRect(page->font(), {left, top, left + width, top + height}));
    return control;
}

// A page: hidden until the shell shows it, of a fixed size in dialog units.
class DiagnosticPage : public QWidget {
public:
    DiagnosticPage(QWidget* owner, int templateId, const char* title, int widthDlu, int heightDlu);
};

// "Common" (template 129): the remote control's radio buttons and the last
// key code.
class CCommonDlg : public DiagnosticPage {
public:
    explicit CCommonDlg(QWidget* owner);
    // The keyboard hook's reaction to a key press.
    void ShowKeyCode(const std::string& text);
    void FlashIrSignal();
    // Re-reads "Remocon Power" from the remote control's driver.
    void RefreshRemoconPower();

private:
    QRadioButton* remoconPower_;
    QRadioButton* irSignal_;
    QLabel* keyCode_;
};

// Pages whose controls belong to the hardware tests.
class CShmooTestDlg : public DiagnosticPage {
public:
    explicit CShmooTestDlg(QWidget* owner) : DiagnosticPage(owner, 130, "Clock", 300, 200) {}
};
class CGraphicDlg : public DiagnosticPage {
public:
    explicit CGraphicDlg(QWidget* owner) : DiagnosticPage(owner, 131, "Graphic", 300, 200) {}
};
class CCommunicationDlg : public DiagnosticPage {
public:
    explicit CCommunicationDlg(QWidget* owner) : DiagnosticPage(owner, 132, "Serial/SPI", 300, 200) {}
};
class CAlarmTestDlg : public DiagnosticPage {
public:
    explicit CAlarmTestDlg(QWidget* owner) : DiagnosticPage(owner, 134, "Alarm/ETC", 300, 200) {}
};
