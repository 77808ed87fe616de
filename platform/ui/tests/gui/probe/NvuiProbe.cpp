// A program with a window in miniature, for the tests of what every such
// program does at start: "nvui-probe" needs a display; "nvui-probe box TYPE"
// then shows a message box of TYPE (a number) and exits with its answer;
// "nvui-probe dialog" shows a window and at once a modal dialog on it, before
// any window manager could place the window, as a program asking for a port
// at start does; "nvui-probe refuse" shows a window that refuses every
// close, and "nvui-probe block" a window whose UI thread then never comes
// back to its loop (each says "probe ready" on standard error first);
// "nvui-probe numbers" writes its text locale and a number read and written
// as the programs read and write their sentences and files.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCloseEvent>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include "GuiProgram.h"
#include "MessageBox.h"

namespace {

class Refusing : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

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
    if (argc == 2 && std::strcmp(argv[1], "numbers") == 0) {
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        std::fprintf(stderr, "text %s, numbers %.1f %.4f\n", ctype ? ctype : "?", 1.5,
                     std::strtod("4631.1820", nullptr));
        return 0;
    }
    const bool refuse = argc == 2 && std::strcmp(argv[1], "refuse") == 0;
    if (refuse || (argc == 2 && std::strcmp(argv[1], "block") == 0)) {
        Refusing window;
        window.show();
        QTimer::singleShot(0, [refuse] {
            std::fprintf(stderr, "probe ready\n");
            if (!refuse)
                for (;;) pause();
        });
        return gui.app().exec();
    }
    return 0;
}
