#include "NandTestPageWidget.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>

#include "MessageBox.h"

UpDownControl::UpDownControl(QWidget* parent, int minimum, int maximum)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(maximum),
      value_(minimum),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) b->setAutoRepeat(true);
    connect(up_, &QToolButton::clicked, this, [this] { SetValue(value_ + 1); });
    connect(down_, &QToolButton::clicked, this, [this] { SetValue(value_ - 1); });
}

void UpDownControl::SetValue(int value) {
    value = value < minimum_ ? minimum_ : value > maximum_ ? maximum_ : value;
    if (value == value_) return;
    value_ = value;
    if (onChange) onChange(value_);
}

void UpDownControl::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

CVESKA_ViewerDlg::CVESKA_ViewerDlg(QWidget* owner, UiBridge& bridge, StressSources sources,
                                   std::function<uint64_t()> nowMicros)
    : DiagnosticPage(owner, 133, "NAND", 300, 200), bridge_(bridge) {
    nvui::PlaceControl(new QGroupBox("Stress Test", this), 0, {5, 3, 133, 87});
    nvui::PlaceControl(new QLabel("Test Mode", this), 0, {12, 17, 48, 27});
    mode_ = nvui::PlaceControl(new QComboBox(this), 1013, {50, 15, 126, 28});
    mode_->insertItem(0, kModeNandOnly);
    mode_->insertItem(1, kModeNandToSd);
    nvui::PlaceControl(new QLabel("Test Turn", this), 0, {12, 34, 48, 44});
    turns_ = nvui::PlaceControl(new QLineEdit("1", this), 1008, {50, 32, 90, 44});
    spin_ = nvui::PlaceControl(new UpDownControl(this, 1, kTurnSpinMax), 1007, {90, 32, 104, 44});
    start_ = nvui::PlaceControl(new QPushButton("Start", this), 1003, {12, 52, 66, 66});
    auto* stop = nvui::PlaceControl(new QPushButton("Stop", this), 1005, {72, 52, 126, 66});
    nvui::PlaceControl(new QPushButton("Get NAND Info ", this), 1000, {12, 69, 82, 83})->hide();

    nvui::PlaceControl(new QGroupBox("Speed Test", this), 0, {137, 3, 295, 87});
    nvui::PlaceControl(new QLabel("Test Size", this), 0, {144, 17, 180, 27});
    testSize_ = nvui::PlaceControl(new QComboBox(this), 1012, {182, 15, 226, 28});
    const int sizes[] = {30, 50, 80, 120, 180};
    for (int i = 0; i < 5; ++i) testSize_->insertItem(i, QString("%1MB").arg(sizes[i]), sizes[i]);
    nvui::PlaceControl(new QLabel("Set Buffer(x512B)", this), 0, {144, 33, 208, 43});
    buffer_ = nvui::PlaceControl(new QComboBox(this), 1014, {210, 31, 262, 44});
    buffer_->setEditable(true);
    for (int i = 0; i < 8; ++i) buffer_->insertItem(i, QString("%1Sec").arg(32 << i), 32 << i);
    struct Medium {
        int id;
        const char* text;
        const char* medium;
        int left, top, width;
    };
    const Medium media[] = {{1001, "NAND Start", "NAND", 144, 50, 46},
                            {1011, "MemoryStickStart", "Storage Card", 192, 50, 66},
                            {1004, "SD/MMC Start", "Storage Card", 144, 68, 52},
                            {1042, "USB Disk", "HDD", 198, 68, 42},
                            {1044, "Hard Disk", "Hard Disk", 242, 68, 46}};
    for (const Medium& m : media) {
        auto* button = nvui::PlaceControl(new QPushButton(m.text, this), m.id,
                                          {m.left, m.top, m.left + m.width, m.top + 14});
        connect(button, &QPushButton::clicked, this,
                [this, medium = m.medium] { OnBenchmark(medium); });
    }

    progress_ = nvui::PlaceControl(new QProgressBar(this), 1009, {5, 90, 295, 98});
    progress_->setRange(0, kNandProgressMax);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    logs_[0] = nvui::PlaceControl(new QPlainTextEdit(this), 1002, {5, 101, 148, 196});
    logs_[0]->setReadOnly(true);
    logs_[1] = nvui::PlaceControl(new QPlainTextEdit(this), 1010, {152, 101, 295, 196});
    // As the device's multi-line edits: a line longer than the control
    // wraps, rather than running on out of sight.
    for (QPlainTextEdit* log : logs_) log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mode_->setCurrentIndex(0);
    testSize_->setCurrentIndex(0);
    buffer_->setCurrentIndex(0);

    controller_ = std::make_unique<NandTestPage>(*this, std::move(sources), std::move(nowMicros));
    spin_->onChange = [this](int position) {
        turns_->setText(QString::fromStdString(controller_->OnSpin(position)));
    };
    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(stop, &QPushButton::clicked, this, [this] { controller_->OnStop(); });
    connect(&logTimer_, &QTimer::timeout, this, [this] { RefreshLogs(); });
    logTimer_.start(50);
}

