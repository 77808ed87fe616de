#include "DiagPages.h"

#include <QGroupBox>
#include <QTimer>

#include "DiagnosticShell.h"

DiagnosticPage::DiagnosticPage(QWidget* owner, int templateId, const char* title, int widthDlu, int heightDlu)
    : QWidget(owner)
{
    nvui::SetControlId(this, templateId);
    setWindowTitle(title);
    const QRect size = nvui::MapDialogRect(font(), {0, 0, widthDlu, heightDlu});
    setFixedSize(size.size());
    hide();
}

CCommonDlg::CCommonDlg(QWidget* owner) : DiagnosticPage(owner, 129, "Common", 300, 200)
{
    PlaceControl(this, new QGroupBox("Remote Control"), -1, 5, 5, 140, 56);
    remoconPower_ = PlaceControl(this, new QRadioButton("Remocon Power"), 1046, 12, 18, 80, 10);
    irSignal_ = PlaceControl(this, new QRadioButton("IR Signal"), 1047, 12, 32, 80, 10);
    // Two indicators, not a choice between them.
    remoconPower_->setAutoExclusive(false);
    irSignal_->setAutoExclusive(false);
    keyCode_ = PlaceControl(this, new QLabel, 1048, 12, 46, 128, 10);
}

void CCommonDlg::ShowKeyCode(const std::string& text)
{
    keyCode_->setText(QString::fromStdString(text));
}

void CCommonDlg::FlashIrSignal()
{
    irSignal_->setChecked(true);
    // A timer, not a sleep: the page repaints while it is lit.
    QTimer::singleShot(kIrFlashMs, irSignal_, [this] { irSignal_->setChecked(false); });
}

void CCommonDlg::RefreshRemoconPower()
{
    bool on = false;
    if (ReadRemoconPower(&on))
        remoconPower_->setChecked(on);
}
