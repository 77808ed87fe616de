// Whether a program with a window has somewhere to show it: a display
// server (DISPLAY, WAYLAND_DISPLAY) or a Qt platform named outright
// (QT_QPA_PLATFORM, e.g. "offscreen" in tests). Empty values count as unset.
// nvui::GuiProgram (platform/ui/qt) exits with kNoDisplayExit when there is
// none, or when the X display (or Wayland compositor, with no X display
// beside it) that Qt would open does not answer: Qt itself would abort
// there, or wait for ever.
#pragma once

#include <string>

namespace nvui {

inline constexpr int kNoDisplayExit = 2;

// One of the variables is set (the cheap test, no connection made).
bool DisplayAvailable();

enum class DisplayState {
    None,         // nothing to show a window on
    Unreachable,  // DISPLAY names an X server that refuses, closes or never answers
    Usable,
};

// What the environment offers a window, asking the X server named by DISPLAY
// to answer a connection set-up within timeoutMs when Qt would use it (no
// QT_QPA_PLATFORM, or one starting with "xcb"), and, without
// QT_QPA_PLATFORM, the Wayland compositor named by WAYLAND_DISPLAY to take a
// connection first (Qt tries it before X). *why says what failed, with
// the display's name. The first answer is kept for the process.
DisplayState CheckDisplay(std::string* why, int timeoutMs = 5000);

// The X server at `display` (":0", "unix:1.0", "host:10", "127.0.0.1:5")
// answers a connection set-up within timeoutMs: any answer counts, a refusal
// of the authorisation too. False with *why otherwise.
bool XDisplayAnswers(const std::string& display, int timeoutMs, std::string* why);

}  // namespace nvui