CVESKA_ViewerDlg::~CVESKA_ViewerDlg() {
    logTimer_.stop();
    NandPageState& state = controller_->State();
    state.stopFlag.store(1);
    state.run.fetch_add(1);
    // The worker may be waiting for the UI thread: serve it until it ends.
    while (controller_->WorkerRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    controller_.reset();
}

void CVESKA_ViewerDlg::RefreshLogs() {
    EditInfo* models[2] = {&controller_->FirstLog(), &controller_->SecondLog()};
    for (int i = 0; i < 2; ++i) {
        const uint64_t version = models[i]->Version();
        if (version == shown_[i]) continue;
        shown_[i] = version;
        // "\r\n" in the model: the control's own line ends are "\n".
        QString text = QString::fromStdString(models[i]->Text());
        text.replace("\r\n", "\n");
        logs_[i]->setPlainText(text);
        logs_[i]->verticalScrollBar()->setValue(logs_[i]->verticalScrollBar()->maximum());
    }
}

void CVESKA_ViewerDlg::OnStart() {
    const QVariant data = buffer_->currentIndex() >= 0 ? buffer_->currentData() : QVariant();
    controller_->OnStart(mode_->currentText().toStdString(), turns_->text().toStdString(),
                         data.isValid() ? data.toUInt() : 0);
    RefreshLogs();
}

void CVESKA_ViewerDlg::OnBenchmark(const char* medium) {
    std::vector<uint32_t> buffers;
    for (int i = 0; i < buffer_->count(); ++i) buffers.push_back(buffer_->itemData(i).toUInt());
    const uint32_t size = testSize_->currentIndex() >= 0 ? testSize_->currentData().toUInt() : 0;
    controller_->OnBenchmark(medium, size, buffers);
    RefreshLogs();
}

void CVESKA_ViewerDlg::OnUi(const std::function<void()>& fn) {
    // Abandoned only when the bridge goes away; then there is nothing to draw on.
    bridge_.Invoke(fn);
}

// The benchmark runs on the UI thread and draws at once; the worker's
// calls return to an event loop that draws.
void CVESKA_ViewerDlg::SetProgress(int position) {
    const bool blocking = bridge_.OnUiThread();
    OnUi([&] {
        progress_->setValue(position < 0                  ? 0
                            : position > kNandProgressMax ? kNandProgressMax
                                                          : position);
        if (blocking) progress_->repaint();
    });
}

void CVESKA_ViewerDlg::EnableStart(bool enable) {
    OnUi([&] { start_->setEnabled(enable); });
}

void CVESKA_ViewerDlg::Redraw() {
    const bool blocking = bridge_.OnUiThread();
    // What changes while a test runs: the logs and the progress bar.
    OnUi([&] {
        RefreshLogs();
        if (blocking) repaint();
    });
}

void CVESKA_ViewerDlg::ShowError(const std::string& text) {
    nvui::MessageBox(this, text, "KVNDIAGNOSTIC", nvui::kMbOk | nvui::kMbIconError);
}
