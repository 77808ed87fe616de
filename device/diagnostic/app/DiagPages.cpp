#include "DiagPages.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "DiagnosticShell.h"
#include "MessageBox.h"

DiagnosticPage::DiagnosticPage(QWidget* owner, int templateId, const char* title, int widthDlu, int heightDlu)
    : QWidget(owner)
{
    nvui::SetControlId(this, templateId);
    setWindowTitle(title);
    const QRect size = nvui::MapDialogRect(font(), {0, 0, widthDlu, heightDlu});
    setFixedSize(size.size());
    hide();
}

CCommonDlg::CCommonDlg(QWidget* owner, UiBridge& bridge, WaveInDevice& wave)
    : DiagnosticPage(owner, 129, "Common", 300, 200)
{
    PlaceControl(this, new QGroupBox("Record wave file"), -1, 5, 5, 140, 60);
    PlaceControl(this, new QLabel("output: \\test.wav "), -1, 12, 16, 80, 10);
    auto* start = PlaceControl(this, new QPushButton("Start"), 1000, 12, 28, 50, 14);
    auto* stop = PlaceControl(this, new QPushButton("Stop"), 1002, 68, 28, 50, 14);
    stop->setEnabled(false);
    PlaceControl(this, new QLabel("Recording Time"), -1, 12, 48, 56, 10);
    PlaceControl(this, new QLabel("Time : 0"), 1003, 70, 48, 60, 10);

    PlaceControl(this, new QGroupBox("BackLight"), -1, 150, 5, 145, 60);
    slider_ = PlaceControl(this, new QSlider(Qt::Horizontal), 1001, 156, 16, 132, 12);
    slider_->setRange(1, 10);
    slider_->setEnabled(false);  // shows the level; the buttons set it
    auto* down = PlaceControl(this, new QPushButton("down"), 1004, 156, 30, 40, 12);
    auto* up = PlaceControl(this, new QPushButton("up"), 1005, 200, 30, 40, 12);
    auto* fontLabel = PlaceControl(this, new QLabel("Static"), 1006, 246, 30, 44, 12);
    QFont arial("Arial");
    arial.setPixelSize(15);
    arial.setWeight(QFont::Normal);
    fontLabel->setFont(arial);
    PlaceControl(this, new QLineEdit, 1007, 156, 46, 132, 12)->setReadOnly(true);

    PlaceControl(this, new QGroupBox("USB mode change"), -1, 5, 70, 140, 50);
    auto* activeSync = PlaceControl(this, new QPushButton("ActiveSync Mode"), 1008, 12, 82, 62, 14);
    auto* ums = PlaceControl(this, new QPushButton("UMS Mode"), 1009, 78, 82, 62, 14);
    PlaceControl(this, new QLabel("Static"), 1010, 12, 102, 128, 10);

    auto* cpuId = PlaceControl(this, new QPushButton("Get CPU unique ID"), 1045, 150, 76, 90, 14);

    PlaceControl(this, new QGroupBox("Remote Control"), -1, 5, 125, 140, 56);
    remoconPower_ = PlaceControl(this, new QRadioButton("Remocon Power"), 1046, 12, 138, 80, 10);
    irSignal_ = PlaceControl(this, new QRadioButton("IR Signal"), 1047, 12, 152, 80, 10);
    // Two indicators, not a choice between them.
    remoconPower_->setAutoExclusive(false);
    irSignal_->setAutoExclusive(false);
    keyCode_ = PlaceControl(this, new QLabel, 1048, 12, 166, 128, 10);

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
    connect(remoconPower_, &QRadioButton::clicked, this, [this](bool checked) { controller_->RemoconClicked(checked); });
    controller_->Start();
}

CCommonDlg::~CCommonDlg()
{
    // A recording ends (and its file is finished) while the widgets still stand.
    controller_.reset();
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
    controller_->ReadRemoconPower();
}

void CCommonDlg::SetText(int control, const std::string& text)
{
    QWidget* widget = nvui::FindControl<QWidget>(this, control);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(QString::fromStdString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(QString::fromStdString(text));
}

void CCommonDlg::SetSlider(int position)
{
    slider_->setValue(position);
}

void CCommonDlg::Enable(int control, bool enable)
{
    // The slider only shows the level: it stays read-only either way.
    if (QWidget* widget = nvui::FindControl<QWidget>(this, control); widget && widget != slider_)
        widget->setEnabled(enable);
}

void CCommonDlg::SetCheck(int control, bool checked)
{
    if (auto* button = nvui::FindControl<QRadioButton>(this, control))
        button->setChecked(checked);
}

void CCommonDlg::ShowMessage(const std::string& text, bool beep)
{
    if (beep)
        QApplication::beep();
    nvui::MessageBox(this, text, "KVNDIAGNOSTIC", nvui::kMbOk | (beep ? unsigned(nvui::kMbIconWarning) : 0u));
}

void CCommonDlg::StartTimer(int, int milliseconds)
{
    recordTimer_->start(milliseconds);
}

void CCommonDlg::StopTimer(int)
{
    recordTimer_->stop();
}
