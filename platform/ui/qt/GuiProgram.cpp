#include "GuiProgram.h"

#include <QAbstractButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClickScript.h"
#include "Controls.h"
#include "Fonts.h"

namespace nvui {

void ExitUnlessDisplay(const char* program) {
    if (DisplayAvailable()) return;
    std::fprintf(stderr,
                 "%s: no display is available (set DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n",
                 program);
    std::exit(kNoDisplayExit);
}

namespace {

// The control at the end of the path, looked for in every top-level window.
QAbstractButton* FindScriptedButton(const std::vector<int>& path) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QObject* at = top;
        for (int id : path) at = at ? FindControl<QObject>(at, id) : nullptr;
        if (auto* button = qobject_cast<QAbstractButton*>(at)) return button;
    }
    return nullptr;
}

void ScheduleScriptedClicks(QApplication* app) {
    const char* value = std::getenv("NV_UI_CLICKS");
    if (!value || !*value) return;
    const auto clicks = ParseClickScript(value);
    if (!clicks) {
        std::fprintf(stderr,
                     "NV_UI_CLICKS=%s is not a list such as 129/1000@500,129/1002@1500: ignored\n",
                     value);
        return;
    }
    // The times count from the start of the event loop, when the windows stand.
    QTimer::singleShot(0, app, [app, clicks = *clicks] {
        for (const ScriptedClick& click : clicks) {
            QTimer::singleShot(click.atMs, app, [path = click.path] {
                std::string name;
                for (int id : path) name += (name.empty() ? "" : "/") + std::to_string(id);
                QAbstractButton* button = FindScriptedButton(path);
                std::fprintf(stderr, "NV_UI_CLICKS: %s %s\n", name.c_str(),
                             button ? "clicked" : "not found");
                if (button) button->click();
            });
        }
    });
}

}  // namespace

GuiProgram::GuiProgram(int& argc, char** argv, const char* program)
    : check_(program), app_(argc, argv) {
    app_.installEventFilter(&placement_);
    UseProgramFonts();
    ScheduleScriptedClicks(&app_);
}

}  // namespace nvui
