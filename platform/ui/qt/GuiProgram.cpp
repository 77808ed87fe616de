#include "GuiProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ClickScript.h"
#include "CommandLine.h"
#include "Controls.h"
#include "Fonts.h"
#include "SignalClosing.h"

namespace nvui {

void ExitUnlessDisplay(const char* program) {
    std::string why;
    switch (CheckDisplay(&why)) {
        case DisplayState::Usable:
            return;
        case DisplayState::None:
            std::fprintf(stderr, "%s: %s\n", program, why.c_str());
            break;
        case DisplayState::Unreachable:
            std::fprintf(stderr,
                         "%s: the display cannot be reached: %s (start the X server, set DISPLAY "
                         "to one that runs, or use QT_QPA_PLATFORM=offscreen)\n",
                         program, why.c_str());
            break;
    }
    std::exit(kNoDisplayExit);
}

namespace {

// The signal handler only writes the signal's number into this pipe; the
// UI thread reads it through a socket notifier, in whatever loop runs.
int gSignalPipe[2] = {-1, -1};
// The same byte for the thread that ends the program a second later.
int gDeadlinePipe[2] = {-1, -1};
std::atomic<int> gSignalsTaken{0};
struct sigaction gPrevious[3];  // SIGINT, SIGTERM, SIGHUP as they were

int SlotOf(int signal) {
    return signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2;
}

void OnCloseSignal(int signal) {
    if (gSignalsTaken.fetch_add(1) > 0) {
        // Asked again while closing: end now, as the earlier handler would.
        sigaction(signal, &gPrevious[SlotOf(signal)], nullptr);
        raise(signal);
        return;
    }
    MarkClosingBySignal(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
    if (gDeadlinePipe[1] >= 0) n = write(gDeadlinePipe[1], &byte, 1);
}

// The control at the end of the path, looked for in every top-level window.
QAbstractButton* FindScriptedButton(const std::vector<int>& path) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QObject* at = top;
        for (int id : path) at = at ? FindControl<QObject>(at, id) : nullptr;
        if (auto* button = qobject_cast<QAbstractButton*>(at)) return button;
    }
    return nullptr;
}

void ScheduleScriptedClicks(QApplication* app) {
    const char* value = std::getenv("NV_UI_CLICKS");
    if (!value || !*value) return;
    const auto clicks = ParseClickScript(value);
    if (!clicks) {
        std::fprintf(stderr,
                     "NV_UI_CLICKS=%s is not a list such as 129/1000@500,129/1002@1500: ignored\n",
                     value);
        return;
    }
    // The times count from the start of the event loop, when the windows stand.
    QTimer::singleShot(0, app, [app, clicks = *clicks] {
        for (const ScriptedClick& click : clicks) {
            QTimer::singleShot(click.atMs, app, [path = click.path] {
                std::string name;
                for (int id : path) name += (name.empty() ? "" : "/") + std::to_string(id);
                QAbstractButton* button = FindScriptedButton(path);
                std::fprintf(stderr, "NV_UI_CLICKS: %s %s\n", name.c_str(),
                             button ? "clicked" : "not found");
                if (button) button->click();
            });
        }
    });
}

}  // namespace

void KeepNumbersInCLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

GuiProgram::GuiProgram(int& argc, char** argv, const char* program, Signals taken)
    : check_(program), app_(argc, argv), program_(program) {
    KeepNumbersInCLocale();
    app_.installEventFilter(&placement_);
    UseProgramFonts();
    ScheduleScriptedClicks(&app_);
    if (taken == Signals::Leave || gSignalPipe[0] >= 0) return;
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "%s: signals cannot be taken (pipe: %s)\n", program,
                     std::strerror(errno));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
    struct sigaction sa {};
    sa.sa_handler = OnCloseSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    gSignalsTaken.store(0);
    sigaction(SIGINT, &sa, &gPrevious[0]);
    sigaction(SIGTERM, &sa, &gPrevious[1]);
    // A closed terminal is a close too.
    sigaction(SIGHUP, &sa, &gPrevious[2]);
    StartDeadline();
}

