/*
 * Shows the main window as a thin view over dialog_: menu, button and edit slots pass the user's
 * actions to the logic, and Redraw() copies the logic's whole View() back into the widgets.
 * Redraw() also arms the one timer, whose timeout calls Poll(), while device notices reach Poll()
 * through a task queued for the UI thread. During long steps the logic calls Pump(), so events are
 * handled and the view redrawn while that step is still on the stack. Closing is only ever
 * requested here; the window goes away when the logic calls EndDialog().
 */
#include "BROVDlgWindow.h"

#include "Controls.h"
#include "DumpMemoryDlg.h"
#include "FileChooser.h"
#include "MessageBox.h"
#include "QtUiBridge.h"
#include "V6Icons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

namespace brov6ui {

using namespace brov6;

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// QLineEdit::setText() moves the cursor to the end and drops the selection, so it is skipped when
// the text is already right. Without the test, a redraw while the user types in the middle of a
// path would throw the cursor to the end.
void SetTextKeepingCursor(QLineEdit* edit, const std::string& text) {
    const QString value = Q(text);
    if (edit->text() != value) edit->setText(value);
}

}  // namespace

// dialog_ receives *this before any widget exists, so nothing may call Redraw() until BuildMenus()
// and BuildControls() have filled the pointers it dereferences. The hooks are therefore set after
// both.
CBROVDlg::CBROVDlg(IV6Sheets& sheets, QWidget* parent)
    : QDialog(parent), dialog_(*this, sheets), alive_(std::make_shared<CBROVDlg*>(this)) {
    nvui::SetControlId(this, 166);
    setWindowTitle(kV6Caption);
    setWindowIcon(V6Icon(V6_ICON_APP));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QMenuBar(this);
    layout->setMenuBar(bar);
    BuildMenus(bar);
    auto* client = new QWidget(this);
    layout->addWidget(client);
    BuildControls(client);

    // Single shot, because each Redraw() computes the next delay afresh and starts the timer
    // again.
    timers_.setSingleShot(true);
    connect(&timers_, &QTimer::timeout, this, [this] { dialog_.Poll(); });
    // Device notices come on the USB watch's thread: it only queues a poll
    // for this thread, through the bridge's queue.
    nvui::QtUiBridge* bridge = nvui::QtUiBridge::Current();
    // The hook holds a weak pointer, not this: a queued task may run after the window is gone.
    // lock() then yields null and the task does nothing. With no bridge the wake is dropped.
    std::weak_ptr<CBROVDlg*> alive = alive_;
    dialog_.Controller().SetNoticeWake([bridge, alive] {
        if (bridge)
            bridge->PostTask([alive] {
                if (const auto window = alive.lock()) (*window)->dialog_.Poll();
            });
    });
    dialog_.Controller().SetPumpHook([this] { Pump(); });
    // Installed on the application because a key press goes to the focused child, not to the
    // dialog; eventFilter() narrows it down to this window again.
    qApp->installEventFilter(this);
}

CBROVDlg::~CBROVDlg() {
    qApp->removeEventFilter(this);
    // The boxes are children, destroyed after the logic whose logs they follow.
    if (log_) log_->Detach();
    if (info_) info_->Detach();
    // Destroy() runs while the widgets still exist, since the logic may call back into this class.
    // alive_ goes last, and from then on tasks still queued find nothing to lock.
    dialog_.Destroy();
    alive_.reset();
}

