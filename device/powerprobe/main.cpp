// powerprobe: the power-off test program.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DeviceDebug.h"
#include "GuiProgram.h"
#include "NvOsSystemServices.h"
#include "DiagnosticOptions.h"
#include "DiagnosticShell.h"
#include "PowerOffDlg.h"
#include "PowerprobeOptions.h"

// The application object: InitInstance runs the dialog modally; the
// program ends with it.
class CPowerOffApp {
public:
    int InitInstance(int argc, char** argv);
};

int main(int argc, char** argv) {
    CPowerOffApp app;
    return app.InitInstance(argc, argv);
}

int CPowerOffApp::InitInstance(int argc, char** argv) {
    PowerprobeOptions options;
    std::string error;
    // The range starts at argv + 1 to leave out the program name.
    if (!ParsePowerprobeOptions(std::vector<std::string>(argv + 1, argv + argc), &options,
                                &error)) {
        std::fprintf(stderr, "powerprobe: %s\nTry 'powerprobe --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kPowerprobeUsage, stdout);
        return toolfiles::FinishOutput("powerprobe", 0);
    }
    // The device root is settled before the display is checked and the dialog is built, so a bad
    // folder is reported on stderr without a window.
    if (!NvOsDeviceRootChoose(options.deviceRoot, &error)) {
        std::fprintf(stderr, "powerprobe: %s\n", error.c_str());
        return 2;
    }
    // Comes before the GUI object, since Qt ends the program with its own message when it finds no
    // display.
    nvui::ExitUnlessDisplay("powerprobe");
    DeviceDebugSetProgram("[DIAGNOSTIC  ]");
    // Declared outside the block below, so it outlives the dialog, whose requests may suspend the
    // device at any time while it is open.
    ScopedSuspendHost host;
    {
        nvui::GuiProgram gui(argc, argv, "powerprobe");
        CPowerOffDlg dialog(gui.bridge());
        // The main-window flag is set only while the modal dialog runs. The dialog, declared after
        // gui, is destroyed before the bridge it refers to.
        gui.bridge().SetMainWindow(true);
        dialog.exec();
        gui.bridge().SetMainWindow(false);
    }
    return 0;
}
