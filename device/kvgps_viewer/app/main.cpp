// kvgps_viewer: the GPS viewer's window on the engine's virtual serial port.

#include <cstdio>
#include <string>

#include "CommandLine.h"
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
    "SIGINT or SIGTERM closes the ports, then the windows, as closing them does.\n"
    "\n"
    "options:\n"
    "  --device-root DIR  the device's root folder (default: the per-user one)\n"
    "  -h, --help         this text\n"
    "\n"
    "exit status: 0 when the window is closed, 1 when this text cannot be written,\n"
    "2 for bad arguments or when no display is available or reachable\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "kvgps_viewer: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    toolfiles::Arguments args(argc, argv);
    for (std::string a, why; args.Next(&a);) {
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return toolfiles::FinishOutput("kvgps_viewer", 0);
        } else if (a == "--device-root") {
            // Empty would quietly stand for the per-user folder.
            if (!args.Value(&root, &why)) return Fail(why);
        } else {
            return Fail("unknown argument " + a + " (see --help)");
        }
    }
    // Without HOME there is no default: never a shared folder instead.
    if (std::string why; !NvOsDeviceRootChoose(root, &why)) return Fail(why);

    nvui::GuiProgram gui(argc, argv, "kvgps_viewer");
    CViewerApp app(gui.bridge());
    // A signal closes the ports, then the windows, the Com Port dialog too.
    gui.BeforeSignalClose([&app] { app.ClosePorts(); });
    app.InitInstance();
    return gui.app().exec();
}
