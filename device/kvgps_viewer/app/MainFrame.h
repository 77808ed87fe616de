// The viewer's frame: a 28-pixel command bar (menu 128 and the toolbar's 13
// entries) above the sky view and the main control dialog. Commands go to
// the handler the application gives.
#pragma once

#include <QWidget>

#include <functional>
#include <map>

class QAction;

class CMainFrame : public QWidget {
public:
    static constexpr int kCommandBarHeight = 28;

    explicit CMainFrame(std::function<void(int)> command);
    // The menu's or toolbar's action of a command.
    QAction* Action(int command) const;
    QWidget* commandBar() const { return bar_; }

private:
    QAction* MakeAction(int command, const char* menuText, const char* toolText);
    std::function<void(int)> command_;
    std::map<int, QAction*> actions_;
    QWidget* bar_ = nullptr;
};
