// BROV_V6: the V6 downloader, one window over one device. With no display it
// says so and ends with 2; after a failed start-up or a usage error with 1.
#include "BROVDlgWindow.h"
#include "GuiProgram.h"
#include "StandInSheets.h"

int main(int argc, char** argv)
{
    nvui::GuiProgram gui(argc, argv, "BROV_V6");
    brov6ui::CStandInSheets sheets;
    brov6ui::CBROVDlg dialog(sheets);
    sheets.SetParent(&dialog);
    // Qt has taken its own options out of argv by now.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!dialog.Start(arguments))
        return dialog.ExitCode();
    gui.bridge().SetMainWindow(true);
    dialog.exec();
    dialog.Finish();
    return dialog.ExitCode();
}
