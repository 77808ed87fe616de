// BROV_V7: the V7 downloader. With arguments it runs its command-line job
// and ends; its window is not built yet.
#include "BrovCommandLine.h"
#include "DesktopSystem.h"
#include "OutputFile.h"

#include <iostream>

int main(int argc, char** argv)
{
    // A job stopped by a signal takes its half-made files with it.
    toolfiles::RemoveOutputTemporariesOnSignals();
    CBROVDlg dialog(std::cout, std::cerr);
    dialog.SetProgramFolder(nvdesktop::ProgramFolder());
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (dialog.ProcessCommandLine(arguments) == 0)
        return dialog.ExitCode();
    std::cerr << "BROV_V7: the window is not built yet; run it with arguments (--help lists them).\n";
    return 2;
}
