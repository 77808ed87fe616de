// The start of a program with a window: checks that there is a display,
// then makes the QApplication and the UI bridge, in that order.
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
// QT_QPA_PLATFORM)" to standard error and exits with kNoDisplayExit (2).
// Command-line work that needs no window belongs before it. Every dialog of
// the program opens centred on its owner (DialogPlacement.h).
#pragma once

#include <QApplication>

#include "DialogPlacement.h"
#include "Display.h"
#include "QtUiBridge.h"

namespace nvui {

// Exits the process with kNoDisplayExit when no display is available.
void ExitUnlessDisplay(const char* program);

class GuiProgram {
public:
    // argc is kept by reference, as QApplication requires.
    GuiProgram(int& argc, char** argv, const char* program);
    QApplication& app() { return app_; }
    QtUiBridge& bridge() { return bridge_; }

private:
    struct DisplayCheck {
        explicit DisplayCheck(const char* program) { ExitUnlessDisplay(program); }
    } check_;
    QApplication app_;
    QtUiBridge bridge_;
    DialogPlacement placement_;  // every dialog centred on its owner
};

}  // namespace nvui
