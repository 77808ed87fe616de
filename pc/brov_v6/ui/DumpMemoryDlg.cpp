/*
 * Shows the dump dialog for the logic in dump_, which reads the device and calls back here to
 * display its range, block and progress. Init() must succeed before exec(); StartDump() then runs
 * the whole dump in one blocking call. During that call the logic uses DispatchMessages() to keep
 * the window alive and to learn of an Escape, which the event filter records in escape_.
 */
#include "DumpMemoryDlg.h"

#include "Controls.h"
#include "FileChooser.h"
#include "MessageBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace brov6ui {

using brov6::DumpMemory;

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

CDumpMemoryDlg::CDumpMemoryDlg(brov6::V6Dialog& owner, QWidget* parent)
    : QDialog(parent),
      dump_(owner.Controller().Usb(), *this,
            [&owner](const std::function<void()>& body) { return owner.RunDeviceSequence(body); }) {
    nvui::SetControlId(this, 165);
    setWindowTitle("Dump Memory");
    setFixedSize(nvui::MapDialogRect(font(), {0, 0, 220, 150}).size());
    total_ = nvui::PlaceControl(new QRadioButton("Dump total blocks", this),
                                brov6::V6_IDC_DUMP_TOTAL, {10, 8, 120, 20});
    partial_ = nvui::PlaceControl(new QRadioButton("Dump partial blocks", this),
                                  brov6::V6_IDC_DUMP_PARTIAL, {10, 24, 120, 36});
    nvui::PlaceControl(new QLabel("Start Block Address", this), 0, {20, 42, 100, 52});
    start_ = nvui::PlaceControl(new QLineEdit(this), brov6::V6_IDC_DUMP_START, {105, 40, 160, 53});
    nvui::PlaceControl(new QLabel("Block Size", this), 0, {20, 58, 100, 68});
    count_ = nvui::PlaceControl(new QLineEdit(this), brov6::V6_IDC_DUMP_COUNT, {105, 56, 160, 69});
    blocks_ = nvui::PlaceControl(new QLabel("(0 Blocks)", this), brov6::V6_IDC_DUMP_BLOCKS,
                                 {125, 10, 215, 20});
    bar_ = nvui::PlaceControl(new QProgressBar(this), brov6::V6_IDC_DUMP_BAR, {10, 78, 210, 88});
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    block_ = nvui::PlaceControl(new QLabel(this), brov6::V6_IDC_DUMP_BLOCK, {10, 92, 100, 102});
    done_ = nvui::PlaceControl(new QLabel(this), brov6::V6_IDC_DUMP_DONE, {110, 92, 210, 102});
    auto* start = nvui::PlaceControl(new QPushButton("Start", this), 1, {60, 126, 130, 140});
    auto* cancel = nvui::PlaceControl(new QPushButton("Cancel", this), 2, {140, 126, 210, 140});
    // Enter presses Start here; the main window's filter, which swallows Enter, looks only at its
    // own window.
    start->setDefault(true);
    connect(total_, &QRadioButton::clicked, this, [this] { ChooseMode(DumpMemory::Mode::Total); });
    connect(partial_, &QRadioButton::clicked, this,
            [this] { ChooseMode(DumpMemory::Mode::Partial); });
    connect(start, &QPushButton::clicked, this, [this] { StartDump(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // An application filter runs before the widget's own handling, so it sees Escape even when
    // SetEnabled(false) has disabled the dialog and its widgets would drop the key.
    qApp->installEventFilter(this);
}

CDumpMemoryDlg::~CDumpMemoryDlg() {
    qApp->removeEventFilter(this);
}

bool CDumpMemoryDlg::Init() {
    if (!dump_.ReadInfo()) {
        // Ends the dialog before it was ever shown; the caller must not call exec() after false.
        done(0);
        return false;
    }
    ChooseMode(DumpMemory::Mode::Total);
    bar_->setValue(0);
    // The label text depends on what ReadInfo() fetched, so it can only be set after it.
    blocks_->setText(Q(dump_.BlocksLabel()));
    return true;
}

// Sets both radios explicitly so that Init() can use it as well as the clicks. The range fields
// can be edited only in partial mode.
void CDumpMemoryDlg::ChooseMode(DumpMemory::Mode mode) {
    mode_ = mode;
    total_->setChecked(mode == DumpMemory::Mode::Total);
    partial_->setChecked(mode == DumpMemory::Mode::Partial);
    start_->setEnabled(mode == DumpMemory::Mode::Partial);
    count_->setEnabled(mode == DumpMemory::Mode::Partial);
}

void CDumpMemoryDlg::StartDump() {
    // The dump handles events while Start() is still on the stack, so another press of the button
    // could arrive here. The flag turns it away and also switches on the Escape filter.
    if (running_) return;
    running_ = true;
    const bool end = dump_.Start(mode_, start_->text().toStdString(), count_->text().toStdString());
    running_ = false;
    // On false the dialog stays open, and the user can change the range and start again.
    if (end) accept();
}

bool CDumpMemoryDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only while a dump runs: an Escape for this dialog is a request to stop.
    if (running_ && watched->isWidgetType() && event->type() == QEvent::KeyPress) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == this && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // The key is consumed, otherwise QDialog would call reject() in the middle of the
            // dump. The flag only passes the request on to DispatchMessages().
            escape_ = true;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<std::string> CDumpMemoryDlg::ChooseFolder(const nvui::FileChooserRequest& request) {
    return nvui::ChooseFile(this, request);
}

void CDumpMemoryDlg::SetEnabled(bool enabled) {
    setEnabled(enabled);
}

// Writes decimal numbers into the same fields StartDump() reads, so they also become the input of
// the next start unless the user edits them.
void CDumpMemoryDlg::ShowRange(uint32_t start, uint32_t count) {
    start_->setText(QString::number(start));
    count_->setText(QString::number(count));
}

void CDumpMemoryDlg::ShowBlock(const std::string& block, const std::string& done) {
    block_->setText(Q(block));
    done_->setText(Q(done));
}

void CDumpMemoryDlg::ShowProgress(int percent) {
    // QProgressBar ignores a value outside its range, here 0 to 100, and keeps the old one.
    bar_->setValue(percent);
}

bool CDumpMemoryDlg::DispatchMessages() {
    // Cleared first, so only an Escape handled during this call counts. The exchange then reports
    // it once: true for this call, and false for the next one without a new key press.
    escape_ = false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return std::exchange(escape_, false);
}

int CDumpMemoryDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    return nvui::MessageBox(this, text, caption, type);
}

}  // namespace brov6ui