GuiProgram::~GuiProgram() {
    if (!notifier_) return;
    sigaction(SIGINT, &gPrevious[0], nullptr);
    sigaction(SIGTERM, &gPrevious[1], nullptr);
    sigaction(SIGHUP, &gPrevious[2], nullptr);
    notifier_.reset();
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
    if (gDeadlinePipe[1] >= 0) close(gDeadlinePipe[1]);
    gDeadlinePipe[0] = gDeadlinePipe[1] = -1;
}

namespace {
const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
}
}  // namespace

namespace {

// Seconds from a close signal to the end: NV_UI_CLOSE_DEADLINE_S (whole
// seconds, 1 to 3600), else 1. A test that checks a program's own close sets
// it long, so that the check does not race the machine's speed.
unsigned CloseDeadlineSeconds() {
    const char* value = std::getenv("NV_UI_CLOSE_DEADLINE_S");
    if (!value || !*value) return 1;
    int64_t seconds = 1;
    std::string why;
    if (toolfiles::ParseInteger("NV_UI_CLOSE_DEADLINE_S", value, 1, 3600, &seconds, &why))
        return static_cast<unsigned>(seconds);
    std::fprintf(stderr, "%s: 1 s\n", why.c_str());
    return 1;
}

}  // namespace

void GuiProgram::StartDeadline() {
    const unsigned seconds = CloseDeadlineSeconds();
    if (pipe2(gDeadlinePipe, O_CLOEXEC) != 0) return;
    // Whatever the program waits for (a device, a peer, a window that
    // refuses, a UI thread that never comes back to its loop), a signal
    // ends it within a second. The pipe's end closed by the destructor
    // lets the thread go.
    std::thread([program = program_, fd = gDeadlinePipe[0], seconds] {
        unsigned char signal = 0;
        ssize_t n;
        while ((n = read(fd, &signal, 1)) < 0 && errno == EINTR) {
        }
        close(fd);
        if (n != 1) return;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "%s: %s: still not closed %u s after the signal: ending now\n",
                     program.c_str(), SignalName(signal), seconds);
        std::fflush(stderr);
        _exit(128 + signal);
    }).detach();
}

void GuiProgram::OnSignal() {
    unsigned char byte = 0;
    bool any = false;
    while (read(gSignalPipe[0], &byte, 1) == 1) any = true;
    if (!any) return;
    std::fprintf(stderr, "%s: %s: closing as if the window were closed\n", program_.c_str(),
                 SignalName(byte));
    MarkClosingBySignal(byte);
    if (beforeClose_) {
        auto action = std::move(beforeClose_);
        beforeClose_ = nullptr;
        action();
    }
    CloseStep();
}

void GuiProgram::StepLater(int ms) {
    QTimer::singleShot(ms, &app_, [this] { CloseStep(); });
}

void GuiProgram::NextStep() {
    // A posted call runs in the next pass of an event loop: a modal dialog
    // just closed has left its own loop by then, so its owner is never
    // closed from within the dialog's loop.
    QMetaObject::invokeMethod(
        &app_, [this] { CloseStep(); }, Qt::QueuedConnection);
}

void GuiProgram::CloseStep() {
    // A window may delete itself as it closes.
    if (QPointer<QWidget> popup = QApplication::activePopupWidget()) {
        popup->close();
        NextStep();
        return;
    }
    if (QPointer<QWidget> modal = QApplication::activeModalWidget()) {
        modal->close();
        if (modal && modal->isVisible())
            StepLater(100);  // busy: it refused, as it refuses its close box
        else
            NextStep();
        return;
    }
    bool refused = false;
    for (QPointer<QWidget> window : QApplication::topLevelWidgets()) {
        if (!window || !window->isVisible() || window->windowType() == Qt::Popup) continue;
        window->close();
        refused = refused || (window && window->isVisible());
    }
    if (refused) StepLater(100);
}

}  // namespace nvui
