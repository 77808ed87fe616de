#include "DiagPages.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "DiagnosticShell.h"
#include "MessageBox.h"

DiagnosticPage::DiagnosticPage(QWidget* owner, int templateId, const char* title, int widthDlu,
                               int heightDlu)
    : QWidget(owner) {
    nvui::SetControlId(this, templateId);
    setWindowTitle(title);
    const QRect size = nvui::MapDialogRect(font(), {0, 0, widthDlu, heightDlu});
    setFixedSize(size.size());
    hide();
}

CCommonDlg::CCommonDlg(QWidget* owner, UiBridge& bridge, WaveInDevice& wave)
    : DiagnosticPage(owner, 129, "Common", 300, 200) {
    nvui::PlaceControl(new QGroupBox("Record wave file", this), 0, {5, 5, 145, 65});
    nvui::PlaceControl(new QLabel("output: \\test.wav ", this), 0, {12, 16, 92, 26});
    auto* start = nvui::PlaceControl(new QPushButton("Start", this), 1000, {12, 28, 62, 42});
    auto* stop = nvui::PlaceControl(new QPushButton("Stop", this), 1002, {68, 28, 118, 42});
    stop->setEnabled(false);
    nvui::PlaceControl(new QLabel("Recording Time", this), 0, {12, 48, 68, 58});
    nvui::PlaceControl(new QLabel("Time : 0", this), 1003, {70, 48, 130, 58});

    nvui::PlaceControl(new QGroupBox("BackLight", this), 0, {150, 5, 295, 65});
    slider_ = nvui::PlaceControl(new QSlider(Qt::Horizontal, this), 1001, {156, 16, 288, 28});
    slider_->setRange(1, 10);
    slider_->setEnabled(false);  // shows the level; the buttons set it
    auto* down = nvui::PlaceControl(new QPushButton("down", this), 1004, {156, 30, 196, 42});
    auto* up = nvui::PlaceControl(new QPushButton("up", this), 1005, {200, 30, 240, 42});
    auto* fontLabel = nvui::PlaceControl(new QLabel("Static", this), 1006, {246, 30, 290, 42});
    QFont arial("Arial");
    arial.setPixelSize(15);
    arial.setWeight(QFont::Normal);
    fontLabel->setFont(arial);
    nvui::PlaceControl(new QLineEdit(this), 1007, {156, 46, 288, 58})->setReadOnly(true);

    nvui::PlaceControl(new QGroupBox("USB mode change", this), 0, {5, 70, 145, 120});
    auto* activeSync =
        nvui::PlaceControl(new QPushButton("ActiveSync Mode", this), 1008, {10, 82, 78, 96});
    auto* ums = nvui::PlaceControl(new QPushButton("UMS Mode", this), 1009, {82, 82, 140, 96});
    nvui::PlaceControl(new QLabel("Static", this), 1010, {12, 102, 140, 112});

    auto* cpuId =
        nvui::PlaceControl(new QPushButton("Get CPU unique ID", this), 1045, {150, 76, 240, 90});

    nvui::PlaceControl(new QGroupBox("Remote Control", this), 0, {5, 125, 145, 181});
    remoconPower_ =
        nvui::PlaceControl(new QRadioButton("Remocon Power", this), 1046, {12, 138, 92, 148});
    irSignal_ = nvui::PlaceControl(new QRadioButton("IR Signal", this), 1047, {12, 152, 92, 162});
    // Two indicators, not a choice between them.
    remoconPower_->setAutoExclusive(false);
    irSignal_->setAutoExclusive(false);
    keyCode_ = nvui::PlaceControl(new QLabel(this), 1048, {12, 166, 140, 176});

    recordTimer_ = new QTimer(this);
    controller_ = std::make_unique<CommonPageController>(
        *this, wave, [&bridge](std::function<void()> task) { bridge.PostTask(std::move(task)); },
        [](const std::string& text) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        });
    connect(recordTimer_, &QTimer::timeout, this, [this] { controller_->Recorder().OnTimer(); });
    connect(start, &QPushButton::clicked, this, [this] { controller_->Recorder().Start(); });
    connect(stop, &QPushButton::clicked, this, [this] { controller_->Recorder().Stop(); });
    connect(down, &QPushButton::clicked, this, [this] { controller_->BacklightDown(); });
    connect(up, &QPushButton::clicked, this, [this] { controller_->BacklightUp(); });
    connect(activeSync, &QPushButton::clicked, this, [this] { controller_->ActiveSyncMode(); });
    connect(ums, &QPushButton::clicked, this, [this] { controller_->UmsMode(); });
    connect(cpuId, &QPushButton::clicked, this, [this] { controller_->DumpCpuId(); });
    connect(remoconPower_, &QRadioButton::clicked, this,
            [this](bool checked) { controller_->RemoconClicked(checked); });
    controller_->Start();
}

CCommonDlg::~CCommonDlg() {
    // A recording ends (and its file is finished) while the widgets still stand.
    controller_.reset();
}

void CCommonDlg::ShowKeyCode(const std::string& text) {
    keyCode_->setText(QString::fromStdString(text));
}

void CCommonDlg::FlashIrSignal() {
    irSignal_->setChecked(true);
    // A timer, not a sleep: the page repaints while it is lit.
    QTimer::singleShot(kIrFlashMs, irSignal_, [this] { irSignal_->setChecked(false); });
}

void CCommonDlg::RefreshRemoconPower() {
    controller_->ReadRemoconPower();
}

void CCommonDlg::SetText(int control, const std::string& text) {
    QWidget* widget = nvui::FindControl<QWidget>(this, control);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(QString::fromStdString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(QString::fromStdString(text));
}

void CCommonDlg::SetSlider(int position) {
    slider_->setValue(position);
}

void CCommonDlg::Enable(int control, bool enable) {
    // The slider only shows the level: it stays read-only either way.
    if (QWidget* widget = nvui::FindControl<QWidget>(this, control); widget && widget != slider_)
        widget->setEnabled(enable);
}

void CCommonDlg::SetCheck(int control, bool checked) {
    if (auto* button = nvui::FindControl<QRadioButton>(this, control)) button->setChecked(checked);
}

void CCommonDlg::ShowMessage(const std::string& text, bool beep) {
    if (beep) QApplication::beep();
    nvui::MessageBox(this, text, "KVNDIAGNOSTIC",
                     nvui::kMbOk | (beep ? unsigned(nvui::kMbIconWarning) : 0u));
}

void CCommonDlg::StartTimer(int, int milliseconds) {
    recordTimer_->start(milliseconds);
}

void CCommonDlg::StopTimer(int) {
    recordTimer_->stop();
}
