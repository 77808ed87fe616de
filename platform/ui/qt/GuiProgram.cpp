#include "GuiProgram.h"

#include <cstdio>
#include <cstdlib>

namespace nvui {

void ExitUnlessDisplay(const char* program) {
    if (DisplayAvailable()) return;
    std::fprintf(stderr, "%s: no display is available (set DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n",
                 program);
    std::exit(kNoDisplayExit);
}

GuiProgram::GuiProgram(int& argc, char** argv, const char* program)
    : check_(program), app_(argc, argv) {}

}  // namespace nvui