void CBROVDlg::BuildMenus(QMenuBar* bar) {
    // The id is attached to the action so that Command() can find it later by number.
    auto add = [this](QMenu* menu, const char* text, int id, auto slot) {
        QAction* action = menu->addAction(text);
        nvui::SetControlId(action, id);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu* file = bar->addMenu("&File");
    add(file, "&Clear Log Message", V6_ID_CLEAR_LOG, [this] { dialog_.ClearLog(); });
    add(file, "S&ave Log Message ...", V6_ID_SAVE_LOG, [] {});
    file->addSeparator();
    add(file, "E&xit", V6_ID_EXIT, [this] { dialog_.RequestClose(); });

    iniMenu_ = bar->addMenu("&INI Table");
    iniMenu_->setObjectName("IniTable");
    // These are starting labels only, as Redraw() replaces them with the view's iniNames. The
    // table has eight entries, so BROV_V6_INI_COUNT must not exceed 8.
    static const char* const kItems[] = {"0", "1", "2", "3", "4", "5", "6", "My"};
    for (int set = 0; set < BROV_V6_INI_COUNT; ++set) {
        QAction* action =
            add(iniMenu_, kItems[set], V6IniCommand(set), [this, set] { dialog_.SwitchIni(set); });
        // Qt toggles a checkable action by itself on a click. Redraw() sets the tick again from
        // iniChecked, so exactly the chosen set ends up marked.
        action->setCheckable(true);
        // The position in iniActions_ is the set number; Redraw() indexes by it, so the push order
        // must follow the loop.
        iniActions_.push_back(action);
    }
    iniMenu_->addSeparator();
    add(iniMenu_, "&Rename...", V6_ID_INI_RENAME, [this] { dialog_.Rename(); });

    QMenu* options = bar->addMenu("&Options");
    preferences_ =
        add(options, "&Preferences ...", V6_ID_PREFERENCES, [this] { dialog_.Preferences(); });
}

void CBROVDlg::BuildControls(QWidget* client) {
    // Rectangles are given as left, top, right, bottom in dialog units, and MapDialogRect() scales
    // them by the dialog's font. A larger font thus enlarges the client area along with its
    // controls.
    client->setMinimumSize(nvui::MapDialogRect(font(), {0, 0, 380, 332}).size());

    write_ = nvui::PlaceControl(new FlatButton(client), V6_IDC_WRITE, {7, 7, 260, 45});
    write_->SetFlat(false);
    write_->setText("USB off");
    write_->setEnabled(false);
    QFont big = write_->font();
    // The size is relative to the inherited font: 9 points become 14.4.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    write_->setFont(big);
    connect(write_, &QPushButton::clicked, this, [this] { dialog_.ClickWrite(); });

    status_ = nvui::PlaceControl(new FlatButton(client), V6_IDC_STATUS, {265, 7, 305, 45});
    status_->SetIcons(V6Icon(V6_ICON_IDLE));
    status_->SetShowText(false);
    status_->SetBorder(false);
    status_->SetFlat(false);
    // The status button only displays an icon. It takes no focus, so tabbing passes over it even
    // while Redraw() has it enabled.
    status_->setEnabled(false);
    status_->setFocusPolicy(Qt::NoFocus);

    wince_ =
        nvui::PlaceControl(new QRadioButton("WinCE", client), V6_IDC_WINCE, {312, 10, 372, 22});
    linux_ =
        nvui::PlaceControl(new QRadioButton("Linux", client), V6_IDC_LINUX, {312, 28, 372, 40});
    // clicked fires for the user's action but not for setChecked(), so Redraw() can set the radios
    // without sending the mode back to the logic.
    connect(wince_, &QRadioButton::clicked, this, [this] { dialog_.ChooseMode(0); });
    connect(linux_, &QRadioButton::clicked, this, [this] { dialog_.ChooseMode(1); });

    // Builds one path row around y and hands the edit and button back through the pointers. For y
    // = 50 the edit spans 50 to 63, the label 52 to 62 and the button 49 to 64, which keeps the
    // three centred on each other.
    auto row = [&](const char* label, int labelId, int editId, int browseId, int y,
                   QLineEdit** edit, QPushButton** browse) {
        QLabel* text =
            nvui::PlaceControl(new QLabel(label, client), labelId, {7, y + 2, 60, y + 12});
        *edit = nvui::PlaceControl(new QLineEdit(client), editId, {62, y, 340, y + 13});
        *browse = nvui::PlaceControl(new QPushButton(client), browseId, {343, y - 1, 372, y + 14});
        (*browse)->setIcon(V6Icon(V6_ICON_BROWSE));
        (*browse)->setAutoDefault(false);
        return text;
    };
    row("Boot Loader", 0, V6_IDC_ROM, V6_IDC_ROM_BROWSE, 50, &rom_, &romBrowse_);
    row("Kernel Image", 0, V6_IDC_KERNEL, V6_IDC_KERNEL_BROWSE, 67, &kernel_, &kernelBrowse_);
    // Only this row's label is kept, because Redraw() hides it with the rest of the ramdisk
    // controls outside Linux mode.
    ramdiskLabel_ = row("Ramdisk File", V6_IDC_RAMDISK_LABEL, V6_IDC_RAMDISK, V6_IDC_RAMDISK_BROWSE,
                        84, &ramdisk_, &ramdiskBrowse_);
    connect(romBrowse_, &QPushButton::clicked, this, [this] { dialog_.BrowseRom(); });
    connect(kernelBrowse_, &QPushButton::clicked, this, [this] { dialog_.BrowseKernel(); });
    connect(ramdiskBrowse_, &QPushButton::clicked, this, [this] { dialog_.BrowseRamdisk(); });
    // textEdited reports typing only. With textChanged, the setText() in Redraw() would come back
    // to the logic as if the user had edited the path.
    connect(rom_, &QLineEdit::textEdited, this,
            [this](const QString& t) { dialog_.EditRomPath(t.toStdString()); });
    connect(kernel_, &QLineEdit::textEdited, this,
            [this](const QString& t) { dialog_.EditKernelPath(t.toStdString()); });
    connect(ramdisk_, &QLineEdit::textEdited, this,
            [this](const QString& t) { dialog_.EditRamdiskPath(t.toStdString()); });

    auto flag = [&](const char* text, int id, int left, int right) {
        QCheckBox* box =
            nvui::PlaceControl(new QCheckBox(text, client), id, {left, 102, right, 114});
        // All four boxes share one handler, and the captured control id tells the logic which flag
        // changed.
        connect(box, &QCheckBox::clicked, this,
                [this, id](bool checked) { dialog_.SetWriteFlag(id, checked); });
        return box;
    };
    boot_ = flag("Boot", V6_IDC_BOOT_FLAG, 7, 60);
    kernelFlag_ = flag("Kernel", V6_IDC_KERNEL_FLAG, 65, 120);
    ramdiskFlag_ = flag("Ramdisk", V6_IDC_RAMDISK_FLAG, 125, 185);
    mtd_ = flag("MTD", V6_IDC_MTD_FLAG, 190, 240);
    elapsed_ = nvui::PlaceControl(new QLabel(client), V6_IDC_ELAPSED, {250, 102, 372, 114});

    process_ =
        nvui::PlaceControl(new QLabel("Process Name", client), V6_IDC_PROCESS, {7, 118, 150, 128});
    progress_ = nvui::PlaceControl(new QLabel("0 / 10.4 MB", client), V6_IDC_PROGRESS,
                                   {155, 118, 260, 128});
    steps_ = nvui::PlaceControl(new QLabel("Total Process (4/5)", client), V6_IDC_STEPS,
                                {265, 118, 372, 128});
    stepBar_ = nvui::PlaceControl(new QProgressBar(client), V6_IDC_STEP_BAR, {7, 130, 372, 140});
    totalBar_ = nvui::PlaceControl(new QProgressBar(client), V6_IDC_TOTAL_BAR, {7, 143, 372, 153});
    for (QProgressBar* bar : {stepBar_, totalBar_}) {
        bar->setRange(0, 100);
        bar->setTextVisible(false);
    }

    nvui::PlaceControl(new QLabel("::: System Log Message :::", client), 0, {7, 158, 372, 167});
    log_ = nvui::PlaceControl(new V6LogBox(client), V6_IDC_LOG, {7, 168, 372, 250});
    nvui::PlaceControl(new QLabel("::: Host and Target Information :::", client), 0,
                       {7, 254, 372, 263});
    info_ = nvui::PlaceControl(new V6LogBox(client), V6_IDC_INFO, {7, 264, 372, 325});
    // The boxes follow logs owned by dialog_, which is destroyed before the child widgets. The
    // destructor must therefore detach them first.
    log_->Attach(dialog_.SystemLog());
    info_->Attach(dialog_.HostInfo());
}

bool CBROVDlg::Start(const std::vector<std::string>& arguments) {
    if (!dialog_.InitDialog(arguments)) return false;
    // A zero timer fires only once control is back in the event loop, so the scan does not delay
    // the return from Start().
    QTimer::singleShot(0, this, [this] { dialog_.FirstScan(); });
    return true;
}

QAction* CBROVDlg::Command(int id) const {
    return nvui::FindControl<QAction>(this, id);
}

// Handles all waiting events, user input included, so slots of this window can run nested inside
// the logic's current step. The redraw comes afterwards to show what those events changed.
void CBROVDlg::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Redraw();
}

