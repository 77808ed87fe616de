/*
 * Lays out the firmware page and serves as the view its controller works through. Button clicks
 * start an operation in the controller, which reads the sector and size fields, asks for a file
 * and reports status, progress and serial numbers through the methods here. Those operations hold
 * the UI thread, so status and progress are repainted on the spot. The methods use the widget
 * pointers unchecked and therefore need the constructor to have created the fields first.
 */
#include "NandFwugPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "DeviceFiles.h"
#include "FileChooser.h"
#include "NvOsSystemServices.h"

namespace {

QLineEdit* ReadOnlyEdit(QWidget* page) {
    auto* edit = new QLineEdit(page);
    edit->setReadOnly(true);
    return edit;
}

// A button made with enabled set to false stays greyed out; the page uses this for "Reserved" and
// "Close", which have no handler.
QPushButton* Button(QWidget* page, const char* text, bool enabled = true) {
    auto* button = new QPushButton(text, page);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

CNandFWUG::CNandFWUG(QWidget* owner) : DiagnosticPage(owner, 135, "FWUG", 300, 200) {
    nvui::PlaceControl(new QGroupBox("Firmware Upgrade", this), 0, {5, 3, 295, 67});
    auto* nk = nvui::PlaceControl(Button(this, "NK Update"), 1025, {12, 16, 82, 30});
    auto* boot = nvui::PlaceControl(Button(this, "Bootloader Upgrade"), 1027, {88, 16, 172, 30});
    nvui::PlaceControl(Button(this, "Reserved", false), 1029, {178, 16, 238, 30});
    // Two lines: a failure's reason goes under the page's own text.
    status_ = nvui::PlaceControl(new QPlainTextEdit(this), 1026, {12, 33, 288, 54});
    status_->setReadOnly(true);
    status_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    status_->document()->setDocumentMargin(1);
    progress_ = nvui::PlaceControl(new QProgressBar(this), 1035, {12, 56, 288, 64});
    // SetProgress() clamps to these same limits, so the two have to change together.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    nvui::PlaceControl(new QGroupBox("Multi-Hidden Area Read/Write", this), 0, {5, 70, 295, 140});
    const char* names[3] = {"HD Area 1", "HD Area 2", "HD Area 3"};
    for (int area = 0; area < 3; ++area) {
        const int left = 12 + 52 * area;
        // Ids run from 1037 to 1039 and areas count from 0, so "HD Area 1" is passed to the
        // controller as area 0.
        areas_[area] = nvui::PlaceControl(new QRadioButton(names[area], this), 1037 + area,
                                          {left, 82, left + 50, 92});
        connect(areas_[area], &QRadioButton::clicked, this,
                [this, area] { controller_.SelectArea(area); });
    }
    nvui::PlaceControl(new QLabel("Start Position(Sector) : ", this), 0, {12, 98, 98, 108});
    startSector_ = nvui::PlaceControl(new QLineEdit("0", this), 1041, {100, 96, 150, 108});
    nvui::PlaceControl(new QLabel("Size (Byte) :", this), 0, {160, 98, 206, 108});
    size_ = nvui::PlaceControl(new QLineEdit("0", this), 1030, {208, 96, 258, 108});
    auto* write = nvui::PlaceControl(Button(this, "Hidden Area Write"), 1031, {12, 118, 92, 132});
    auto* read = nvui::PlaceControl(Button(this, "Hidden Area Read"), 1032, {98, 118, 178, 132});
    nvui::PlaceControl(Button(this, "Close", false), 1036, {184, 118, 234, 132});

    // Hiding the box removes just its frame and title: the serial number controls are children of
    // the page, not of the box, and stay visible.
    nvui::PlaceControl(new QGroupBox("Get NAND Serial Number", this), 0, {5, 143, 295, 197})
        ->hide();
    auto* getSerial =
        nvui::PlaceControl(Button(this, "Get Serial Number"), 1034, {12, 148, 92, 162});
    serial_ = nvui::PlaceControl(ReadOnlyEdit(this), 1033, {98, 149, 288, 161});
    pcMac_ = nvui::PlaceControl(ReadOnlyEdit(this), 1040, {12, 166, 148, 178});
    bluetooth_ = nvui::PlaceControl(ReadOnlyEdit(this), 1042, {152, 166, 288, 178});
    wifi_ = nvui::PlaceControl(ReadOnlyEdit(this), 1043, {12, 181, 148, 193});

    connect(nk, &QPushButton::clicked, this, [this] { controller_.OnNkUpdate(); });
    connect(boot, &QPushButton::clicked, this, [this] { controller_.OnBootloaderUpgrade(); });
    connect(write, &QPushButton::clicked, this, [this] { controller_.OnHiddenAreaWrite(); });
    connect(read, &QPushButton::clicked, this, [this] { controller_.OnHiddenAreaRead(); });
    connect(getSerial, &QPushButton::clicked, this, [this] { controller_.OnGetSerialNumber(); });
    // Comes last, when the fields the view methods write to all exist.
    controller_.Reset();
}

// The operations run on the UI thread without returning to the event loop:
// what they show is drawn at once.
void CNandFWUG::SetStatus(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Turns each CR LF pair into a single line break, so "A\r\nB" takes two lines in the small
    // status box.
    shown.replace("\r\n", "\n");
    status_->setPlainText(shown);
    status_->repaint();
}

void CNandFWUG::SetProgress(int position) {
    // QProgressBar ignores a value outside its range and would keep the old position; clamped, -5
    // shows as 0 and 130 as 100.
    progress_->setValue(position < 0 ? 0 : position > 100 ? 100 : position);
    progress_->repaint();
}

// Returned as typed: the field has no validator, so the text may be empty or not a number, and the
// caller has to parse it. The same goes for SizeText().
std::string CNandFWUG::StartSectorText() {
    return startSector_->text().toStdString();
}

void CNandFWUG::SetStartSectorText(const std::string& text) {
    startSector_->setText(QString::fromStdString(text));
}

std::string CNandFWUG::SizeText() {
    return size_->text().toStdString();
}

void CNandFWUG::SetSizeText(const std::string& text) {
    size_->setText(QString::fromStdString(text));
}

void CNandFWUG::CheckArea(int area) {
    // An area outside 0 to 2 leaves the marks as they are. setChecked() does not send clicked(),
    // so this does not call back into SelectArea().
    if (area >= 0 && area < 3) areas_[area]->setChecked(true);
}

void CNandFWUG::ShowSerial(const std::string& serial, const std::string& pcMac,
                           const std::string& bluetooth, const std::string& wifi) {
    serial_->setText(QString::fromStdString(serial));
    pcMac_->setText(QString::fromStdString(pcMac));
    bluetooth_->setText(QString::fromStdString(bluetooth));
    wifi_->setText(QString::fromStdString(wifi));
}

// Returns the chosen file as a device path. An empty result with refusal untouched means the user
// cancelled; for a file outside the device root, refusal gets the reason, such as "/tmp/a.bin:
// outside the device root /data/root". The pointer must not be null.
std::string CNandFWUG::ChooseFile(const std::string& filter, std::string* refusal) {
    nvui::FileChooserRequest request;
    request.filter = filter + "||";
    char root[4096];
    // If the root can't be read, the request keeps its default folder.
    if (NvOsDeviceRootGet(root, sizeof root) == ENvOk) request.initialFolder = root;
    const auto chosen = nvui::ChooseFile(this, request);
    // A file outside the device's folders is not one the device can open.
    std::string devicePath;
    if (!chosen) return {};
    if (!DevicePathFromLinux(*chosen, &devicePath)) {
        *refusal = *chosen + ": outside the device root " + request.initialFolder;
        return {};
    }
    return devicePath;
}

void CNandFWUG::Redraw() {
    // repaint() draws immediately, where update() would wait for the event loop.
    repaint();
}
