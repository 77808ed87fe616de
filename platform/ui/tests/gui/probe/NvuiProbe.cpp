// A program with a window in miniature, for the tests of what every such
// program does at start: "nvui-probe" needs a display; "nvui-probe box TYPE"
// then shows a message box of TYPE (a number) and exits with its answer.
#include <cstdlib>
#include <cstring>

#include "GuiProgram.h"
#include "MessageBox.h"

int main(int argc, char** argv) {
    nvui::GuiProgram gui(argc, argv, "nvui-probe");
    if (argc == 3 && std::strcmp(argv[1], "box") == 0)
        return nvui::MessageBox(nullptr, "Probe question", "nvui-probe",
                                static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
}
