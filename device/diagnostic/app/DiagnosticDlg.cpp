/*
 * Builds the diagnostics' main window and keeps the chosen one of its seven pages lying over the
 * tab control's frame. The pages are children of the dialog, not of the tab control, so a tab
 * change, move, resize or show works out the page's place again from the tab control's client
 * area. Key presses caught by an application-wide filter go to the Common page. Requests from
 * other programs come in through a device window, which the destructor drops first, while the
 * pages its callbacks may reach still exist.
 */
#include "DiagnosticDlg.h"

#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QVBoxLayout>

#include "DiagnosticShell.h"

DiagnosticTabControl::DiagnosticTabControl(QWidget* parent)
    : QWidget(parent), tabs_(new QTabBar(this)) {
    nvui::SetControlId(this, 1001);
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
}

QRect DiagnosticTabControl::ClientRect() const {
    const int top = tabs_->sizeHint().height();
    // Inset by 2 on each side of the frame: with a tab row 24 high, a 400 x 300 control gives (2,
    // 26, 396, 272), ending 2 short of the right and bottom edges.
    return QRect(2, top + 2, width() - 4, height() - top - 4);
}

void DiagnosticTabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the tab row, so its width has to follow the control here.
    tabs_->setGeometry(0, 0, width(), tabs_->sizeHint().height());
}

void DiagnosticTabControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect =
        QRect(0, tabs_->sizeHint().height(), width(), height() - tabs_->sizeHint().height());
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

CDiagnosticDlg::CDiagnosticDlg(UiBridge& bridge, uint32_t hdmiRestart, StressSources sources,
                               std::function<uint64_t()> nowMicros, DiagnosticDevices* devices)
    : hdmiRestart_(hdmiRestart) {
    // A device passed in must outlive the dialog, whose pages use it; the fallback is kept in
    // ownDevices_ for the same reason.
    if (!devices) {
        ownDevices_ = std::make_unique<DiagnosticDevices>();
        devices = ownDevices_.get();
    }
    nvui::SetControlId(this, 102);
    setWindowTitle(kDiagnosticCaption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // The command bar: menu 128, whose one item is the dialog's OK.
    auto* bar = new QMenuBar(this);
    nvui::SetControlId(bar, 0xE800);
    QAction* ok = bar->addAction("OK");
    connect(ok, &QAction::triggered, this, &QDialog::accept);
    layout->setMenuBar(bar);
    tab_ = new DiagnosticTabControl(this);
    layout->addWidget(tab_);
    const char* labels[kTabCount] = {"Common", "Clock",     "Graphic", "Serial/SPI",
                                     "NAND",   "Alarm/ETC", "FWUG"};
    for (const char* label : labels) tab_->Tabs()->addTab(label);
    tab_->Tabs()->setCurrentIndex(kCommon);

    // Created in the order Common, Clock, Serial/SPI, NAND, Alarm/ETC, Graphic, FWUG.
    pages_[kCommon] = common_ = new CCommonDlg(this, bridge, devices->WaveIn());
    pages_[kClock] = clock_ = new CShmooTestDlg(this);
    pages_[kSerialSpi] = communication_ = new CCommunicationDlg(this, bridge);
    pages_[kNand] = nand_ =
        new CVESKA_ViewerDlg(this, bridge, std::move(sources), std::move(nowMicros));
    pages_[kAlarm] = alarm_ = new CAlarmTestDlg(this, devices->Display());
    pages_[kGraphic] = graphic_ = new CGraphicDlg(this);
    pages_[kFwug] = fwug_ = new CNandFWUG(this);

    // Room for the largest page below the tabs.
    QSize largest;
    // Width and height grow separately: 450 x 300 and 400 x 350 give 450 x 350. ClientRect() takes
    // 4 and the tab row off again, so the 24 added below leaves 20 spare each way.
    for (QWidget* page : pages_) largest = largest.expandedTo(page->size());
    tab_->setMinimumSize(largest + QSize(24, tab_->Tabs()->sizeHint().height() + 24));

    // Connected only after the first tab is selected and the pages exist, because HideAllPages()
    // uses the page pointers unchecked. The first placement therefore comes from showEvent().
    connect(tab_->Tabs(), &QTabBar::currentChanged, this, [this](int) {
        HideAllPages();
        PlaceSelectedPage();
    });
    keys_ = std::make_unique<nvui::KeyCodeFilter>([this](uint32_t vk) { OnKeyDown(vk); });
    qApp->installEventFilter(keys_.get());
    window_ = PowerOffRequestWindow(
        kDiagnosticCaption, [this] { OnPowerOffRequest(); },
        [&bridge](std::function<void()> call) { bridge.PostTask(std::move(call)); });
}

CDiagnosticDlg::~CDiagnosticDlg() {
    window_.reset();
    // OnKeyDown() writes to the Common page, so the filter goes before the pages.
    qApp->removeEventFilter(keys_.get());
    // The pages go before the device of the dialog's own that they use.
    for (QWidget*& page : pages_) {
        delete page;
        page = nullptr;
    }
}

void CDiagnosticDlg::HideAllPages() {
    for (QWidget* page : pages_) page->hide();
}

void CDiagnosticDlg::PlaceSelectedPage() {
    const int selected = tab_->Tabs()->currentIndex();
    // The index is -1 when the tab bar has no current tab.
    if (selected < 0 || selected >= kTabCount) return;
    QWidget* page = pages_[size_t(selected)];
    const QRect client = tab_->ClientRect();
    const QPoint origin = tab_->mapToGlobal(client.topLeft());
    int x = 0, y = 0;
    PlacePage({origin.x(), origin.y(), client.width(), client.height()}, page->width(),
              page->height(), &x, &y);
    // PlacePage() works in screen coordinates, while move() needs the dialog's own, as the dialog
    // is the page's parent.
    page->move(mapFromGlobal(QPoint(x, y)));
    page->raise();
    page->show();
    if (selected == kFwug) fwug_->Reset();
}

void CDiagnosticDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    PlaceSelectedPage();
}

void CDiagnosticDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceSelectedPage();
}

void CDiagnosticDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PlaceSelectedPage();
}

void CDiagnosticDlg::OnKeyDown(uint32_t virtualKey) {
    const KeyReaction reaction = ReactToKeyDown(virtualKey);
    common_->ShowKeyCode(reaction.text);
    if (reaction.refreshRemocon) common_->RefreshRemoconPower();
    if (reaction.flashIrSignal) common_->FlashIrSignal();
}

void CDiagnosticDlg::OnPowerOffRequest() {
    PowerOffRequest([this] { DeviceBroadcast(hdmiRestart_, 0, 0); });
}
