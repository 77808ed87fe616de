// A program with a window in miniature, for the tests of what every such
// program does at start: "nvui-probe" needs a display; "nvui-probe box TYPE"
// then shows a message box of TYPE (a number) and exits with its answer;
// "nvui-probe dialog" shows a window and at once a modal dialog on it, before
// any window manager could place the window, as a program asking for a port
// at start does.
#include <cstdlib>
#include <cstring>

#include <QDialog>
#include <QWidget>

#include "GuiProgram.h"
#include "MessageBox.h"

int main(int argc, char** argv) {
    nvui::GuiProgram gui(argc, argv, "nvui-probe");
    if (argc == 3 && std::strcmp(argv[1], "box") == 0)
        return nvui::MessageBox(nullptr, "Probe question", "nvui-probe",
                                static_cast<unsigned>(std::atoi(argv[2])));
    if (argc == 2 && std::strcmp(argv[1], "dialog") == 0) {
        QWidget window;
        window.setWindowTitle("nvui-probe window");
        window.resize(480, 272);
        window.show();
        QDialog dialog(&window);
        dialog.setWindowTitle("nvui-probe dialog");
        dialog.resize(200, 100);
        return dialog.exec();
    }
    return 0;
}
