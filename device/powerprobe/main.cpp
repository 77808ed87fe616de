// powerprobe: the power-off test program.
#include <cstdio>
#include <string>

#include "DeviceDebug.h"
#include "GuiProgram.h"
#include "NvOsSystemServices.h"
#include "DiagnosticShell.h"
#include "PowerOffDlg.h"

namespace {

const char kUsage[] =
    "usage: powerprobe [--device-root DIR]\n"
    "\n"
    "An empty dialog that suspends the device whenever another program posts\n"
    "WM_APP+1 (0x8001) or WM_APP+2 (0x8002) to its window \"powerprobe\".\n"
    "\n"
    "  --device-root DIR  the device's folders (default $XDG_DATA_HOME/skyvane/device)\n"
    "  --help             this text\n";

} // namespace

// The application object: InitInstance runs the dialog modally; the
// program ends with it.
class CPowerOffApp {
public:
    int InitInstance(int argc, char** argv);
};

int main(int argc, char** argv)
{
    CPowerOffApp app;
    return app.InitInstance(argc, argv);
}

int CPowerOffApp::InitInstance(int argc, char** argv)
{
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        std::string error;
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--device-root" && k + 1 < argc && argv[k + 1][0]) {
            NvOsDeviceRootSet(argv[++k]);
            continue;
        } else if (option == "--device-root") {
            error = "--device-root: value missing";
        } else {
            error = (option.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + option;
        }
        std::fprintf(stderr, "powerprobe: %s\nTry 'powerprobe --help'.\n", error.c_str());
        return 2;
    }
    nvui::ExitUnlessDisplay("powerprobe");
    DeviceDebugSetProgram("[DIAGNOSTIC  ]");
    ScopedSuspendHost host;
    {
        nvui::GuiProgram gui(argc, argv, "powerprobe");
        CPowerOffDlg dialog(gui.bridge());
        gui.bridge().SetMainWindow(true);
        dialog.exec();
        gui.bridge().SetMainWindow(false);
    }
    return 0;
}
