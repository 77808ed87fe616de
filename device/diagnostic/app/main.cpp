// KVNDIAGNOSTIC: the device's diagnostic program.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DeviceDebug.h"
#include "DeviceWindowMessages.h"
#include "DiagnosticShell.h"
#include "DiagnosticDlg.h"
#include "DiagnosticOptions.h"
#include "GuiProgram.h"
#include "NvOsSystemServices.h"
#include "ProgramLauncher.h"

// The application object: InitInstance prepares the device and runs the
// main dialog modally; the program ends with it.
class CDiagnosticApp {
public:
    int InitInstance(int argc, char** argv);
};

int main(int argc, char** argv) {
    CDiagnosticApp app;
    return app.InitInstance(argc, argv);
}

int CDiagnosticApp::InitInstance(int argc, char** argv) {
    DiagnosticOptions options;
    std::string error;
    if (!ParseDiagnosticOptions(std::vector<std::string>(argv + 1, argv + argc), &options,
                                &error)) {
        std::fprintf(stderr, "KVNDIAGNOSTIC: %s\nTry 'KVNDIAGNOSTIC --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kDiagnosticUsage, stdout);
        return toolfiles::FinishOutput("KVNDIAGNOSTIC", 0);
    }
    nvui::ExitUnlessDisplay("KVNDIAGNOSTIC");
    DeviceDebugSetProgram("[DIAGNOSTIC  ]");
    NandDisk disk;
    NvOsHandle activation = 0;
    if (!PrepareDiagnosticDevice(options, &disk, &activation, &error)) {
        std::fprintf(stderr, "KVNDIAGNOSTIC: %s\n", error.c_str());
        return 2;
    }
    // Registered before and after the application object, as the device's
    // program does; the broadcast takes the second identifier.
    uint32_t hdmiRestart = DeviceRegisterWindowMessage(kHdmiRestartMessage);
    hdmiRestart = DeviceRegisterWindowMessage(kHdmiRestartMessage);
    DiagnosticDevices devices;
    if (!devices.Activate(options.devices, &error)) {
        std::fprintf(stderr, "KVNDIAGNOSTIC: %s\n", error.c_str());
        NandDiskDeactivate(activation);
        return 2;
    }
    // Its timers end with the program, after the host actions are gone.
    LaunchScheduler scheduler;
    ScopedSuspendHost host(DiagnosticHostActions(options.launch), &scheduler);
    {
        nvui::GuiProgram gui(argc, argv, "KVNDIAGNOSTIC");
        CDiagnosticDlg dialog(gui.bridge(), hdmiRestart, {}, {}, &devices);
        gui.bridge().SetMainWindow(true);
        dialog.exec();
        gui.bridge().SetMainWindow(false);
    }
    NandDiskDeactivate(activation);
    return 0;
}
