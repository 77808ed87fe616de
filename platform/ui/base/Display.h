// Whether a program with a window has somewhere to show it: a display
// server (DISPLAY, WAYLAND_DISPLAY) or a Qt platform named outright
// (QT_QPA_PLATFORM, e.g. "offscreen" in tests). Empty values count as unset.
// nvui::GuiProgram (platform/ui/qt) exits with kNoDisplayExit when there is none.
#pragma once

namespace nvui {

inline constexpr int kNoDisplayExit = 2;

bool DisplayAvailable();

}  // namespace nvui
