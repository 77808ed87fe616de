// The start of a program with a window: checks that there is a display,
// then makes the QApplication and the UI bridge, in that order, and takes
// SIGINT and SIGTERM.
//
//   int main(int argc, char** argv) {
//       nvui::GuiProgram gui(argc, argv, "kvgps_viewer");  // exits 2 without a display
//       MainFrame frame(gui.bridge());
//       frame.show();
//       return gui.app().exec();
//   }
//
// Without QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY, it writes
// "<program>: no display is available (set DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM)" to standard error and exits with kNoDisplayExit (2); the
// same status, with the reason, when DISPLAY names an X server that does not
// answer. Command-line work that needs no window belongs before it.
//
// SIGINT and SIGTERM close the program as if its windows were closed: the
// one on top first (a message box, a modal dialog), each as its close box
// would, then the main windows, so that the program ends the way closing its
// window ends it, saving what that saves. From the signal on nothing waits
// on a person (ClosingSignal() in SignalClosing.h: boxes answer at once, a
// window that works gives its work up). A window that refuses to close is
// asked again; a program still alive a second after the signal ends there,
// saying so, with status 128 + the signal. A second signal while closing
// ends the program at once, through the handler that was there before.
//
// Numbers are read and written with a decimal point in any locale
// (KeepNumbersInCLocale). Every dialog of the program opens centred on its
// owner (DialogPlacement.h).
#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

#include "DialogPlacement.h"
#include "Display.h"
#include "QtUiBridge.h"

class QSocketNotifier;

namespace nvui {

// Exits the process with kNoDisplayExit when no usable display is available.
void ExitUnlessDisplay(const char* program);

// Once the QApplication exists: QApplication gives the C library the user's
// locale, whose decimal comma (de_DE and the like) would make strtod read
// "4631.1820" as 4631 and printf write "1,5" into a comma-separated file.
// Numbers go back to the C locale; text (LC_CTYPE) stays the user's.
void KeepNumbersInCLocale();

class GuiProgram {
public:
    enum class Signals {
        CloseWindows,  // SIGINT and SIGTERM close the windows (a window program)
        Leave,         // a command-line job's progress window: its own handlers stay
    };
    // argc is kept by reference, as QApplication requires.
    GuiProgram(int& argc, char** argv, const char* program, Signals taken = Signals::CloseWindows);
    ~GuiProgram();
    GuiProgram(const GuiProgram&) = delete;
    GuiProgram& operator=(const GuiProgram&) = delete;

    QApplication& app() { return app_; }
    QtUiBridge& bridge() { return bridge_; }
    // Runs once when a signal starts the closing, before any window closes
    // (the viewer closes its ports first).
    void BeforeSignalClose(std::function<void()> action) { beforeClose_ = std::move(action); }

private:
    struct DisplayCheck {
        explicit DisplayCheck(const char* program) { ExitUnlessDisplay(program); }
    } check_;
    QApplication app_;
    QtUiBridge bridge_;
    DialogPlacement placement_;  // every dialog centred on its owner
    std::string program_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> beforeClose_;

    void OnSignal();
    void StartDeadline();
    void CloseStep();
    void NextStep();
    void StepLater(int ms);
};

}  // namespace nvui
