// BROV_V6: the V6 downloader, one window over one device. With no display it
// says so and ends with 2; after a failed start-up or a usage error with 1.
#include "BROVDlgWindow.h"
#include "GuiProgram.h"
#include "PropertySheet.h"

int main(int argc, char** argv) {
    nvui::GuiProgram gui(argc, argv, "BROV_V6");
    // The sheet outlives the window that runs it; it has no parent to be deleted by.
    brov6ui::CBROVPropertySheet sheets;
    brov6ui::CBROVDlg dialog(sheets);
    sheets.SetSerialSource(&dialog.Logic().Controller().Dlg().SerialSource());
    // Qt has taken its own options out of argv by now.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!dialog.Start(arguments)) return dialog.ExitCode();
    gui.bridge().SetMainWindow(true);
    dialog.exec();
    dialog.Finish();
    return dialog.ExitCode();
}