// The logic decides first whether a dump is allowed now. A failed Init() has already ended the
// dump dialog, so exec() is skipped, but the redraw happens either way because the device was
// accessed.
void CBROVDlg::OpenDump() {
    if (!dialog_.DumpCommand()) return;
    CDumpMemoryDlg dump(dialog_, this);
    if (dump.Init()) dump.exec();
    Redraw();
}

// QDialog calls this for Escape. The base version is not called, since it would hide the window
// before the logic agreed.
void CBROVDlg::reject() {
    dialog_.RequestClose();
}

void CBROVDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open; if the logic agrees to close, it does so through
    // EndDialog().
    event->ignore();
    dialog_.RequestClose();
}

bool CBROVDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only widgets' events are looked at: the UI bridge's wake-ups, posted
    // from other threads, are its own to read.
    if (watched->isWidgetType() && event->type() == QEvent::KeyPress) {
        auto* widget = static_cast<QWidget*>(watched);
        // Message boxes and the dump dialog are windows of their own, so their Enter keys pass
        // through untouched.
        if (widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Masking drops flags such as the keypad's, and the equality test below then wants
            // Ctrl and Shift without Alt.
            const auto mods =
                key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
            // Enter never reaches a control: it would close the dialog or click a button.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
            if (key->key() == Qt::Key_D && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
                OpenDump();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

int CBROVDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    // The namespace is needed: inside the class, the plain name finds this member and not the free
    // function.
    return nvui::MessageBox(this, text, caption, type);
}

std::optional<std::string> CBROVDlg::ChooseFile(const nvui::FileChooserRequest& request) {
    return nvui::ChooseFile(this, request);
}

void CBROVDlg::EndDialog(int result) {
    // Goes to done() directly, because reject() is overridden to ask the logic and would never end
    // the dialog.
    QDialog::done(result);
}

// Copies everything from one View() snapshot, so the widgets agree with each other and no state is
// kept here except focused_ and the icon number.
void CBROVDlg::Redraw() {
    const V6DialogView v = dialog_.View();
    const V6View& d = v.device;
    setWindowTitle(Q(v.title));
    for (int set = 0; set < BROV_V6_INI_COUNT; ++set) {
        iniActions_[size_t(set)]->setText(Q(v.iniNames[size_t(set)]));
        iniActions_[size_t(set)]->setChecked(set == v.iniChecked);
    }
    iniMenu_->menuAction()->setEnabled(v.iniMenuEnabled);
    iniMenu_->setEnabled(v.iniMenuEnabled);
    preferences_->setEnabled(v.preferencesEnabled);

    wince_->setChecked(!v.linuxMode);
    linux_->setChecked(v.linuxMode);
    wince_->setEnabled(v.modeRadiosEnabled);
    linux_->setEnabled(v.modeRadiosEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{ramdiskLabel_, ramdisk_, ramdiskBrowse_,
                                                      ramdiskFlag_, mtd_})
        w->setVisible(v.linuxMode);

    SetTextKeepingCursor(rom_, v.romPath);
    SetTextKeepingCursor(kernel_, v.kernelPath);
    SetTextKeepingCursor(ramdisk_, v.ramdiskPath);
    rom_->setReadOnly(v.romEditReadOnly);
    kernel_->setReadOnly(v.kernelEditReadOnly);
    ramdisk_->setReadOnly(v.ramdiskEditReadOnly);
    romBrowse_->setEnabled(v.romBrowseEnabled);
    kernelBrowse_->setEnabled(v.kernelBrowseEnabled);
    ramdiskBrowse_->setEnabled(v.ramdiskBrowseEnabled);

    boot_->setChecked(v.bootChecked);
    kernelFlag_->setChecked(v.kernelChecked);
    ramdiskFlag_->setChecked(v.ramdiskChecked);
    mtd_->setChecked(v.mtdChecked);
    for (QCheckBox* box : {boot_, kernelFlag_, ramdiskFlag_}) box->setEnabled(v.flagsEnabled);
    mtd_->setEnabled(v.mtdEnabled);

    write_->setText(Q(d.buttonText));
    // Both colour calls pass false to hold back their immediate repaint; the update() below then
    // covers colour, text and state in one paint.
    if (d.buttonColour == V6_NORMAL_COLOUR)
        write_->ResetNormalBackground(false);
    else
        write_->SetNormalBackground(d.buttonColour, false);
    write_->setEnabled(d.buttonEnabled);
    // Focus is taken only when the wish changes from false to true. Setting it at each redraw
    // would pull the user out of an edit field again and again.
    if (d.buttonFocused && !focused_) write_->setFocus();
    focused_ = d.buttonFocused;
    write_->update();
    // SetIcons() repaints at once, so it runs only for a new number. An unset property reads as 0,
    // so the icon from BuildControls() stays while d.icon is 0.
    if (status_->property("v6icon").toInt() != d.icon) {
        status_->setProperty("v6icon", d.icon);
        status_->SetIcons(V6Icon(d.icon));
    }
    status_->setEnabled(d.iconEnabled);

    process_->setText(Q(d.processText));
    progress_->setText(Q(d.progressText));
    steps_->setText(Q(d.stepText));
    elapsed_->setText(Q(d.elapsedText));
    stepBar_->setValue(std::clamp(d.stepProgress, 0, 100));
    totalBar_->setValue(std::clamp(d.totalProgress, 0, 100));

    const int64_t ms = dialog_.Controller().MsToNextTimer();
    // A negative delay means no timer is pending. Others are capped at 1 << 30 ms, about 12 days,
    // so the 64-bit value fits the int that start() takes.
    if (ms < 0)
        timers_.stop();
    else
        timers_.start(int(std::min<int64_t>(ms, 1 << 30)));
}

}  // namespace brov6ui
