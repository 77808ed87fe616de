/*
 * Lays out a small fixed-size dialog in dialog units and opens a second, invisible-to-the-layout
 * window object under the program's caption to receive power-off requests. Requests arrive at that
 * window, which uses the UI bridge to post calls and ends up in OnPowerOffRequest, where the
 * suspend is asked for. The bridge is held by reference and must outlive the dialog.
 */
#include "PowerOffDlg.h"

#include <QLabel>
#include <QPushButton>

#include "Controls.h"
#include "DiagnosticShell.h"

CPowerOffDlg::CPowerOffDlg(UiBridge& bridge) {
    nvui::SetControlId(this, 102);
    setWindowTitle(kPowerProbeCaption);
    setFixedSize(nvui::MapDialogRect(font(), {0, 0, 130, 90}).size());
    auto* text = new QLabel("TODO: Place dialog controls here.", this);
    text->setGeometry(nvui::MapDialogRect(font(), {7, 40, 123, 50}));
    text->setAlignment(Qt::AlignCenter);
    // The caption's OK button.
    auto* ok = new QPushButton("OK", this);
    nvui::SetControlId(ok, 1);
    ok->setGeometry(nvui::MapDialogRect(font(), {90, 4, 126, 18}));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    window_ = PowerOffRequestWindow(
        kPowerProbeCaption, [this] { OnPowerOffRequest(); },
        [&bridge](std::function<void()> call) { bridge.PostTask(std::move(call)); });
}

CPowerOffDlg::~CPowerOffDlg() {
    // The window's callback holds this dialog's pointer, so the window goes first, while the
    // dialog is still whole.
    window_.reset();
}

void CPowerOffDlg::OnPowerOffRequest() {
    PowerOffRequest(nullptr);
}
