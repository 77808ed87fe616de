#include "NandTestPageWidget.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>

#include "MessageBox.h"

CVESKA_ViewerDlg::CVESKA_ViewerDlg(QWidget* owner, UiBridge& bridge, StressSources sources,
                                   std::function<uint64_t()> nowMicros)
    : DiagnosticPage(owner, 133, "NAND", 300, 200), bridge_(bridge)
{
    PlaceControl(this, new QGroupBox("Stress Test"), -1, 5, 3, 128, 84);
    PlaceControl(this, new QLabel("Test Mode"), -1, 12, 17, 36, 10);
    mode_ = PlaceControl(this, new QComboBox, 1013, 50, 15, 76, 13);
    mode_->insertItem(0, kModeNandOnly);
    mode_->insertItem(1, kModeNandToSd);
    PlaceControl(this, new QLabel("Test Turn"), -1, 12, 34, 36, 10);
    turns_ = PlaceControl(this, new QLineEdit("1"), 1008, 50, 32, 40, 12);
    spin_ = PlaceControl(this, new QSpinBox, 1007, 90, 32, 14, 12);
    spin_->setRange(1, kTurnSpinMax);
    spin_->setValue(1);
    start_ = PlaceControl(this, new QPushButton("Start"), 1003, 12, 52, 54, 14);
    auto* stop = PlaceControl(this, new QPushButton("Stop"), 1005, 72, 52, 54, 14);
    PlaceControl(this, new QPushButton("Get NAND Info "), 1000, 12, 69, 70, 14)->hide();

    PlaceControl(this, new QGroupBox("Speed Test"), -1, 137, 3, 158, 84);
    PlaceControl(this, new QLabel("Test Size"), -1, 144, 17, 36, 10);
    testSize_ = PlaceControl(this, new QComboBox, 1012, 182, 15, 44, 13);
    const int sizes[] = {30, 50, 80, 120, 180};
    for (int i = 0; i < 5; ++i)
        testSize_->insertItem(i, QString("%1MB").arg(sizes[i]), sizes[i]);
    PlaceControl(this, new QLabel("Set Buffer(x512B)"), -1, 144, 33, 64, 10);
    buffer_ = PlaceControl(this, new QComboBox, 1014, 210, 31, 52, 13);
    buffer_->setEditable(true);
    for (int i = 0; i < 8; ++i)
        buffer_->insertItem(i, QString("%1Sec").arg(32 << i), 32 << i);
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
        auto* button = PlaceControl(this, new QPushButton(m.text), m.id, m.left, m.top, m.width, 14);
        connect(button, &QPushButton::clicked, this, [this, medium = m.medium] { OnBenchmark(medium); });
    }

    progress_ = PlaceControl(this, new QProgressBar, 1009, 5, 90, 290, 8);
    progress_->setRange(0, kNandProgressMax);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    logs_[0] = PlaceControl(this, new QPlainTextEdit, 1002, 5, 101, 143, 95);
    logs_[0]->setReadOnly(true);
    logs_[1] = PlaceControl(this, new QPlainTextEdit, 1010, 152, 101, 143, 95);
    for (QPlainTextEdit* log : logs_)
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
    mode_->setCurrentIndex(0);
    testSize_->setCurrentIndex(0);
    buffer_->setCurrentIndex(0);

    controller_ = std::make_unique<NandTestPage>(*this, std::move(sources), std::move(nowMicros));
    connect(spin_, &QSpinBox::valueChanged, this,
            [this](int position) { turns_->setText(QString::fromStdString(controller_->OnSpin(position))); });
    connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(stop, &QPushButton::clicked, this, [this] { controller_->OnStop(); });
    connect(&logTimer_, &QTimer::timeout, this, [this] { RefreshLogs(); });
    logTimer_.start(50);
}

CVESKA_ViewerDlg::~CVESKA_ViewerDlg()
{
    logTimer_.stop();
    NandPageState& state = controller_->State();
    state.stopFlag.store(1);
    state.run.fetch_add(1);
    // The worker may be waiting for the UI thread: serve it until it ends.
    while (controller_->WorkerRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    controller_.reset();
}

void CVESKA_ViewerDlg::RefreshLogs()
{
    EditInfo* models[2] = {&controller_->FirstLog(), &controller_->SecondLog()};
    for (int i = 0; i < 2; ++i) {
        const uint64_t version = models[i]->Version();
        if (version == shown_[i])
            continue;
        shown_[i] = version;
        // "\r\n" in the model: the control's own line ends are "\n".
        QString text = QString::fromStdString(models[i]->Text());
        text.replace("\r\n", "\n");
        logs_[i]->setPlainText(text);
        logs_[i]->verticalScrollBar()->setValue(logs_[i]->verticalScrollBar()->maximum());
    }
}

void CVESKA_ViewerDlg::OnStart()
{
    const QVariant data = buffer_->currentIndex() >= 0 ? buffer_->currentData() : QVariant();
    controller_->OnStart(mode_->currentText().toStdString(), turns_->text().toStdString(),
                         data.isValid() ? data.toUInt() : 0);
    RefreshLogs();
}

void CVESKA_ViewerDlg::OnBenchmark(const char* medium)
{
    std::vector<uint32_t> buffers;
    for (int i = 0; i < buffer_->count(); ++i)
        buffers.push_back(buffer_->itemData(i).toUInt());
    const uint32_t size = testSize_->currentIndex() >= 0 ? testSize_->currentData().toUInt() : 0;
    controller_->OnBenchmark(medium, size, buffers);
    RefreshLogs();
}

void CVESKA_ViewerDlg::OnUi(const std::function<void()>& fn)
{
    // Abandoned only when the bridge goes away; then there is nothing to draw on.
    bridge_.Invoke(fn);
}

// The benchmark runs on the UI thread and draws at once; the worker's
// calls return to an event loop that draws.
void CVESKA_ViewerDlg::SetProgress(int position)
{
    const bool blocking = bridge_.OnUiThread();
    OnUi([&] {
        progress_->setValue(position < 0 ? 0 : position > kNandProgressMax ? kNandProgressMax : position);
        if (blocking)
            progress_->repaint();
    });
}

void CVESKA_ViewerDlg::EnableStart(bool enable)
{
    OnUi([&] { start_->setEnabled(enable); });
}

void CVESKA_ViewerDlg::Redraw()
{
    const bool blocking = bridge_.OnUiThread();
    // What changes while a test runs: the logs and the progress bar.
    OnUi([&] {
        RefreshLogs();
        if (blocking)
            repaint();
    });
}

void CVESKA_ViewerDlg::ShowError(const std::string& text)
{
    nvui::MessageBox(this, text, "KVNDIAGNOSTIC", nvui::kMbOk | nvui::kMbIconError);
}
