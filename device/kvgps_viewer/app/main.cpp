// kvgps_viewer: the GPS viewer's window on the engine's virtual serial port.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <string>

#include "GuiProgram.h"
#include "NvOsSystemServices.h"
#include "ViewerApp.h"

namespace {

constexpr const char* kUsage =
    "usage: kvgps_viewer [--device-root DIR]\n"
    "\n"
    "The GPS viewer: a 480 x 272 window with the sky (satellites, signal levels,\n"
    "date, DOPs) and the track (time to first fix, fixes, speed) of the GPS engine\n"
    "on its serial port \"COM<Index>:\", where \"Index\" is the value under\n"
    "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\GPS of the device's registry (1 when\n"
    "missing). Device paths (\"COM6:\", \"\\NAND\\...\") lie below the device root.\n"
    "Its menu and buttons restart the engine, run repeated starts, choose the\n"
    "port, set the reference position, edit AutoGPSLog.cfg and take RINEX aiding.\n"
    "SIGINT or SIGTERM closes the ports, then the window.\n"
    "\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 when the window is closed, 2 for bad arguments or when no\n"
    "display is available\n";

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kvgps_viewer: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--device-root") {
            if (i + 1 >= argc) return Fail("--device-root needs a folder");
            root = argv[++i];
        } else {
            return Fail("unknown argument " + a + " (see --help)");
        }
    }
    if (!root.empty()) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail("--device-root " + root + ": not a folder");
        if (NvOsDeviceRootSet(root.c_str()) < 0)
            return Fail("--device-root " + root + ": path too long");
    }

    nvui::GuiProgram gui(argc, argv, "kvgps_viewer");
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(std::string("pipe: ") + std::strerror(errno));
    CViewerApp app(gui.bridge());
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte;
        while (read(gSignalPipe[0], &byte, 1) > 0) {
        }
        app.Shutdown();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    app.InitInstance();
    return gui.app().exec();
}
