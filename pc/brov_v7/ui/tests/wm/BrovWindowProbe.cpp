// The 16-box download window as a program, for the test that runs it on a
// real display with a window manager: brov-window-probe USB_DIR PICTURE
// shows the window over an empty bus, waits until the window manager has
// framed it, prints where it stands and the screen's available area, saves
// a picture of the whole screen and exits 0 when the frame lies inside that
// area (1 when not, 3 when no window manager framed it within a far net of
// 120 s: a loaded machine's window manager may take many seconds).
#include "BrovDownloadDlg.h"
#include "QtUiBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brov-window-probe USB_DIR PICTURE\n");
        return 2;
    }
    QApplication app(argc, argv);
    nvui::QtUiBridge bridge;
    dlkusb::SetRuntimeDir(argv[1]);
    BrovParams params;
    brovui::CBrovDownloadDlg dialog(bridge);
    if (!dialog.Setup("Multi-Download", &params, 16, 0) || !dialog.OnInitDialog()) return 2;
    dialog.show();
    const QRect area = dialog.screen()->availableGeometry();
    // Framed (its frame's size known) and placed again since.
    auto settled = [&] {
        return dialog.windowHandle() && dialog.windowHandle()->isExposed() &&
               !dialog.windowHandle()->frameMargins().isNull() &&
               area.contains(dialog.frameGeometry());
    };
    QElapsedTimer waited;
    waited.start();
    while (!settled() && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // What a window manager moves after the last placement arrives as events
    // too: let those that wait run, and draw the window before the picture.
    QCoreApplication::processEvents();
    dialog.repaint();
    QCoreApplication::processEvents();
    const QRect frame = dialog.frameGeometry();
    const QRect client = dialog.geometry();
    std::printf("available %d,%d %dx%d frame %d,%d %dx%d client %d,%d %dx%d\n", area.x(), area.y(),
                area.width(), area.height(), frame.x(), frame.y(), frame.width(), frame.height(),
                client.x(), client.y(), client.width(), client.height());
    std::fflush(stdout);
    dialog.screen()->grabWindow(0).save(argv[2], "PNG");
    const bool framed = dialog.windowHandle() && !dialog.windowHandle()->frameMargins().isNull();
    dialog.Controller().RequestClose();
    dialog.close();
    if (!framed) return 3;
    return area.contains(frame) ? 0 : 1;
}
