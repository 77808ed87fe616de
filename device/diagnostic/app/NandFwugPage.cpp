#include "NandFwugPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "DeviceFiles.h"
#include "FileChooser.h"
#include "NvOsSystemServices.h"

namespace {

QLineEdit* ReadOnlyEdit()
{
    auto* edit = new QLineEdit;
    edit->setReadOnly(true);
    return edit;
}

QPushButton* Button(const char* text, bool enabled = true)
{
    auto* button = new QPushButton(text);
    button->setEnabled(enabled);
    return button;
}

} // namespace

CNandFWUG::CNandFWUG(QWidget* owner) : DiagnosticPage(owner, 135, "FWUG", 300, 200)
{
    PlaceControl(this, new QGroupBox("Firmware Upgrade"), -1, 5, 3, 290, 64);
    auto* nk = PlaceControl(this, Button("NK Update"), 1025, 12, 16, 70, 14);
    auto* boot = PlaceControl(this, Button("Bootloader Upgrade"), 1027, 88, 16, 84, 14);
    PlaceControl(this, Button("Reserved", false), 1029, 178, 16, 60, 14);
    status_ = PlaceControl(this, ReadOnlyEdit(), 1026, 12, 34, 276, 12);
    progress_ = PlaceControl(this, new QProgressBar, 1035, 12, 50, 276, 10);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    PlaceControl(this, new QGroupBox("Multi-Hidden Area Read/Write"), -1, 5, 70, 290, 70);
    const char* names[3] = {"HD Area 1", "HD Area 2", "HD Area 3"};
    for (int area = 0; area < 3; ++area) {
        areas_[area] = PlaceControl(this, new QRadioButton(names[area]), 1037 + area, 12 + 52 * area, 82, 50, 10);
        connect(areas_[area], &QRadioButton::clicked, this, [this, area] { controller_.SelectArea(area); });
    }
    PlaceControl(this, new QLabel("Start Position(Sector) : "), -1, 12, 98, 86, 10);
    startSector_ = PlaceControl(this, new QLineEdit("0"), 1041, 100, 96, 50, 12);
    PlaceControl(this, new QLabel("Size (Byte) :"), -1, 160, 98, 46, 10);
    size_ = PlaceControl(this, new QLineEdit("0"), 1030, 208, 96, 50, 12);
    auto* write = PlaceControl(this, Button("Hidden Area Write"), 1031, 12, 118, 80, 14);
    auto* read = PlaceControl(this, Button("Hidden Area Read"), 1032, 98, 118, 80, 14);
    PlaceControl(this, Button("Close", false), 1036, 184, 118, 50, 14);

    PlaceControl(this, new QGroupBox("Get NAND Serial Number"), -1, 5, 143, 290, 54)->hide();
    auto* getSerial = PlaceControl(this, Button("Get Serial Number"), 1034, 12, 148, 80, 14);
    serial_ = PlaceControl(this, ReadOnlyEdit(), 1033, 98, 149, 190, 12);
    pcMac_ = PlaceControl(this, ReadOnlyEdit(), 1040, 12, 166, 136, 12);
    bluetooth_ = PlaceControl(this, ReadOnlyEdit(), 1042, 152, 166, 136, 12);
    wifi_ = PlaceControl(this, ReadOnlyEdit(), 1043, 12, 181, 136, 12);

    connect(nk, &QPushButton::clicked, this, [this] { controller_.OnNkUpdate(); });
    connect(boot, &QPushButton::clicked, this, [this] { controller_.OnBootloaderUpgrade(); });
    connect(write, &QPushButton::clicked, this, [this] { controller_.OnHiddenAreaWrite(); });
    connect(read, &QPushButton::clicked, this, [this] { controller_.OnHiddenAreaRead(); });
    connect(getSerial, &QPushButton::clicked, this, [this] { controller_.OnGetSerialNumber(); });
    controller_.Reset();
}

// The operations run on the UI thread without returning to the event loop:
// what they show is drawn at once.
void CNandFWUG::SetStatus(const std::string& text)
{
    status_->setText(QString::fromStdString(text));
    status_->repaint();
}

void CNandFWUG::SetProgress(int position)
{
    progress_->setValue(position < 0 ? 0 : position > 100 ? 100 : position);
    progress_->repaint();
}

std::string CNandFWUG::StartSectorText()
{
    return startSector_->text().toStdString();
}

void CNandFWUG::SetStartSectorText(const std::string& text)
{
    startSector_->setText(QString::fromStdString(text));
}

std::string CNandFWUG::SizeText()
{
    return size_->text().toStdString();
}

void CNandFWUG::SetSizeText(const std::string& text)
{
    size_->setText(QString::fromStdString(text));
}

void CNandFWUG::CheckArea(int area)
{
    if (area >= 0 && area < 3)
        areas_[area]->setChecked(true);
}

void CNandFWUG::ShowSerial(const std::string& serial, const std::string& pcMac, const std::string& bluetooth,
                           const std::string& wifi)
{
    serial_->setText(QString::fromStdString(serial));
    pcMac_->setText(QString::fromStdString(pcMac));
    bluetooth_->setText(QString::fromStdString(bluetooth));
    wifi_->setText(QString::fromStdString(wifi));
}

std::string CNandFWUG::ChooseFile(const std::string& filter)
{
    nvui::FileChooserRequest request;
    request.filter = filter + "||";
    char root[4096];
    if (NvOsDeviceRootGet(root, sizeof root) == ENvOk)
        request.initialFolder = root;
    const auto chosen = nvui::ChooseFile(this, request);
    // A file outside the device's folders is not one the device can open.
    std::string devicePath;
    if (!chosen || !DevicePathFromLinux(*chosen, &devicePath))
        return {};
    return devicePath;
}

void CNandFWUG::Redraw()
{
    repaint();
}
